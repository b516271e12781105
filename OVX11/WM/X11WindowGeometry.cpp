// Geometry, stacking and focus of the X windows shown by hosts. A window has two
// positions and two stacking orders that must agree: its X geometry on the root
// and its host's frame on the desktop, its place in the server's stacking order
// and its host's place among the application's windows. The desktop is the master
// for managed windows, X for override-redirect ones.

#include "OVX11/Input/X11Keycode.h"
#include "OVX11/WM/X11HostFrames.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr uint16_t positionAndSize = XConfigureMask::x | XConfigureMask::y | XConfigureMask::width
                                     | XConfigureMask::height;
constexpr uint8_t stackAbove = 0;
constexpr uint8_t revertToNone = 0;
constexpr uint8_t revertToPointerRoot = 1;

int16_t clamp16(int value)
{
    return int16_t(std::clamp(value, -32768, 32767));
}

uint16_t clampU16(int value)
{
    return uint16_t(std::clamp(value, 0, 65535));
}

// Positions within the signed 32-bit range, sizes at least one pixel, no border.
QList<int64_t> configureValues(const XGeometry& g, bool withBorder)
{
    QList<int64_t> values{g.x, g.y, std::max(g.width, 1), std::max(g.height, 1)};
    if (withBorder)
        values.append(std::max(g.border, 0));
    return values;
}

}  // namespace

// ---------------------------------------------------------------- geometry

void X11WindowManager::hostGeometryChanged(uint32_t id)
{
    // The focused window's host may now lie on another screen, whose work area
    // X clients then place their windows in (written only when it changed).
    if (m_focusedWindow == id)
        publishWorkarea();
    const auto window = m_windows.value(id);
    if (!window || !m_hostFrames || window->overrideRedirect || !window->isMapped || window->isApplyingGeometry)
        return;
    const std::optional<QRectF> content = m_hostFrames->hostContentRect(id);
    if (!content)
        return;
    window->hostContentRect = *content;
    const XGeometry g = fromHost(*content, *window, window->geometry);
    // Our last request is where X is going: dragging a host sends each distinct
    // position once, and the notify that follows does not move the host again.
    // The server's last report counts only while no request is under way: a
    // host the desktop moves away and back before X answered must be sent back
    // too, or X ends where the host was for a moment.
    if (g == window->sentGeometry.value_or(window->geometry))
        return;
    window->sentGeometry = g;
    m_connection.configureWindow(id, XConfigureMask{positionAndSize}, configureValues(g, false));
}

QSizeF X11WindowManager::fittedContentSize(const X11Window& window, QSizeF size, const QRectF& visible) const
{
    if (!m_hostFrames)
        return size;  // nothing shows the window: nothing of it is cut
    const QMarginsF frame = window.properties.wantsDecorations ? m_frameMargins : QMarginsF();
    const QSizeF room(visible.width() - frame.left() - frame.right(), visible.height() - frame.top() - frame.bottom());
    const double s = m_desktop.scale > 0 ? m_desktop.scale : 1;
    const std::optional<X11Size>& minimum = window.properties.sizeHints.minSize;
    // A window that cannot be that small keeps its size along that side; its
    // host shows the part that fits.
    if (room.width() >= 1 && size.width() > room.width() && !(minimum && minimum->width / s > room.width()))
        size.setWidth(room.width());
    if (room.height() >= 1 && size.height() > room.height() && !(minimum && minimum->height / s > room.height()))
        size.setHeight(room.height());
    return size;
}

XGeometry X11WindowManager::fromHost(const QRectF& content, const X11Window& window, const XGeometry& wanted) const
{
    XGeometry g = m_desktop.geometry(content);
    // A host is a whole number of points: at more than one pixel a point, an
    // X position or size between two points comes back as the nearest whole
    // point. That is no change: X keeps its own pixel.
    const auto keep = [scale = m_desktop.scale](int& fromHost, int x) {
        if (scale > 1 && std::abs(int64_t(fromHost) - x) < scale)
            fromHost = x;
    };
    keep(g.x, wanted.x);
    keep(g.y, wanted.y);
    keep(g.width, wanted.width);
    keep(g.height, wanted.height);
    // X hears the size the host has, also when the window asked for more (the
    // host cannot be larger than the screen): what lay beyond the host's edge
    // could be neither seen nor clicked. Only a window whose minimum size is
    // larger than its host keeps the size it asked for along that side.
    const std::optional<X11Size>& minimum = window.properties.sizeHints.minSize;
    if (minimum && wanted.width > g.width && minimum->width > g.width)
        g.width = wanted.width;
    if (minimum && wanted.height > g.height && minimum->height > g.height)
        g.height = wanted.height;
    return g;
}

