/*
 * Builds the row of terminal tabs and keeps it in step with the workspace model. TabStripView
 * listens for tabsChanged and selectedTabIDChanged: rebuild reuses each tab's button by id and
 * reorders the buttons to match the model, while updateSelection marks the selected tab and queues
 * a scroll that brings it into view. Each TabButton mirrors its TerminalTab's state, title and
 * tooltip through refresh, and hands clicks, drags, drops and menu commands to the model or the
 * tab instead of changing anything itself. A dragged tab carries its id as plain text, which the
 * button it lands on parses and passes to moveTab. There is no scroll bar on screen: the wheel
 * filter and two auto-repeating buttons move the scroll area's hidden horizontal bar, and that
 * bar's range and value decide whether those buttons show.
 */
#include "OVUI/Tabs/TabStripView.h"

#include "OVUI/Model/AppModel.h"
#include "OVL10n/L10n.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/SessionColorPalette.h"
#include "OVUI/Support/MaskTint.h"
#include "OVUI/Support/SymbolIcons.h"
#include "OVTerminal/TerminalTab.h"
#include "OVPlatform/Core/UUIDText.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWheelEvent>

#include <cstdlib>

namespace {

// About one tab: what one wheel notch or one press of a scroll button moves.
constexpr int scrollStep = 120;

// Tooltips guess rich text; a remote title is shown exactly as sent.
QString plainToolTip(const QString& text)
{
    // Empty help stays empty, so the tab gets no tooltip at all instead of a blank one.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// The colour is taken by value, so the caller's colour keeps its own alpha.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// Renders the icon once at size×size and tints that pixmap, so the result has only that one size.
QIcon tinted(const QIcon& icon, const QColor& colour, int size)
{
    return QIcon(MaskTint::tinted(icon.pixmap(size, size), colour));
}

}  // namespace

TabSpinner::TabSpinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(14, 14);
}

// A three-quarter arc turned by m_angle about the centre; Qt measures arc angles in sixteenths of
// a degree, hence 270 * 16.
void TabSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_angle);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(1.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(QRectF(-5, -5, 10, 10), 0, 270 * 16);
}

void TabSpinner::timerEvent(QTimerEvent*)
{
    // Each tick moves 30°, so a full turn takes 12 ticks, about 0.96 s at the 80 ms interval.
    m_angle = (m_angle + 30) % 360;
    update();
}

void TabSpinner::showEvent(QShowEvent*)
{
    // The timer runs only while the spinner is shown; the check keeps a second show from starting
    // a second timer.
    if (!m_timer)
        m_timer = startTimer(80);
}

void TabSpinner::hideEvent(QHideEvent*)
{
    if (m_timer)
        killTimer(m_timer);
    // Zero means "no timer", so the next show starts a fresh one.
    m_timer = 0;
}

// The tab must not be null: its id is read here and kept, and every model call is made by that id.
TabButton::TabButton(AppModel& model, std::shared_ptr<TerminalTab> tab, QWidget* parent)
    : QWidget(parent), m_model(model), m_tab(std::move(tab)), m_id(m_tab->id())
{
    setObjectName(QStringLiteral("tab-button"));
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(28);
    // Tabs keep their width; a strip that runs out of room scrolls instead.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 4, 0);
    row->setSpacing(6);

    m_indicator = new QWidget(this);
    // A fixed width lets the mark and the spinner take each other's place without moving the
    // title.
    m_indicator->setFixedWidth(14);
    auto* indicatorLayout = new QHBoxLayout(m_indicator);
    indicatorLayout->setContentsMargins(0, 0, 0, 0);
    m_icon = new QLabel(m_indicator);
    m_spinner = new TabSpinner(m_indicator);
    indicatorLayout->addWidget(m_icon);
    indicatorLayout->addWidget(m_spinner);
    row->addWidget(m_indicator);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("tab-title"));
    row->addWidget(m_title);

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("tab-close"));
    m_close->setAutoRaise(true);
    m_close->setFixedSize(18, 18);
    m_close->setIconSize(QSize(9, 9));
    m_close->setIcon(SymbolIcons::icon(QStringLiteral("xmark")));
    m_close->setToolTip(L("Close Tab (⌘W)"));
    // The close button hides unless the tab is selected or hovered; keeping its room stops the tab
    // from changing width on hover.
    QSizePolicy keep = m_close->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_close->setSizePolicy(keep);
    connect(m_close, &QToolButton::clicked, this, [this] { m_model.workspace().closeTab(m_id); });
    row->addWidget(m_close);

    // A local tab's title is a text of the interface language.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] {
        m_close->setToolTip(L("Close Tab (⌘W)"));
        refresh();
    });
    TerminalTab* t = m_tab.get();
    // Any of these four tab signals re-runs refresh, which redraws the mark and resets the title
    // and the tooltip.
    for (auto signal : {&TerminalTab::stateChanged, &TerminalTab::remoteTitleChanged, &TerminalTab::targetChanged,
                        &TerminalTab::currentDirectoryChanged})
        connect(t, signal, this, &TabButton::refresh);
    refresh();
    updateCloseVisibility();
}

