#include "OVTerminal/TerminalHostView.h"

#include "OVTerminal/Display/TerminalWidget.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTab.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVTerminal/TerminalTheme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

TerminalContainerView::TerminalContainerView(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(leadingMargin, topMargin, trailingMargin, bottomMargin);
    layout->setSpacing(0);
}

TerminalContainerView::~TerminalContainerView()
{
    // Children die with their parent; the terminal view belongs to its tab and must
    // outlive the container, so it leaves first.
    if (m_content && m_content->parentWidget() == this) {
        m_content->hide();
        m_content->setParent(nullptr);
    }
}

void TerminalContainerView::attach(QWidget* view)
{
    if (!view || view->parentWidget() == this)
        return;
    // Reparenting takes it out of the old container's layout too.
    view->setParent(this);
    layout()->addWidget(view);
    view->show();
    m_content = view;
    if (auto* terminal = qobject_cast<TerminalWidget*>(view)) {
        connect(terminal, &TerminalWidget::marginColorChanged, this, qOverload<>(&QWidget::update),
                Qt::UniqueConnection);
    }
    update();
}

void TerminalContainerView::paintEvent(QPaintEvent*)
{
    // The terminal's own margin colour, which follows the theme's background until a
    // program fills its screen with another colour or turns it round (reverse video).
    QPainter painter(this);
    const auto* terminal = qobject_cast<const TerminalWidget*>(content());
    painter.fillRect(rect(), terminal ? terminal->marginColor() : TerminalTheme::current(palette()).background);
}

void TerminalContainerView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
        || event->type() == QEvent::StyleChange)
        update();
}

void TerminalContainerView::mousePressEvent(QMouseEvent* event)
{
    forward(event);
}

void TerminalContainerView::mouseDoubleClickEvent(QMouseEvent* event)
{
    forward(event);
}

void TerminalContainerView::mouseMoveEvent(QMouseEvent* event)
{
    forward(event);
}

void TerminalContainerView::mouseReleaseEvent(QMouseEvent* event)
{
    forward(event);
}

void TerminalContainerView::forward(QMouseEvent* event)
{
    QWidget* view = content();
    if (!view) {
        event->ignore();
        return;
    }
    const QPointF local = event->position() - QPointF(view->pos());
    QMouseEvent moved(event->type(), local, event->scenePosition(), event->globalPosition(), event->button(),
                      event->buttons(), event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(view, &moved);
    event->setAccepted(moved.isAccepted());
}

TerminalContainerView* TerminalViewRepresentable::makeView(QWidget* parent) const
{
    auto* container = new TerminalContainerView(parent);
    if (!tab)
        return container;
    OVTerminalView* view = TerminalTabView::make(*tab);
    container->attach(view);
    // Focus once the container is on screen; a view that is not in a shown window
    // by then is left alone.
    QTimer::singleShot(0, container, [view = QPointer<OVTerminalView>(view)] {
        if (view && view->window()->isVisible())
            view->setFocus(Qt::OtherFocusReason);
    });
    return container;
}

void TerminalViewRepresentable::updateView(TerminalContainerView* container) const
{
    if (tab && container)
        container->attach(TerminalTabView::make(*tab));
}