void X11WindowManager::configureRequested(const XEvents::ConfigureRequest& request)
{
    const auto window = m_windows.value(request.window);
    if (!window || !window->isManaged) {
        passConfigureRequest(request);
        return;
    }
    const XConfigureMask mask = request.mask;
    XGeometry wanted = window->geometry;
    if (mask.contains(XConfigureMask::x))
        wanted.x = request.geometry.x;
    if (mask.contains(XConfigureMask::y))
        wanted.y = request.geometry.y;
    if (mask.contains(XConfigureMask::width))
        wanted.width = request.geometry.width;
    if (mask.contains(XConfigureMask::height))
        wanted.height = request.geometry.height;
    wanted.border = 0;
    if (passesSizeBound(wanted)) {
        // Granting it would have the server hold and paint all of it.
        endOversizedClient(*window);
        return;
    }

    const bool movesOrResizes = (mask.rawValue & positionAndSize) != 0;
    // An iconic window's host stays in the task bar: where it will come back
    // counts as where it is.
    std::optional<QRectF> current = m_hostFrames ? m_hostFrames->hostContentRect(window->id) : std::nullopt;
    if (current && window->isIconic && window->placeWhenRestored)
        current = window->placeWhenRestored;
    if (current && movesOrResizes) {
        // The host takes the request first, within its size limits; X then gets
        // what the host became, so both sides agree.
        QRectF content = contentRect(wanted);
        if (!mask.contains(XConfigureMask::x) && !mask.contains(XConfigureMask::y)) {
            // A new size alone keeps the window's top-left corner where the user sees it.
            content.moveTo(current->left(), current->top() + current->height() - content.height());
        }
        // Whatever the client asks, the user can still grab its title bar.
        const X11HostScreen* screen = screenUnder(content);
        if (!screen)
            screen = screenUnder(*current);
        if (!screen)
            screen = activeScreen();
        const QRectF visible = screen ? X11ScreenSpace::forScreens(m_screens).toGlobal(screen->availableGeometry)
                                      : m_desktop.frame;
        // A window larger than the screen is fitted to it, keeping its top-left corner.
        const QSizeF fitted = fittedContentSize(*window, content.size(), visible);
        content = QRectF(content.left(), content.bottom() - fitted.height(), fitted.width(), fitted.height());
        content = withinReach(content, visible, window->properties.wantsDecorations ? titleBarHeight() : 0);
        if (window->isIconic) {
            // Moving or resizing a window is no request to see it: the host
            // takes the new place when the user restores it, X has it now.
            window->placeWhenRestored = content;
            wanted = fromHost(content, *window, wanted);
        } else {
            const QPointer<X11WindowManager> self(this);
            const std::shared_ptr<X11Window> record = window;
            window->isApplyingGeometry = true;
            m_hostFrames->setHostContentRect(window->id, content);
            record->isApplyingGeometry = false;
            if (!self || !isCurrent(record))
                return;
            if (const std::optional<QRectF> result = m_hostFrames->hostContentRect(window->id)) {
                window->hostContentRect = *result;
                wanted = fromHost(*result, *window, wanted);
            }
        }
    }
    if (wanted == window->geometry) {
        // Nothing changes: the client still hears that its request was answered.
        sendSyntheticConfigure(*window);
    } else {
        m_connection.configureWindow(window->id,
                                     XConfigureMask{uint16_t(positionAndSize | XConfigureMask::borderWidth)},
                                     configureValues(wanted, true));
        window->sentGeometry = wanted;
    }
    // A request to restack is not passed on: the desktop's order of the hosts decides.
}

void X11WindowManager::sendSyntheticConfigure(const X11Window& window)
{
    ByteWriter w;
    w.u8(22);  // ConfigureNotify
    w.u8(0);
    w.u16(0);  // the server fills in the sequence
    w.u32(window.id);
    w.u32(window.id);
    w.u32(0);  // above sibling: None
    w.i16(clamp16(window.geometry.x));
    w.i16(clamp16(window.geometry.y));
    w.u16(clampU16(window.geometry.width));
    w.u16(clampU16(window.geometry.height));
    w.u16(0);  // border
    w.u8(0);   // override-redirect
    w.zeros(5);
    m_connection.sendEvent(window.id, 0x20000, w.bytes);  // StructureNotify
}