void TabButton::refresh()
{
    const TerminalTab::State& state = m_tab->state();
    using Kind = TerminalTab::State::Kind;
    // Idle and connecting show the spinner; the state mark's label is hidden then, and m_symbol
    // stays empty.
    const bool spinning = state.kind == Kind::idle || state.kind == Kind::connecting;
    m_spinner->setVisible(spinning);
    m_icon->setVisible(!spinning);
    m_symbol.clear();
    // Only a colour that means something tints the mark; the others keep the
    // theme's own look.
    std::optional<QColor> colour;
    if (state.kind == Kind::running) {
        if (m_tab->isLocal()) {
            m_symbol = QStringLiteral("apple.terminal");
        } else {
            const std::optional<Session> session = m_tab->session();
            // A remote tab shows its session's symbol, or "terminal" when it has none, tinted with
            // the session's colour or the palette's highlight.
            m_symbol = session && session->icon ? *session->icon : QStringLiteral("terminal");
            colour = session && session->color ? SessionColorPalette::color(*session->color, palette())
                                               : palette().color(QPalette::Highlight);
        }
    } else if (state.kind == Kind::exited) {
        m_symbol = QStringLiteral("bolt.horizontal.circle");
    } else if (state.kind == Kind::failed) {
        m_symbol = QStringLiteral("exclamationmark.triangle.fill");
        colour = QColor(255, 149, 0);
    }
    // With no symbol the label keeps its old pixmap; it only matters when the spinner hides that
    // label.
    if (!m_symbol.isEmpty()) {
        const QIcon icon = SymbolIcons::icon(m_symbol);
        m_icon->setPixmap((colour ? tinted(icon, *colour, 12) : icon).pixmap(12, 12));
    }

    const QString title = m_tab->title();
    // Elided in the middle at 180 px, so both the start and the end of a long title stay readable.
    m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideMiddle, maximumTitleWidth));
    QString help = m_tab->subtitle();
    // The tooltip is the subtitle, plus " — " and the remote title when the remote has sent one.
    if (const std::optional<QString>& remote = m_tab->remoteTitle())
        help += QStringLiteral(" — ") + *remote;
    setToolTip(plainToolTip(help));
    update();
}

void TabButton::setSelected(bool selected)
{
    // Repeating the same state is a no-op, which saves a repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateCloseVisibility();
    update();
}

void TabButton::updateCloseVisibility()
{
    m_close->setVisible(m_selected || m_hovering);
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    // A rounded wash of the text colour: 14% opacity when selected, 7% when only hovered.
    if (m_selected || m_hovering) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        p.fillPath(path, withAlpha(primary, m_selected ? 0.14 : 0.07));
    }
    if (m_selected) {
        const std::optional<Session> session = m_tab->session();
        if (session && session->color) {
            QPainterPath bar;
            // A 2 px bar along the bottom edge, inset 8 px on each side, drawn only for the
            // selected tab of a session that has a colour.
            bar.addRoundedRect(QRectF(8, height() - 2, width() - 16, 2), 1, 1);
            p.fillPath(bar, SessionColorPalette::color(*session->color, palette()));
        }
    }
}

// The m_title && m_close check skips palette changes that arrive while the constructor is still
// making the children that refresh uses.
void TabButton::changeEvent(QEvent* event)
{
    // The state mark is a pixmap in the palette's colours: an appearance switch
    // would otherwise leave a light mark on a light strip.
    if (event->type() == QEvent::PaletteChange && m_title && m_close)
        refresh();
    QWidget::changeEvent(event);
}

