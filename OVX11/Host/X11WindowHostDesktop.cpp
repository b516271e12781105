// The host windows' place on the user's desktop beside the application's own
// windows: who may take the keyboard, when override-redirect panels show, the
// desktop's frame around the hosts, and what diagnostics read and drive.

#include "OVX11/Host/X11WindowHost.h"

#include "OVX11/Host/DesktopX11.h"
#include "OVX11/Host/X11HostWindow.h"
#include "OVX11/Host/X11InputRouter.h"
#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Host/X11WindowHostEntry.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// Whether the application's window is stacked above the window `parentID` in
// the desktop's stacking order (bottom first; empty when the desktop does not
// tell it).
bool isAbove(const QWidget& window, const QList<uint32_t>& order, uint32_t parentID)
{
    if (!order.isEmpty()) {
        // Not in the desktop's list: a window the desktop does not manage (a
        // menu or tooltip of the application), which stands above the others.
        const qsizetype at = order.indexOf(uint32_t(window.internalWinId()));
        return at < 0 || at > order.indexOf(parentID);
    }
    // Where the desktop does not tell its stacking: the windows that stay above
    // a plain window (questions, dialogs, tools, windows kept on top, menus).
    return window.windowType() != Qt::Window || window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)
           || window.isModal();
}

}  // namespace

X11HostWindow* X11WindowHost::hostOf(const QWindow* window) const
{
    if (!window)
        return nullptr;
    for (const auto& entry : m_entries)
        if (entry->host->windowHandle() == window)
            return entry->host.get();
    return nullptr;
}

bool X11WindowHost::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        if (const auto* widget = qobject_cast<QWidget*>(watched)) {
            const auto* host = qobject_cast<const X11HostWindow*>(widget->window());
            const auto entry = host ? m_entries.value(host->surface()->windowID()) : nullptr;
            if (!entry || entry->host.get() != host) {
                endKeyboardClaim();
            } else if (type != QEvent::KeyPress) {
                // The user's own click: the window is the user's choice from now on.
                entry->activatedByClient = false;
                m_keyboardClaim = true;
            } else if (!entry->activatedByClient) {
                m_keyboardClaim = true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

std::optional<QRectF> X11WindowHost::activeWindowFrame() const
{
    const QWindow* active = QGuiApplication::focusWindow();
    if (!active)
        return std::nullopt;
    return X11ScreenSpace::forScreens(currentScreens()).toGlobal(QRectF(active->frameGeometry()));
}

void X11WindowHost::focusWindowChanged(QWindow* window)
{
    if (window) {
        if (!hostOf(window))
            endKeyboardClaim();
        return;
    }
    // No window of the application is active: between two of its windows for a
    // moment, or another application's took over. Looked at once it settled.
    QTimer::singleShot(0, this, [self = QPointer<X11WindowHost>(this)] {
        if (self && (QGuiApplication::applicationState() != Qt::ApplicationActive || !QGuiApplication::focusWindow()))
            self->endKeyboardClaim();
    });
}

void X11WindowHost::endKeyboardClaim()
{
    m_keyboardClaim = false;
}

bool X11WindowHost::popupMayShow(uint32_t id) const
{
    if (!m_manager || QGuiApplication::applicationState() != Qt::ApplicationActive)
        return false;
    const auto* active = qobject_cast<const X11HostWindow*>(QApplication::activeWindow());
    if (!active || active->kind() != X11HostWindow::Kind::window)
        return false;
    const uint32_t activeID = active->surface()->windowID();
    const auto entry = m_entries.value(activeID);
    if (!entry || entry->host.get() != active)
        return false;
    // Windows of one client share the resource-id base the server gave it.
    const uint32_t mask = m_connection.setup().resourceIDMask;
    return (activeID & ~mask) == (id & ~mask);
}

void X11WindowHost::updatePopups()
{
    m_popupUpdateQueued = false;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        X11HostWindow& host = *it.value()->host;
        if (host.kind() != X11HostWindow::Kind::popup)
            continue;
        const auto window = m_manager ? m_manager->window(it.key()) : nullptr;
        const bool shows = window && window->isMapped && it.value()->isPresented && popupMayShow(it.key())
                           && placePopup(host, *window);
        if (shows && !host.isVisible()) {
            host.show();
            host.raise();
        } else if (!shows && host.isVisible()) {
            host.hide();
        }
    }
}

bool X11WindowHost::placePopup(X11HostWindow& host, const X11Window& window)
{
    const QRectF global = m_manager->contentRect(XGeometry{window.geometry.x, window.geometry.y,
                                                           window.geometry.width + 2 * window.geometry.border,
                                                           window.geometry.height + 2 * window.geometry.border, 0});
    QRect qt = X11ScreenSpace::forScreens(currentScreens()).toQt(global).toAlignedRect();
    // Within the screen of the client's active host (a panel shows only then),
    // else the primary one: never more than that screen, nor onto another.
    const QWidget* active = QApplication::activeWindow();
    QScreen* screen = qobject_cast<const X11HostWindow*>(active) ? active->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect bounds = screen->geometry();
        qt.setSize(qt.size().boundedTo(bounds.size()));
        qt.moveLeft(std::clamp(qt.left(), bounds.left(), bounds.right() + 1 - qt.width()));
        qt.moveTop(std::clamp(qt.top(), bounds.top(), bounds.bottom() + 1 - qt.height()));
    }
    host.setGeometry(qt);
    // The desktop stacks a panel above every window, as a menu stands above the
    // window it was opened over. The application's windows stacked above the
    // client's active host (a question, a window kept on top, the
    // application's own menus) are cut out of it, so it shows below them and
    // their part of the screen stays theirs to click.
    QRegion shown(QRect(QPoint(0, 0), qt.size()));
    const auto* parent = qobject_cast<const X11HostWindow*>(active);
    const uint32_t parentID = parent ? uint32_t(parent->internalWinId()) : 0;
    xcb_connection_t* desktop = DesktopX11::connection();
    const QList<uint32_t> order = desktop && parentID ? DesktopX11::stackingOrder(desktop, parentID)
                                                      : QList<uint32_t>();
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == parent || widget == &host || !widget->isVisible() || widget->isMinimized()
            || widget->windowType() == Qt::Desktop)
            continue;
        const auto* other = qobject_cast<const X11HostWindow*>(widget);
        if (other && other->kind() == X11HostWindow::Kind::popup)
            continue;  // the X side stacks its own pop-ups
        if (isAbove(*widget, order, parentID))
            shown -= widget->frameGeometry().translated(-qt.topLeft());
    }
    if (shown.isEmpty())
        return false;
    if (shown == QRegion(QRect(QPoint(0, 0), qt.size())))
        host.clearMask();
    else
        host.setMask(shown);
    return true;
}