void X11WindowManager::geometryChanged(X11Window& window, const XGeometry& geometry)
{
    const XGeometry old = window.geometry;
    window.geometry = geometry;
    if (!window.isMapped)
        return;
    const bool resized = old.width != geometry.width || old.height != geometry.height || old.border != geometry.border;
    if (resized && passesSizeBound(geometry)) {
        endOversizedClient(window);
        return;
    }
    if (resized) {
        // The named pixmap keeps the old size: a new size needs a new one, and
        // every pixel of it is news.
        const std::shared_ptr<X11Window> record = m_windows.value(window.id);
        const QPointer<X11WindowManager> self(this);
        emit windowResized(window.id);
        if (!self || !isCurrent(record) || !record->isMapped)
            return;
        attachContents(window);
        applyHostFrame(window);
    } else if (window.overrideRedirect) {
        applyHostFrame(window);  // a moved popup follows
    }
    // A managed window that only moved on the X side keeps its host where it is.
}

void X11WindowManager::applyHostFrame(X11Window& window)
{
    if (!m_hostFrames)
        return;
    const std::optional<QRectF> current = m_hostFrames->hostContentRect(window.id);
    QRectF content = contentRect(window.geometry);
    if (window.isManaged && current)
        content.moveTo(current->left(), current->top() + current->height() - content.height());
    if (current && m_desktop.geometry(*current) == m_desktop.geometry(content))
        return;
    if (!current && !window.overrideRedirect)
        return;  // a hidden host is placed when it is shown again
    const std::shared_ptr<X11Window> record = m_windows.value(window.id);
    const QPointer<X11WindowManager> self(this);
    window.isApplyingGeometry = true;
    m_hostFrames->setHostContentRect(window.id, content);
    window.isApplyingGeometry = false;
    if (!self || !isCurrent(record))
        return;
    // The host may not take every size (its limits): X hears what it became.
    if (window.isManaged)
        hostGeometryChanged(window.id);
}

// ---------------------------------------------------------------- the root on the desktop

void X11WindowManager::ensureReachable(X11Window& window)
{
    if (!m_hostFrames || !window.isMapped || window.overrideRedirect || m_hostFrames->hostIsMinimized(window.id))
        return;
    const std::optional<QRectF> content = m_hostFrames->hostContentRect(window.id);
    if (!content)
        return;
    const X11ScreenSpace space = X11ScreenSpace::forScreens(m_screens);
    QRectF onScreens;
    for (const X11HostScreen& screen : std::as_const(m_screens)) {
        const QRectF part = space.toGlobal(screen.geometry).intersected(*content);
        if (!part.isEmpty())
            onScreens = onScreens.isNull() ? part : onScreens.united(part);
    }
    if (onScreens.isNull())
        return;
    // As much of the visible part as the root can cover, from its top-left corner
    // (y-up: a QRectF's bottom() is its upper edge).
    const QRectF& d = m_desktop.frame;
    const double w = std::min(d.width(), onScreens.width());
    const double h = std::min(d.height(), onScreens.height());
    const QRectF needed(onScreens.left(), onScreens.bottom() - h, w, h);
    if (d.adjusted(-0.5, -0.5, 0.5, 0.5).contains(needed))
        return;
    moveRoot(m_desktop.recentered(onScreens));
}

void X11WindowManager::moveRoot(const X11Desktop& desktop)
{
    const X11Desktop old = m_desktop;
    const int dx = x11Round((old.frame.left() - desktop.frame.left()) * old.scale);
    const int dy = x11Round((desktop.frame.bottom() - old.frame.bottom()) * old.scale);
    if (dx == 0 && dy == 0)
        return;
    m_desktop = desktop;
    m_rootHasMoved = true;
    for (const auto& window : std::as_const(m_windows)) {
        if (!window->isMapped && !window->isIconic)
            continue;
        // A managed window's last request may not have been answered yet: the shift
        // applies to where it is going, or the answer would undo it.
        const XGeometry& from = !window->overrideRedirect && window->sentGeometry ? *window->sentGeometry
                                                                                  : window->geometry;
        const int x = int(std::clamp<int64_t>(int64_t(from.x) + dx, INT_MIN, INT_MAX));
        const int y = int(std::clamp<int64_t>(int64_t(from.y) + dy, INT_MIN, INT_MAX));
        m_connection.configureWindow(window->id, XConfigureMask{XConfigureMask::x | XConfigureMask::y}, {x, y});
        window->geometry.x = x;
        window->geometry.y = y;
        if (!window->overrideRedirect)
            window->sentGeometry = XGeometry{x, y, from.width, from.height, from.border};
    }
    const QPointer<X11WindowManager> self(this);
    emit rootMoved(QPoint(dx, dy));
    if (self)
        publishWorkarea();
}