void TabButton::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void TabButton::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void TabButton::mousePressEvent(QMouseEvent* event)
{
    // A left press selects the tab at once and records where it happened, for the drag threshold.
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        m_pressPosition = event->position().toPoint();
        m_model.workspace().setSelectedTabID(m_id);
    }
    QWidget::mousePressEvent(event);
}

void TabButton::mouseMoveEvent(QMouseEvent* event)
{
    // A drag starts only while the left button is held and the pointer has moved at least the
    // platform's drag distance (Manhattan length) from the press.
    if (!m_pressed || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;
    // Clearing the flag means one press yields at most one drag.
    m_pressed = false;
    auto* mime = new QMimeData;
    // The payload is the tab's id as text; the button it lands on parses it in dropText.
    mime->setText(UUIDText::format(m_id));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    drag->exec(Qt::MoveAction);
}

QMenu* TabButton::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The Reconnect action holds the tab itself, so the tab is still there when the command runs.
    std::shared_ptr<TerminalTab> tab = m_tab;
    QAction* again = menu->addAction(PlainText::mnemonicFree(m_tab->isLocal() ? L("Restart") : L("Reconnect")));
    // Restart or Reconnect is offered only while the tab is not active.
    again->setEnabled(!m_tab->state().isActive());
    connect(again, &QAction::triggered, menu, [tab] { tab->reconnect(); });
    QAction* duplicate = menu->addAction(PlainText::mnemonicFree(L("Duplicate Tab")));
    connect(duplicate, &QAction::triggered, menu, [this] { m_model.duplicateTab(m_id); });
    menu->addSeparator();
    QAction* close = menu->addAction(PlainText::mnemonicFree(L("Close Tab")));
    connect(close, &QAction::triggered, menu, [this] { m_model.workspace().closeTab(m_id); });
    QAction* others = menu->addAction(PlainText::mnemonicFree(L("Close Other Tabs")));
    // "Close Other Tabs" needs at least two tabs to mean anything.
    others->setEnabled(m_model.workspace().tabs().size() >= 2);
    connect(others, &QAction::triggered, menu, [this] { m_model.workspace().closeOtherTabs(m_id); });
    return menu;
}

void TabButton::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    updateCloseVisibility();
    update();
}

void TabButton::followPointer()
{
    // The tab counts as hovered only while it is visible and the cursor lies inside its own
    // rectangle.
    setHovering(isVisible() && rect().contains(mapFromGlobal(QCursor::pos())));
}

void TabButton::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu deletes itself once it closes; popup returns at once instead of waiting for a
    // choice.
    QMenu* menu = makeContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The open menu holds the pointer, and the tab hears no leave when it goes
    // elsewhere meanwhile: once the menu and its command are done, the tab looks
    // where the pointer is (and goes unheard if the command closed it).
    connect(menu, &QMenu::aboutToHide, this,
            [this] { QMetaObject::invokeMethod(this, &TabButton::followPointer, Qt::QueuedConnection); });
    // The menu's commands may close this very tab: let it outlive the button.
    menu->setParent(window(), menu->windowFlags());
    menu->popup(event->globalPos());
}

bool TabButton::dropText(const QString& text)
{
    // Text that does not parse as an id is refused, and dropEvent then ignores the drop.
    const std::optional<QUuid> dragged = UUIDText::parse(text);
    if (!dragged)
        return false;
    // The model ignores unknown ids and a tab dropped on itself.
    m_model.workspace().moveTab(*dragged, m_id);
    return true;
}

void TabButton::dragEnterEvent(QDragEnterEvent* event)
{
    // Any text is accepted on entry; whether it is really a tab id is decided only at the drop.
    if (event->mimeData()->hasText())
        event->acceptProposedAction();
}

void TabButton::dropEvent(QDropEvent* event)
{
    // A payload without text becomes an empty string, which fails to parse and is refused.
    const QString text = event->mimeData()->hasText() ? event->mimeData()->text() : QString();
    if (dropText(text))
        event->acceptProposedAction();
    else
        event->ignore();
}

