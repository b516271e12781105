// The host windows' place on the user's desktop beside the application's own
// windows: who may take the keyboard, when override-redirect panels show, the
// desktop's frame around the hosts, and what diagnostics read and drive.

#include "OVX11/Host/X11WindowHost.h"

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

bool X11WindowHost::mayTakeKeyboard() const
{
    // A client's user time is no proof of its own: every input the embedded
    // server gets comes from the hosts, so a genuine one is never newer than the
    // last key or click in a host, and this rule covers it.
    return m_lastInputToX && (!m_lastInputElsewhere || *m_lastInputToX >= *m_lastInputElsewhere);
}

bool X11WindowHost::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        if (const auto* widget = qobject_cast<QWidget*>(watched)) {
            const auto* host = qobject_cast<const X11HostWindow*>(widget->window());
            const auto entry = host ? m_entries.value(host->surface()->windowID()) : nullptr;
            const bool toX = entry && entry->host.get() == host;
            (toX ? m_lastInputToX : m_lastInputElsewhere) = Clock::now();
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
        const bool shows = window && window->isMapped && it.value()->isPresented && popupMayShow(it.key());
        if (shows && !host.isVisible()) {
            placeHost(host, *window);
            host.show();
            host.raise();
        } else if (!shows && host.isVisible()) {
            host.hide();
        }
    }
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
    // A window placed before the frame was known may have its title bar above
    // the screen: the title bar moves onto the screen's available area.
    QScreen* screen = QGuiApplication::screenAt(inner.center());
    if (!screen)
        screen = host.screen();
    // move() places the frame, not the content: the frame's top edge goes to the
    // area's top, and the content sits one title bar below it.
    if (screen && frame.top() < screen->availableGeometry().top())
        host.move(frame.left(), screen->availableGeometry().top());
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
