#include "OVUI/Monitor/StatusItem.h"

#include "OVUI/Monitor/PanelRefresh.h"
#include "OVUI/Monitor/StatusColors.h"
#include "OVUI/Support/FitToScreen.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/SymbolLabel.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <memory>

// --- Popover -------------------------------------------------------------------------

StatusPopover::StatusPopover(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("status-popover"));
    m_layout = new QVBoxLayout(this);
    // 14 points around the panel, plus the drawn frame.
    m_layout->setContentsMargins(15, 15, 15, 15);
    // A panel larger than the screen (a large font, a long table) scrolls inside
    // the popover, which stays on the screen.
    m_scroll = new FitToScreen::ScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("status-popover-scroll"));
    m_layout->addWidget(m_scroll);
}

void StatusPopover::setContent(QWidget* content)
{
    const QPointer<QWidget> old = m_content;
    if (old)
        m_scroll->takeWidget();
    m_content = content;
    if (content) {
        m_scroll->setWidget(content);
        content->show();
    }
    if (isVisible()) {
        if (QWidget* anchor = parentWidget())
            showAbove(anchor);
    }
    // A panel whose rows changed still keeps where the user had scrolled to.
    if (old && content)
        PanelRefresh::carryViewState(old, content);
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

void StatusPopover::fitTo(const QRect& area)
{
    m_layout->activate();
    QSize size = m_layout->totalSizeHint();
    // Where the panel is higher than the screen its scroll bar takes room beside it.
    if (size.height() > area.height())
        size.rwidth() += m_scroll->verticalScrollBar()->sizeHint().width();
    size = size.boundedTo(area.size());
    if (size != this->size() || size != minimumSize() || size != maximumSize())
        setFixedSize(size);
}

void StatusPopover::showAbove(QWidget* anchor)
{
    const QRect screenArea = FitToScreen::availableArea(anchor->window());
    if (!screenArea.isEmpty())
        fitTo(screenArea);
    else
        adjustSize();
    const QPoint top = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    QPoint at(top.x() - width() / 2, top.y() - height() - 2);
    if (!screenArea.isEmpty()) {
        // Inside the window when it fits there, else inside the screen.
        QRect area = screenArea;
        const QRect window = anchor->window()->frameGeometry();
        if (window.width() >= width())
            area = area.intersected(window).isEmpty() ? area
                                                      : QRect(window.left(), area.top(), window.width(), area.height());
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
        if (at.y() < area.top()) {
            // No room above: below the item where that has room, else as low as
            // the screen lets it, over the item.
            const int below = anchor->mapToGlobal(QPoint(0, anchor->height())).y() + 2;
            at.setY(below + height() <= area.bottom() + 1 ? below : std::max(area.top(), area.bottom() + 1 - height()));
        }
    }
    move(at);
    if (!isVisible())
        show();
}

void StatusPopover::mousePressEvent(QMouseEvent* event)
{
    // A click on the item that opened the panel closes it and must not open it
    // again when the toolkit hands the click on to the item.
    if (!rect().contains(event->position().toPoint())) {
        if (QWidget* anchor = parentWidget()) {
            const QRect area(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
            if (area.contains(event->globalPosition().toPoint()))
                setAttribute(Qt::WA_NoMouseReplay);
        }
    }
    QFrame::mousePressEvent(event);
}

void StatusPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

void StatusPopover::paintEvent(QPaintEvent*)
{
    // Square corners: without a compositor a translucent window shows black
    // where rounded corners would be.
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.25f);
    p.setPen(edge);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// --- Item ----------------------------------------------------------------------------

StatusItem::StatusItem(const QString& symbol, DetailsBuilder details, QWidget* accessory, QWidget* parent)
    : QAbstractButton(parent), m_details(std::move(details)), m_accessory(accessory)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 0, 7, 0);
    row->setSpacing(4);
    m_icon = new SymbolLabel(symbol.isEmpty() ? QStringLiteral("cpu") : symbol, 12, this);
    m_icon->setVisible(!symbol.isEmpty());
    m_text = PlainText::label(QString(), this);
    m_text->setObjectName(QStringLiteral("status-item-text"));
    m_text->setWordWrap(false);
    // Inside a button a label draws with the button's text colour; the item's text
    // is the bar's own text, and its tint goes to the colour it is drawn with.
    m_text->setForegroundRole(QPalette::WindowText);
    row->addWidget(m_icon);
    row->addWidget(m_text);
    if (m_accessory) {
        m_accessory->setParent(this);
        row->addWidget(m_accessory, 0, Qt::AlignVCenter);
    }
    for (QWidget* child : {static_cast<QWidget*>(m_icon), static_cast<QWidget*>(m_text), m_accessory})
        if (child)
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [this] { setOpen(!isOpen()); });
}

void StatusItem::setLabel(const QString& text, std::optional<QColor> tint)
{
    if (m_text->text() != text) {
        m_text->setText(text);
        updateGeometry();
    }
    if (m_tint != tint) {
        m_tint = tint;
        applyTint();
    }
}

QString StatusItem::label() const
{
    return m_text->text();
}

void StatusItem::setMinimumTextWidth(int width)
{
    m_text->setMinimumWidth(width);
}

void StatusItem::setSymbol(const QString& symbol)
{
    m_icon->setVisible(!symbol.isEmpty());
    if (!symbol.isEmpty())
        m_icon->setSymbol(symbol);
}

QString StatusItem::symbol() const
{
    return m_icon->isHidden() ? QString() : m_icon->symbol();
}

void StatusItem::applyTint()
{
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::WindowText, m_tint.value_or(palette().color(QPalette::WindowText)));
    m_text->setPalette(pal);
}

void StatusItem::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && m_text)
        applyTint();
    QAbstractButton::changeEvent(event);
}

void StatusItem::setOpen(bool open)
{
    if (open == isOpen())
        return;
    if (!open) {
        m_popover->hide();
        return;
    }
    if (!m_popover) {
        m_popover = new StatusPopover(this);
        connect(m_popover, &StatusPopover::closed, this, [this] { update(); });
    }
    m_popover->setContent(m_details ? m_details() : nullptr);
    m_popover->showAbove(this);
    update();
}

void StatusItem::refreshDetails()
{
    if (!isOpen() || !m_details)
        return;
    std::unique_ptr<QWidget> fresh(m_details());
    // The same rows with new figures update the shown panel in place: the user's
    // scroll position and selection stay, and nothing flickers.
    if (PanelRefresh::adopt(m_popover->content(), fresh.get()))
        return;
    m_popover->setContent(fresh.release());
}

QSize StatusItem::sizeHint() const
{
    return layout()->sizeHint();
}

void StatusItem::paintEvent(QPaintEvent*)
{
    if (!m_hovered && !isOpen())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 5, 5);
    p.fillPath(shape, StatusColors::quaternaryFill(palette()));
}

void StatusItem::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StatusItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}