TabStripView::TabStripView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("tab-strip"));
    // Left to right: back button, scroll area holding the row, forward button.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    const auto scrollButton = [this](const QString& symbol, const QString& name) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setAutoRaise(true);
        button->setFixedSize(22, 38);
        button->setIcon(SymbolIcons::icon(symbol));
        button->setIconSize(QSize(10, 10));
        button->setFocusPolicy(Qt::NoFocus);
        // Holding a scroll button down keeps moving the strip by scrollStep on each repeat.
        button->setAutoRepeat(true);
        // Hidden until updateScrollButtons finds that the row overflows.
        button->hide();
        return button;
    };
    m_scrollBack = scrollButton(QStringLiteral("chevron.left"), QStringLiteral("tab-scroll-back"));
    m_scrollForward = scrollButton(QStringLiteral("chevron.right"), QStringLiteral("tab-scroll-forward"));
    connect(m_scrollBack, &QToolButton::clicked, this, [this] { scrollBy(-scrollStep); });
    connect(m_scrollForward, &QToolButton::clicked, this, [this] { scrollBy(scrollStep); });
    outer->addWidget(m_scrollBack);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row fills the viewport, but SetMinimumSize keeps it at least as wide as its buttons, so
    // a wider row gives the hidden bar a scroll range.
    m_scroll->setWidgetResizable(true);
    m_row = new QWidget(m_scroll);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(8, 5, 8, 5);
    m_rowLayout->setSpacing(4);
    m_rowLayout->setSizeConstraint(QLayout::SetMinimumSize);
    m_plus = new QToolButton(m_row);
    m_plus->setObjectName(QStringLiteral("tab-new-terminal"));
    m_plus->setAutoRaise(true);
    m_plus->setFixedSize(26, 26);
    m_plus->setIcon(SymbolIcons::icon(QStringLiteral("plus")));
    m_plus->setToolTip(L("New Local Terminal (⌘T)"));
    connect(m_plus, &QToolButton::clicked, this, [this] { m_model.openTab(TerminalTab::Target::local()); });
    m_rowLayout->addWidget(m_plus);
    // The stretch after the plus button packs the tabs to the left.
    m_rowLayout->addStretch(1);
    m_scroll->setWidget(m_row);
    m_scroll->setFixedHeight(38);
    outer->addWidget(m_scroll, 1);
    outer->addWidget(m_scrollForward);
    // The strip has no scroll bar: the wheel (either direction) and the two
    // buttons move it, and a newly selected tab is brought into view.
    m_scroll->viewport()->installEventFilter(this);
    // Wheel events go to the widget under the pointer first, so the plus button and each tab
    // button (in rebuild) get this filter too.
    m_plus->installEventFilter(this);
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    // Both the range and the value change which scroll buttons show and which are enabled.
    connect(bar, &QScrollBar::rangeChanged, this, &TabStripView::updateScrollButtons);
    connect(bar, &QScrollBar::valueChanged, this, &TabStripView::updateScrollButtons);

    connect(&L10n::shared(), &L10n::languageChanged, m_plus,
            [this] { m_plus->setToolTip(L("New Local Terminal (⌘T)")); });
    connect(&m_model.workspace(), &TabWorkspace::tabsChanged, this, &TabStripView::rebuild);
    connect(&m_model.workspace(), &TabWorkspace::selectedTabIDChanged, this, [this] { updateSelection(true); });
    rebuild();
}

QList<TabButton*> TabStripView::tabButtons() const
{
    QList<TabButton*> buttons;
    // qobject_cast skips the plus button and the stretch, leaving the tab buttons in row order.
    for (int i = 0; i < m_rowLayout->count(); ++i)
        if (auto* b = qobject_cast<TabButton*>(m_rowLayout->itemAt(i)->widget()))
            buttons.append(b);
    return buttons;
}

TabButton* TabStripView::tabButton(const QUuid& id) const
{
    for (TabButton* b : tabButtons())
        if (b->tabID() == id)
            return b;
    return nullptr;
}