bool X11WindowManager::bringRoot(QPoint p, X11Window& window)
{
    if (!m_hostFrames || !m_hostFrames->hostContentRect(window.id))
        return false;
    const auto insideRoot = [this](double x, double y) {
        return x >= 0 && x < m_desktop.pixelWidth() && y >= 0 && y < m_desktop.pixelHeight();
    };
    if (insideRoot(p.x(), p.y()))
        return false;
    const double s = m_desktop.scale > 0 ? m_desktop.scale : 1;
    const QPointF point(m_desktop.frame.left() + p.x() / s, m_desktop.frame.bottom() - p.y() / s);
    // The pointer is always on a screen. A point on none comes from a place of
    // the host the desktop has already left (one bringing a window back from
    // the task bar passes it through places below the screen on its way, and
    // the host hears of some of them late): the root moved there would leave
    // every window above it.
    const X11ScreenSpace space = X11ScreenSpace::forScreens(m_screens);
    if (!m_screens.isEmpty() && std::none_of(m_screens.cbegin(), m_screens.cend(), [&](const X11HostScreen& screen) {
            return space.toGlobal(screen.geometry).contains(point);
        }))
        return false;
    const X11Desktop before = m_desktop;
    ensureReachable(window);
    if (m_desktop != before
        && insideRoot((point.x() - m_desktop.frame.left()) * m_desktop.scale,
                      (m_desktop.frame.bottom() - point.y()) * m_desktop.scale))
        return true;
    moveRoot(m_desktop.recentered(QRectF(point, QSizeF(0, 0))));
    return true;
}

void X11WindowManager::screensChanged()
{
    if (!m_hostFrames || m_screens.isEmpty())
        return;
    const X11ScreenSpace space = X11ScreenSpace::forScreens(m_screens);
    const QRectF target = space.toGlobal(m_screens.first().availableGeometry);
    const QList<uint32_t> ids = m_stack;
    for (uint32_t id : ids) {
        const auto window = m_windows.value(id);
        if (!window || window->overrideRedirect || m_hostFrames->hostIsMinimized(id))
            continue;
        const std::optional<QRectF> content = m_hostFrames->hostContentRect(id);
        if (!content)
            continue;
        // The strip a user grabs to move the window: the title bar, or the top of
        // the window when the desktop draws none.
        const double titleBar = window->properties.wantsDecorations ? titleBarHeight() : 0;
        const QRectF frame(content->left(), content->top(), content->width(), content->height() + titleBar);
        const QRectF strip(frame.left(), frame.bottom() - 30, frame.width(), 30);
        bool reachable = false;
        for (const X11HostScreen& screen : std::as_const(m_screens)) {
            const QRectF part = space.toGlobal(screen.availableGeometry).intersected(strip);
            reachable = reachable || (part.width() >= 60 && part.height() >= 15);
        }
        if (reachable)
            continue;
        const double w = frame.width();
        const double h = frame.height();
        const double x = std::min(std::max(target.left(), target.right() - w),
                                  std::max(target.left(), target.center().x() - w / 2));
        double y = std::max(target.top(), std::min(target.center().y() - h / 2, target.bottom() - h));
        if (h > target.height())
            y = target.bottom() - h;  // its top edge at the top of the screen
        // The host reports the move to X itself.
        m_hostFrames->setHostContentRect(id, QRectF(x, y, w, content->height()));
    }
    if (m_focusedWindow)
        if (const auto focused = m_windows.value(*m_focusedWindow))
            ensureReachable(*focused);
    publishWorkarea();
}

// ---------------------------------------------------------------- stacking

