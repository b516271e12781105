// The lifecycle of a tracked window: taking it over (properties read, placed,
// mapped), showing it once mapped, letting it go, and keeping its properties and
// icon current. Handlers that await a reply re-check afterwards that the manager
// exists and that the window is still tracked as the same record.

#include "OVL10n/L10n.h"
#include "OVX11/WM/X11HostFrames.h"
#include "OVX11/WM/X11Icon.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"

#include <QPointer>

#include <algorithm>
#include <utility>
#include <vector>

QCoro::Task<void> X11WindowManager::manage(std::shared_ptr<X11Window> window)
{
    if (!isCurrent(window))
        co_return;  // going: nothing to read or show
    // A client maps its iconic window to bring it back: it is managed afresh and
    // its host, shown again, leaves the task bar, where the client last asked.
    window->isIconic = false;
    if (const std::optional<QRectF> place = std::exchange(window->placeWhenRestored, std::nullopt))
        window->hostContentRect = *place;
    QPointer<X11WindowManager> self(this);
    XConnection& connection = m_connection;
    const uint32_t id = window->id;
    // Every property is asked for at once: one round trip, not one per property.
    std::vector<std::pair<XAtom, XReply>> pending;
    for (XAtom property : X11WindowProperties::handledAtoms())
        pending.emplace_back(property,
                             connection.reply(XCore::getProperty(id, m_atoms.id(property), false, propertyMaxBytes)));
    for (auto& [property, reply] : pending) {
        std::optional<XProperty> value;
        try {
            value = XCore::parseProperty(co_await reply);
        } catch (const std::exception&) {
            value.reset();  // unreadable counts as absent
        }
        if (!self || !isCurrent(window))
            co_return;
        window->properties.apply(property, value, m_atoms);
    }
    if (passesSizeBound(window->geometry)) {
        // Never mapped at that size: the server would hold and paint all of it.
        // An input-only window has no pixels to hold.
        bool inputOnly = false;
        try {
            inputOnly = (co_await connection.windowAttributes(id)).isInputOnly;
        } catch (const std::exception&) {
            co_return;  // it vanished; its DestroyNotify follows
        }
        if (!self || !isCurrent(window))
            co_return;
        if (!inputOnly) {
            endOversizedClient(*window);
            co_return;
        }
    }
    // The manager chooses the position; the size stays the one the client asked
    // for, as far as the screen holds it.
    const XGeometry placed = m_desktop.geometry(initialContentRect(*window));
    const XGeometry sent{placed.x, placed.y, std::max(std::min(window->geometry.width, placed.width), 1),
                         std::max(std::min(window->geometry.height, placed.height), 1), 0};
    m_connection.configureWindow(
        id, XConfigureMask{31},
        XCore::geometryValues(sent, XConfigureMask{XConfigureMask::x | XConfigureMask::y | XConfigureMask::width
                                                   | XConfigureMask::height | XConfigureMask::borderWidth}));
    window->sentGeometry = sent;
    window->isManaged = true;
    setWMState(id, WMState::normal);
    publishFrameExtents(*window);
    publishClientList();
    m_connection.mapWindow(id);
    co_await reloadIcon(window);
    if (!self)
        co_return;
    changed();
}

QCoro::Task<void> X11WindowManager::present(std::shared_ptr<X11Window> window)
{
    if (!isCurrent(window))
        co_return;  // going: nothing to read or show
    QPointer<X11WindowManager> self(this);
    XConnection& connection = m_connection;
    const uint32_t id = window->id;
    XWindowAttributes attributes;
    XConnection::DepthAndGeometry geometry;
    try {
        attributes = co_await connection.windowAttributes(id);
        if (!self || !isCurrent(window) || attributes.isInputOnly)
            co_return;
        geometry = co_await connection.geometry(id);
    } catch (const std::exception&) {
        co_return;  // it vanished; its DestroyNotify follows
    }
    if (!self || !isCurrent(window))
        co_return;
    window->geometry = geometry.geometry;
    window->depth = geometry.depth;
    if (passesSizeBound(window->geometry)) {
        // Mapped by the client itself (override-redirect): the server's memory
        // bound has kept what it could take; nothing of it is read or shown.
        endOversizedClient(*window);
        co_return;
    }
    if (window->overrideRedirect) {
        std::optional<XProperty> types;
        try {
            types = co_await connection.property(id, atom(XAtom::netWMWindowType), false, propertyMaxBytes);
        } catch (const std::exception&) {
            types.reset();
        }
        if (!self || !isCurrent(window))
            co_return;
        window->properties.apply(XAtom::netWMWindowType, types, m_atoms);
    }
    window->isMapped = true;
    const bool showsHost = isOnDesktop(*window);
    // The host layer sizes its surface first, so the full damage that follows
    // lands on a buffer of the right size.
    emit windowPresented(id, showsHost);
    if (!self || !isCurrent(window) || !window->isMapped)
        co_return;
    attachContents(*window);
    if (showsHost) {
        syncStackingFromScreen();
        // Its host became the active window before the window was mapped again
        // (restored from the task bar): the keys meant for it go now.
        if (m_keyboardWindow == id)
            keyboardFocused(*window);
    } else if (!window->overrideRedirect) {
        // Nothing shows it on the desktop: X alone decides, and a new window comes
        // up on top with the focus, as under any window manager.
        m_connection.configureWindow(id, XConfigureMask{XConfigureMask::stackMode}, {0});  // Above
        giveFocus(*window);
    }
    changed();
}