void TabStripView::rebuild()
{
    // Keep the buttons of tabs that stay, in the model's order; a closed tab's
    // button goes, a new tab gets one.
    QHash<QUuid, TabButton*> existing;
    for (TabButton* b : tabButtons()) {
        // Taken out of the layout but kept alive, indexed by tab id, so it can be put back.
        m_rowLayout->removeWidget(b);
        existing.insert(b->tabID(), b);
    }
    int index = 0;
    for (const std::shared_ptr<TerminalTab>& tab : m_model.workspace().tabs()) {
        // take removes the entry, so whatever is left in existing afterwards belongs to closed
        // tabs.
        TabButton* b = existing.take(tab->id());
        if (!b) {
            b = new TabButton(m_model, tab, m_row);
            b->installEventFilter(this);
        }
        // Once the tabs are removed, the plus button sits at index 0, so inserting at 0, 1, 2, …
        // places the tabs before it in the model's order.
        m_rowLayout->insertWidget(index++, b);
        // A widget created after its parent is shown stays hidden until it is shown.
        b->show();
    }
    for (TabButton* gone : std::as_const(existing)) {
        gone->hide();
        // Deleted later because the close may have started in this very button's click or menu,
        // which is still running.
        gone->deleteLater();
    }
    // A rebuild only marks the selection; it does not scroll.
    updateSelection(false);
}

void TabStripView::updateSelection(bool scroll)
{
    const std::optional<QUuid> selected = m_model.workspace().selectedTabID();
    for (TabButton* b : tabButtons())
        b->setSelected(selected && b->tabID() == *selected);
    // A tab added just now has no place in the row until its layout has run:
    // scroll once the row is laid out, not before.
    if (scroll && selected)
        QMetaObject::invokeMethod(this, &TabStripView::scrollToSelection, Qt::QueuedConnection);
}

void TabStripView::scrollToSelection()
{
    const std::optional<QUuid> selected = m_model.workspace().selectedTabID();
    TabButton* b = selected ? tabButton(*selected) : nullptr;
    if (!b)
        return;
    // Flushes pending layout requests for the row and then for the scroll area, so the buttons
    // have real positions before they are measured.
    QApplication::sendPostedEvents(m_row, QEvent::LayoutRequest);
    m_rowLayout->activate();
    QApplication::sendPostedEvents(m_scroll, QEvent::LayoutRequest);
    // If the row is still narrower than its layout needs, it is widened so that
    // ensureWidgetVisible sees the final geometry.
    if (m_scroll->widget()->width() < m_rowLayout->sizeHint().width())
        m_scroll->widget()->resize(m_rowLayout->sizeHint().width(), m_scroll->widget()->height());
    m_scroll->ensureWidgetVisible(b, 8, 0);
    // The last tab brings the new-terminal button after it along.
    if (tabButtons().constLast() == b)
        m_scroll->ensureWidgetVisible(m_plus, 8, 0);
}

void TabStripView::scrollBy(int pixels)
{
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    // QScrollBar clamps the value to its range, so scrolling past either end stops there.
    bar->setValue(bar->value() + pixels);
}

QRect TabStripView::visibleRowRect() const
{
    // For example, a bar value of 240 and a viewport 500 wide give x from 240 to 739 in the row's
    // coordinates.
    return QRect(QPoint(m_scroll->horizontalScrollBar()->value(), 0), m_scroll->viewport()->size());
}

void TabStripView::updateScrollButtons()
{
    const QScrollBar* bar = m_scroll->horizontalScrollBar();
    // A maximum above zero means the row is wider than the viewport.
    const bool overflows = bar->maximum() > 0;
    m_scrollBack->setVisible(overflows);
    m_scrollForward->setVisible(overflows);
    // Each button is disabled at its own end of the range.
    m_scrollBack->setEnabled(bar->value() > bar->minimum());
    m_scrollForward->setEnabled(bar->value() < bar->maximum());
}

bool TabStripView::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel anywhere over the strip: a tab, the plus button or the space after them.
    const bool overStrip = watched == m_scroll->viewport() || watched == m_plus || qobject_cast<TabButton*>(watched);
    if (overStrip && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // A mouse wheel turns vertically, a touchpad may move sideways: both
        // move the strip, the way the pointer's motion reads on screen.
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        int delta = 0;
        if (!pixels.isNull())
            delta = std::abs(pixels.x()) > std::abs(pixels.y()) ? pixels.x() : pixels.y();
        else
            delta = (std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y()) * scrollStep / 120;
        // Negated, so turning the wheel down, which gives a negative delta, moves the strip
        // forward.
        scrollBy(-delta);
        // The event is consumed, so the scroll area does not scroll by it a second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