void X11WindowHost::keepTitleBarOnScreen(X11HostWindow& host)
{
    const QRect frame = host.frameGeometry();
    const QRect inner = host.geometry();
    const QMarginsF margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                            frame.bottom() - inner.bottom());
    if (margins.top() <= 0 || !m_manager)
        return;  // no decorations yet (or none at all)
    m_manager->setFrameMargins(margins);
    QScreen* screen = QGuiApplication::screenAt(inner.center());
    if (!screen)
        screen = host.screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // A window placed before the frame was known may be as large as the area
    // without its frame: it shrinks so that the frame fits, as far as the
    // window's minimum size lets it (X then hears the new size).
    const QSize room(area.width() - (frame.width() - inner.width()), area.height() - (frame.height() - inner.height()));
    const QSize fitted = inner.size().boundedTo(room).expandedTo(host.minimumSize());
    if (fitted != inner.size()) {
        const int left = std::max(
            area.left(), std::min(frame.left(), area.right() + 1 - (fitted.width() + frame.width() - inner.width())));
        const int top = std::max(area.top(), frame.top());
        host.setContentGeometry(
            QRect(QPoint(left + inner.left() - frame.left(), top + inner.top() - frame.top()), fitted));
        return;
    }
    // A window placed before the frame was known may have its title bar above
    // the screen: the title bar moves onto the screen's available area.
    // move() places the frame, not the content: the frame's top edge goes to the
    // area's top, and the content sits one title bar below it.
    if (frame.top() < area.top())
        host.move(frame.left(), area.top());
}

void X11WindowHost::watchFrame(uint32_t id, int attempt)
{
    // The desktop frames a new host some moments after it is shown, and need not
    // move it meanwhile: look until the frame is there, for a while.
    constexpr int attempts = 40;
    constexpr int intervalMs = 50;
    const auto entry = m_entries.value(id);
    if (!entry || entry->frameSeen || !entry->host->isVisible() || attempt >= attempts)
        return;
    if (entry->host->frameGeometry() != entry->host->geometry()) {
        noteHostGeometry(id);
        return;
    }
    QTimer::singleShot(intervalMs, this, [self = QPointer<X11WindowHost>(this), id, attempt] {
        if (self)
            self->watchFrame(id, attempt + 1);
    });
}

std::optional<QRectF> X11WindowHost::hostFrame(uint32_t id) const
{
    const auto entry = m_entries.value(id);
    if (!entry || !entry->host->isVisible())
        return std::nullopt;
    return QRectF(entry->host->frameGeometry());
}

QImage X11WindowHost::windowPicture(uint32_t id) const
{
    const auto entry = m_entries.value(id);
    return entry ? entry->host->surface()->makeImage() : QImage();
}

void X11WindowHost::movePointer(uint32_t id, QPoint pixel)
{
    m_input->movePointer(id, pixel);
}

void X11WindowHost::click(uint32_t id, QPoint pixel, int button)
{
    m_input->click(id, pixel, button);
}

bool X11WindowHost::shortcut(uint32_t id, uint16_t key)
{
    return m_input->shortcut(id, key);
}

QString X11WindowHost::takeDrawStats()
{
    const QString summary = m_stats.summary();
    m_stats = {};
    return summary;
}