void X11WindowManager::attachContents(X11Window& window)
{
    if (window.pixmap != 0)
        m_connection.freePixmap(window.pixmap);
    window.pixmap = m_connection.compositeNameWindowPixmap(m_ext, window.id);
    if (window.damage == 0)
        window.damage = m_connection.damageCreate(m_ext, window.id);
    window.pendingDamage = {};
    window.damagedAt = X11Window::Clock::now();
    const XGeometry& g = window.geometry;
    window.pendingDamage.add(XRect{0, 0, g.width + 2 * g.border, g.height + 2 * g.border});
    emit damaged(window.id);
}

void X11WindowManager::detachContents(X11Window& window)
{
    if (window.damage != 0) {
        m_connection.damageDestroy(m_ext, window.damage);
        window.damage = 0;
    }
    if (window.pixmap != 0) {
        m_connection.freePixmap(window.pixmap);
        window.pixmap = 0;
    }
    window.pendingDamage = {};
}

void X11WindowManager::dismiss(X11Window& window)
{
    // An iconic window is unmapped already, and can be withdrawn all the same.
    if (!window.isMapped && !window.isIconic)
        return;
    if (std::exchange(window.isMapped, false))
        detachContents(window);
    // Withdrawn before its host hears of it: a host leaving the minimised state
    // as it goes is no restore, and maps nothing.
    window.isIconic = false;
    window.placeWhenRestored.reset();
    if (window.isManaged) {
        window.isManaged = false;
        setWMState(window.id, WMState::withdrawn);
        publishClientList();
    }
    emit windowDismissed(window.id);
    loseFocus(window);
    changed();
}

void X11WindowManager::iconicWindowWithdrawn(uint32_t id)
{
    const auto window = m_windows.value(id);
    if (!window || !isCurrent(window) || !window->isManaged || !window->isIconic || window->isMapped)
        return;
    dismiss(*window);
}

void X11WindowManager::unmapped(X11Window& window)
{
    if (window.unmapsExpected == 0) {
        dismiss(window);  // the client withdrew it
        return;
    }
    // The manager's own unmap of a minimised window: it stays managed and its
    // host minimised; its pixels are named afresh when it is mapped again.
    --window.unmapsExpected;
    if (!window.isMapped)
        return;
    window.isMapped = false;
    detachContents(window);
    loseFocus(window);
    changed();
}

void X11WindowManager::loseFocus(const X11Window& window)
{
    if (m_focusedWindow != window.id)
        return;
    m_focusedWindow.reset();
    replace(m_connection.setup().root, XAtom::netActiveWindow, XAtom::window, {0});
}

QCoro::Task<void> X11WindowManager::reloadProperty(XAtom property, std::shared_ptr<X11Window> window)
{
    QPointer<X11WindowManager> self(this);
    std::optional<XProperty> value;
    try {
        value = co_await m_connection.property(window->id, m_atoms.id(property), false, propertyMaxBytes);
    } catch (const std::exception&) {
        value.reset();
    }
    if (!self || !isCurrent(window))
        co_return;
    window->properties.apply(property, value, m_atoms);
    // Only the texts a host shows are news for onChange; the other properties take
    // effect at the next placement, focus or presentation.
    if (property == XAtom::wmName || property == XAtom::wmClass || property == XAtom::wmClientMachine
        || property == XAtom::netWMName) {
        emit windowTitleChanged(window->id);
        changed();
    } else if (property == XAtom::wmNormalHints) {
        emit windowSizeHintsChanged(window->id);
    }
}