void X11WindowManager::syncStackingFromScreen()
{
    if (!m_hostFrames)
        return;
    QList<uint32_t> order;  // bottom first
    const QList<uint32_t> front = m_hostFrames->hostsFrontToBack();
    for (auto it = front.crbegin(); it != front.crend(); ++it) {
        const auto window = m_windows.value(*it);
        if (window && window->isMapped && !order.contains(*it))
            order.append(*it);
    }
    if (order.size() < 2)
        return;
    QList<uint32_t> relative;
    for (uint32_t id : std::as_const(m_stack))
        if (order.contains(id))
            relative.append(id);
    if (relative == order)
        return;
    for (qsizetype i = 1; i < order.size(); ++i)
        m_connection.configureWindow(order.at(i), XConfigureMask{XConfigureMask::sibling | XConfigureMask::stackMode},
                                     {order.at(i - 1), stackAbove});
    QList<uint32_t> stack;
    for (uint32_t id : std::as_const(m_stack))
        if (!order.contains(id))
            stack.append(id);
    m_stack = stack + order;
}

// ---------------------------------------------------------------- focus

void X11WindowManager::giveFocus(X11Window& window)
{
    if (!window.isMapped || window.overrideRedirect)
        return;
    // Where the client takes the focus itself (WM_TAKE_FOCUS), its own move
    // tells when the focus is there.
    m_focusHeld = m_focusHeld && m_focusedWindow && sameClient(*m_focusedWindow, window.id);
    if (window.properties.acceptsInput) {
        m_connection.setInputFocus(window.id, revertToPointerRoot);
        m_focusHeld = true;
    }
    if (window.properties.supportsTakeFocus) {
        m_connection.sendEvent(window.id, 0,
                               XCore::clientMessage(window.id, atom(XAtom::wmProtocols),
                                                    {atom(XAtom::wmTakeFocus), estimatedServerTime(), 0, 0, 0}));
    }
    m_focusedWindow = window.id;
    replace(m_connection.setup().root, XAtom::netActiveWindow, XAtom::window, {window.id});
}

void X11WindowManager::hostBecameKey(uint32_t id)
{
    const auto window = m_windows.value(id);
    if (!window || window->overrideRedirect)
        return;
    m_keyboardWindow = id;
    // Brought back from the task bar, the window is mapped again after its host
    // became active: it takes the focus once shown (present()).
    if (!window->isMapped)
        return;
    ensureReachable(*window);
    syncStackingFromScreen();
    giveFocus(*window);
    publishWorkarea();
}

void X11WindowManager::hostResignedKey(uint32_t id)
{
    if (m_keyboardWindow == id)
        m_keyboardWindow.reset();
    m_keyboard->releaseAll();
    // The desktop tells the new active window only after this one let go: look
    // once the switch is complete. Another host taking over moves the focus itself.
    const QPointer<X11WindowManager> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (!self || (self->m_hostFrames && self->m_hostFrames->activeWindowIsHost()))
            return;
        if (self->m_focusedWindow == id) {
            self->dismissMenus();
            self->dropFocus();
        }
    });
}

void X11WindowManager::dismissMenus()
{
    bool any = false;
    for (const auto& window : std::as_const(m_windows))
        any = any || (window->isMapped && window->overrideRedirect && window->properties.kind == X11WindowKind::menu);
    if (!any || !X11Keycode::forKey(X11Keycode::Escape))
        return;
    for (const auto& window : std::as_const(m_windows)) {
        if (!window->isMapped || !window->overrideRedirect || window->properties.kind != X11WindowKind::menu)
            continue;
        m_keyboard->set(X11Keycode::Escape, true);
        m_keyboard->set(X11Keycode::Escape, false);
    }
}

void X11WindowManager::dropFocus()
{
    m_focusedWindow.reset();
    m_focusHeld = false;
    m_connection.setInputFocus(0, revertToNone);
    replace(m_connection.setup().root, XAtom::netActiveWindow, XAtom::window, {0});
}

void X11WindowManager::activate(X11Window& window, uint32_t userTime)
{
    if (!window.isMapped && !window.isIconic)
        return;
    if (m_hostFrames && (m_hostFrames->hostContentRect(window.id) || m_hostFrames->hostIsMinimized(window.id))) {
        // Focus follows through the host becoming the active window, when the
        // host layer lets it take the keyboard.
        m_hostFrames->activateHost(window.id, userTime);
        return;
    }
    m_connection.configureWindow(window.id, XConfigureMask{XConfigureMask::stackMode}, {stackAbove});
    giveFocus(window);
}