QCoro::Task<void> X11WindowManager::reloadIcon(std::shared_ptr<X11Window> window)
{
    QPointer<X11WindowManager> self(this);
    std::optional<XProperty> value;
    try {
        value = co_await m_connection.property(window->id, atom(XAtom::netWMIcon), false, iconMaxBytes);
    } catch (const std::exception&) {
        value.reset();
    }
    if (!self || !isCurrent(window))
        co_return;
    const std::optional<X11Icon> icon = X11Icon::best(value ? value->longs() : QList<uint32_t>());
    window->icon = icon ? icon->makeImage() : QImage();
    emit windowIconChanged(window->id);
    changed();
}

void X11WindowManager::requestClose(uint32_t id)
{
    if (const auto window = m_windows.value(id))
        requestClose(*window);
}

void X11WindowManager::setWMState(uint32_t window, WMState state)
{
    // No icon window.
    replace(window, XAtom::wmState, XAtom::wmState, {uint32_t(state), 0});
}

void X11WindowManager::hostMinimizedChanged(uint32_t id, bool minimized)
{
    const auto window = m_windows.value(id);
    if (!window || !window->isManaged || window->isIconic == minimized)
        return;
    window->isIconic = minimized;
    setWMState(id, minimized ? WMState::iconic : WMState::normal);
    if (!minimized) {
        if (const std::optional<QRectF> place = std::exchange(window->placeWhenRestored, std::nullopt);
            place && m_hostFrames) {
            // The client moved or resized it meanwhile: the host comes back there.
            const QPointer<X11WindowManager> self(this);
            window->isApplyingGeometry = true;
            m_hostFrames->setHostContentRect(id, *place);
            window->isApplyingGeometry = false;
            if (!self || !isCurrent(window))
                return;
        }
        m_connection.mapWindow(id);  // shown again once its MapNotify comes
    } else if (window->isMapped) {
        // Not viewable while iconic, as X clients expect: a client that maps it
        // again to bring it back is then heard (MapRequest).
        ++window->unmapsExpected;
        m_connection.unmapWindow(id);
    }
}

void X11WindowManager::setFrameMargins(const QMarginsF& points)
{
    if (points == m_frameMargins)
        return;
    m_frameMargins = points;
    for (const auto& window : std::as_const(m_windows))
        if (window->isManaged)
            publishFrameExtents(*window);
}

void X11WindowManager::publishFrameExtents(const X11Window& window)
{
    const auto pixels = [this, &window](double points) {
        return window.properties.wantsDecorations ? uint32_t(std::max(x11Round(points * m_desktop.scale), 0)) : 0u;
    };
    const QMarginsF& m = m_frameMargins;
    replace(window.id, XAtom::netFrameExtents, XAtom::cardinal,
            {pixels(m.left()), pixels(m.right()), pixels(m.top()), pixels(m.bottom())});
}

QRectF X11WindowManager::contentRect(const XGeometry& g) const
{
    const double s = m_desktop.scale > 0 ? m_desktop.scale : 1;
    const QRectF& f = m_desktop.frame;
    return QRectF(f.x() + g.x / s, f.y() + f.height() - g.y / s - g.height / s, g.width / s, g.height / s);
}

bool X11WindowManager::isOnDesktop(const X11Window& window) const
{
    const XGeometry& g = window.geometry;
    // Once the root has moved, windows beyond its right or bottom edge may well
    // lie on a screen: only those wholly left of or above it are never shown.
    if (!m_rootHasMoved && (g.x >= m_desktop.pixelWidth() || g.y >= m_desktop.pixelHeight()))
        return false;
    return int64_t(g.x) + g.width >= 1 && int64_t(g.y) + g.height >= 1;
}

QRectF X11WindowManager::initialContentRect(const X11Window& window)
{
    const double s = m_desktop.scale > 0 ? m_desktop.scale : 1;
    // New windows open where the user is working: on the active window's screen;
    // a window shown again on the screen its host is on.
    const X11HostScreen* screen = window.hostContentRect ? screenUnder(*window.hostContentRect) : nullptr;
    if (!screen)
        screen = activeScreen();
    const QRectF visible = screen ? X11ScreenSpace::forScreens(m_screens).toGlobal(screen->availableGeometry)
                                  : m_desktop.frame;
    // A window larger than the screen opens as large as the screen holds it.
    const QSizeF size = fittedContentSize(window, QSizeF(window.geometry.width / s, window.geometry.height / s),
                                          visible);
    const double w = size.width();
    const double h = size.height();
    // In y-up points a rectangle's y is its bottom edge.
    if (window.hostContentRect) {
        const QRectF& r = *window.hostContentRect;
        return QRectF(r.x(), r.y() + r.height() - h, w, h);
    }
    const double titleBar = window.properties.wantsDecorations ? titleBarHeight() : 0;

    const X11SizeHints& hints = window.properties.sizeHints;
    const std::shared_ptr<X11Window> parent = window.properties.transientFor
                                                  ? m_windows.value(*window.properties.transientFor)
                                                  : nullptr;
    double left = 0;
    double bottom = 0;
    if ((hints.userPosition || hints.programPosition) && (window.geometry.x != 0 || window.geometry.y != 0)) {
        const QRectF own = contentRect(window.geometry);
        left = own.x();
        bottom = own.y() + own.height() - h;  // its top-left corner where it asked
    } else if (parent && parent->isMapped) {
        const QRectF p = parent->hostContentRect.value_or(contentRect(parent->geometry));
        left = p.center().x() - w / 2;
        bottom = p.center().y() - h / 2 + 20;
    } else if (m_cascadePoint && visible.contains(QPointF(m_cascadePoint->x() + 40, m_cascadePoint->y() - 40))) {
        left = m_cascadePoint->x();
        bottom = m_cascadePoint->y() - h;
    } else {
        left = visible.center().x() - w / 2;
        bottom = visible.center().y() - h / 2 + visible.height() * 0.08;
    }
    const QRectF placed = withinReach(QRectF(left, bottom, w, h), visible, titleBar);
    if (!window.properties.transientFor)
        m_cascadePoint = QPointF(placed.left() + 26, placed.y() + h - 26);
    return placed;
}

QRectF X11WindowManager::withinReach(const QRectF& content, const QRectF& visible, double titleBar)
{
    // A grip on screen: the left edge at most 120 points from the right, the
    // title bar below the top, and some of the window above the bottom (y-up:
    // a rectangle's y is its bottom edge).
    const double w = content.width();
    const double h = content.height();
    const double minX = visible.x();
    const double maxX = visible.x() + visible.width();
    const double minY = visible.y();
    const double maxY = visible.y() + visible.height();
    const double left = std::min(std::max(minX, maxX - std::min(w, 120.0)), std::max(content.x(), minX));
    const double top = std::max(std::min(maxY - titleBar, content.y() + h), minY + std::min(h, 80.0));
    return QRectF(left, top - h, w, h);
}

bool X11WindowManager::passesSizeBound(const XGeometry& g) const
{
    const int64_t width = int64_t(g.width) + 2 * int64_t(std::max(g.border, 0));
    const int64_t height = int64_t(g.height) + 2 * int64_t(std::max(g.border, 0));
    const int64_t root = int64_t(m_desktop.pixelWidth()) * m_desktop.pixelHeight();
    return width * height > std::max(windowPixelBound, 4 * root);
}

void X11WindowManager::endOversizedClient(const X11Window& window)
{
    m_connection.killClient(window.id);
    // Its other windows' events may still come before the server has ended it:
    // the user hears of each client once. Its first window to go clears the mark
    // (every event it caused came before), so a later client that gets the same
    // resource base is told of afresh.
    const uint32_t client = window.id & ~m_connection.setup().resourceIDMask;
    if (m_endedClients.contains(client))
        return;
    m_endedClients.insert(client);
    emit notice(shareWording(LLater(
        QStringLiteral("An X11 program was closed because it opened a window larger than the X server can hold."))));
}

void X11WindowManager::requestClose(X11Window& window)
{
    if (window.properties.supportsDelete) {
        m_connection.sendEvent(window.id, 0,
                               XCore::clientMessage(window.id, atom(XAtom::wmProtocols),
                                                    {atom(XAtom::wmDeleteWindow), estimatedServerTime()}));
    } else {
        m_connection.killClient(window.id);
    }
}
