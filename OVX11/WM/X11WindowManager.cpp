#include "OVX11/WM/X11WindowManager.h"

#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11Icon.h"
#include "OVX11/WM/X11Settings.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <QBuffer>
#include <QPointer>

#include <atomic>

namespace {

QString managerErrorText(X11WindowManagerError::Kind kind)
{
    switch (kind) {
    case X11WindowManagerError::Kind::AnotherWindowManager:
        return QStringLiteral("Another window manager is already running on the X display");
    case X11WindowManagerError::Kind::AnotherCompositor:
        return QStringLiteral("Another program already redirects the X display's window contents");
    }
    return {};
}

QByteArray longBytes(const QList<uint32_t>& values)
{
    ByteWriter w;
    for (uint32_t v : values)
        w.u32(v);
    return w.bytes;
}

constexpr uint8_t badAccess = 10;

}  // namespace

X11WindowManagerError::X11WindowManagerError(Kind kind) : OVError(managerErrorText(kind)), kind(kind) {}

X11WindowManager::X11WindowManager(XConnection& connection, X11Desktop desktop, bool presentsWindows)
    : m_connection(connection), m_desktop(desktop), m_presentsWindows(presentsWindows),
      m_clipboard(std::make_unique<X11ClipboardBridge>(connection, *this))
{
}

X11WindowManager::~X11WindowManager() = default;

QCoro::Task<std::unique_ptr<X11WindowManager>> X11WindowManager::create(XConnection& connection, X11Desktop desktop,
                                                                        bool presentsWindows,
                                                                        X11Keyboard::LayoutSource layouts)
{
    std::unique_ptr<X11WindowManager> manager(new X11WindowManager(connection, desktop, presentsWindows));
    manager->m_ext = co_await XExtensions::negotiate(connection);
    manager->m_atoms = co_await XAtomTable::intern(connection);
    manager->m_keyboard = std::make_unique<X11Keyboard>(connection, manager->m_ext, std::move(layouts));
    co_return manager;
}

bool X11WindowManager::isOwnWindow(uint32_t id) const
{
    const XSetup& setup = m_connection.setup();
    return (id & ~setup.resourceIDMask) == setup.resourceIDBase;
}

bool X11WindowManager::watchesProperties(uint32_t window) const
{
    return window == m_connection.setup().root || window == m_helperWindow || m_windows.contains(window);
}

void X11WindowManager::replace(uint32_t window, XAtom property, XAtom type, const QList<uint32_t>& values)
{
    m_connection.changeProperty(window, atom(property), atom(type), 32, longBytes(values));
}

void X11WindowManager::changed()
{
    if (m_onChange)
        m_onChange();
}

// ---------------------------------------------------------------- start-up

QCoro::Task<void> X11WindowManager::start()
{
    const uint32_t root = m_connection.setup().root;
    // Only one client may redirect the root's children, and only one may redirect
    // its subwindows' contents by hand; the server refuses the second with
    // BadAccess. Nobody waits for these requests, so catch their errors here until
    // the round trip below has settled them.
    struct Refusals {
        std::atomic<bool> redirect{false};
        std::atomic<bool> composite{false};
    };
    auto refusals = std::make_shared<Refusals>();
    const uint8_t compositeOpcode = m_ext.composite;
    m_connection.setAsyncErrorHandler([refusals, compositeOpcode, root](const XProtocolError& error) {
        if (error.code != badAccess)
            return;
        if (error.majorOpcode == XCore::ChangeWindowAttributes && error.resource == root)
            refusals->redirect = true;
        else if (compositeOpcode != 0 && error.majorOpcode == compositeOpcode)
            refusals->composite = true;
    });
    QPointer<X11WindowManager> self(this);
    XConnection& connection = m_connection;

    m_connection.changeWindowEventMask(root, rootEventMask);
    m_connection.compositeRedirectSubwindows(m_ext, root);
    try {
        co_await connection.sync();
    } catch (...) {
        connection.setAsyncErrorHandler({});
        throw;
    }
    connection.setAsyncErrorHandler({});
    if (refusals->redirect || refusals->composite) {
        const auto kind = refusals->redirect ? X11WindowManagerError::Kind::AnotherWindowManager
                                             : X11WindowManagerError::Kind::AnotherCompositor;
        if (refusals->redirect && !refusals->composite) {
            // Leave the display as we found it: the contents redirection went
            // through and would otherwise outlive this failed attempt for as long
            // as the connection stays open.
            XRequest unredirect(compositeOpcode, 4);  // UnredirectSubwindows
            unredirect.w.u32(root);
            unredirect.w.u8(1);  // Manual
            unredirect.w.zeros(3);
            connection.send(unredirect);
        } else if (!refusals->redirect) {
            // Let go of the root's children again, so another manager can take them.
            connection.changeWindowEventMask(root, 0);
        }
        // The display is free once the failure is reported, not whenever the
        // release happens to be written.
        try {
            co_await connection.sync();
        } catch (const std::exception&) {
            // A lost connection lets go of everything anyway.
        }
        throw X11WindowManagerError(kind);
    }
    if (!self)
        co_return;

    m_helperWindow = m_connection.createHelperWindow(root, propertyChangeMask);
    m_connection.changeProperty(m_helperWindow, atom(XAtom::netWMName), atom(XAtom::utf8String), 8,
                                QByteArray("Orvalis"));
    replace(m_helperWindow, XAtom::netSupportingWMCheck, XAtom::window, {m_helperWindow});
    replace(root, XAtom::netSupportingWMCheck, XAtom::window, {m_helperWindow});

    static const XAtom supported[] = {XAtom::netSupported,
                                      XAtom::netSupportingWMCheck,
                                      XAtom::netActiveWindow,
                                      XAtom::netClientList,
                                      XAtom::netCloseWindow,
                                      XAtom::netWorkarea,
                                      XAtom::netNumberOfDesktops,
                                      XAtom::netCurrentDesktop,
                                      XAtom::netDesktopGeometry,
                                      XAtom::netDesktopViewport,
                                      XAtom::netFrameExtents,
                                      XAtom::netRequestFrameExtents,
                                      XAtom::netWMName,
                                      XAtom::netWMIcon,
                                      XAtom::netWMState,
                                      XAtom::netWMStateModal,
                                      XAtom::netWMStateFocused,
                                      XAtom::netWMStateHidden,
                                      XAtom::netWMWindowType,
                                      XAtom::netWMWindowTypeNormal,
                                      XAtom::netWMWindowTypeDialog,
                                      XAtom::netWMWindowTypeUtility,
                                      XAtom::netWMWindowTypeSplash,
                                      XAtom::netWMWindowTypeMenu,
                                      XAtom::netWMWindowTypeDropdownMenu,
                                      XAtom::netWMWindowTypePopupMenu,
                                      XAtom::netWMWindowTypeTooltip,
                                      XAtom::netWMWindowTypeNotification,
                                      XAtom::netWMWindowTypeCombo,
                                      XAtom::netWMWindowTypeDND};
    QList<uint32_t> supportedIDs;
    for (XAtom a : supported)
        supportedIDs.append(atom(a));
    replace(root, XAtom::netSupported, XAtom::atom, supportedIDs);

    replace(root, XAtom::netNumberOfDesktops, XAtom::cardinal, {1});
    replace(root, XAtom::netCurrentDesktop, XAtom::cardinal, {0});
    replace(root, XAtom::netDesktopViewport, XAtom::cardinal, {0, 0});
    replace(root, XAtom::netActiveWindow, XAtom::window, {0});
    replace(root, XAtom::netClientList, XAtom::window, {});

    publishDesktopGeometry();
    publishSettings();

    // The root's own cursor, named so cursor reports can tell it apart.
    const uint32_t cursor = m_connection.createFontCursor(68);
    m_connection.xfixesSetCursorName(m_ext, cursor, QStringLiteral("left_ptr"));
    m_connection.changeWindowCursor(root, cursor);
    m_connection.xfixesSelectCursorInput(m_ext, root, 1);
    m_clipboard->start();

    // The keymap is in place before any window can take the focus, so the first
    // key a user types already means what the desktop's layout says.
    QCoro::Task<void> installing = m_keyboard->install();
    co_await std::move(installing);
    if (!self)
        co_return;

    // Adopt the windows that exist already, bottom first.
    QList<uint32_t> children;
    try {
        children = co_await connection.queryTree(root);
    } catch (const std::exception&) {
        children.clear();
    }
    if (!self)
        co_return;
    for (uint32_t child : std::as_const(children)) {
        if (isOwnWindow(child))
            continue;
        XWindowAttributes attributes;
        XConnection::DepthAndGeometry geometry;
        try {
            attributes = co_await connection.windowAttributes(child);
            geometry = co_await connection.geometry(child);
        } catch (const std::exception&) {
            continue;  // it vanished meanwhile
        }
        if (!self)
            co_return;
        std::shared_ptr<X11Window> window = track(child, geometry.geometry, attributes.overrideRedirect);
        if (!attributes.isViewable)
            continue;
        if (!attributes.overrideRedirect) {
            co_await manage(window);
            if (!self)
                co_return;
            // Already mapped: its MapWindow changes nothing and no MapNotify will
            // follow, so it is shown here or never.
            if (!isCurrent(window) || window->isMapped)
                continue;
        }
        co_await present(window);
        if (!self)
            co_return;
    }
}

void X11WindowManager::publishDesktopGeometry()
{
    replace(m_connection.setup().root, XAtom::netDesktopGeometry, XAtom::cardinal,
            {uint32_t(m_desktop.pixelWidth()), uint32_t(m_desktop.pixelHeight())});
    publishWorkarea();
}

void X11WindowManager::publishSettings()
{
    const uint32_t root = m_connection.setup().root;
    const int scale = m_desktop.settingsScale();
    m_connection.changeProperty(root, atom(XAtom::resourceManager), atom(XAtom::string), 8,
                                X11Settings::resources(scale).toUtf8());
    m_connection.changeProperty(m_helperWindow, atom(XAtom::xsettingsSettings), atom(XAtom::xsettingsSettings), 8,
                                X11Settings::desktop(scale).encoded(1));
    m_connection.setSelectionOwner(m_helperWindow, atom(XAtom::xsettingsScreen));
    m_connection.sendEvent(
        root, 0x20000,
        XCore::clientMessage(root, atom(XAtom::manager), {0, atom(XAtom::xsettingsScreen), m_helperWindow, 0, 0}));
}

void X11WindowManager::setHostScreens(const QList<X11HostScreen>& screens)
{
    m_screens = screens;
}

void X11WindowManager::publishWorkarea()
{
    // Host windows come with the lifecycle layer; until a focused window has one,
    // the primary screen decides.
    QRectF area = m_desktop.frame;
    if (!m_screens.isEmpty()) {
        const X11ScreenSpace space = X11ScreenSpace::forScreens(m_screens);
        const QRectF visible = space.toGlobal(m_screens.first().availableGeometry);
        const QRectF inside = visible.intersected(m_desktop.frame);
        area = inside.isEmpty() ? m_desktop.frame : inside;
    }
    const XGeometry g = m_desktop.geometry(area);
    const QList<uint32_t> values{uint32_t(std::max(g.x, 0)), uint32_t(std::max(g.y, 0)), uint32_t(std::max(g.width, 0)),
                                 uint32_t(std::max(g.height, 0))};
    if (values == m_publishedWorkarea)
        return;
    m_publishedWorkarea = values;
    replace(m_connection.setup().root, XAtom::netWorkarea, XAtom::cardinal, values);
}

void X11WindowManager::publishClientList()
{
    QList<uint32_t> managed;
    for (uint32_t id : std::as_const(m_stack)) {
        const auto window = m_windows.value(id);
        if (window && window->isManaged)
            managed.append(id);
    }
    replace(m_connection.setup().root, XAtom::netClientList, XAtom::window, managed);
}

// ---------------------------------------------------------------- bookkeeping

std::shared_ptr<X11Window> X11WindowManager::track(uint32_t id, const XGeometry& geometry, bool overrideRedirect)
{
    if (auto existing = m_windows.value(id))
        return existing;
    auto window = std::make_shared<X11Window>(id, geometry, overrideRedirect, this);
    m_windows.insert(id, window);
    m_stack.append(id);
    m_connection.changeWindowEventMask(id, propertyChangeMask);
    return window;
}

void X11WindowManager::forget(uint32_t id)
{
    const std::shared_ptr<X11Window> window = m_windows.take(id);
    if (!window)
        return;
    m_stack.removeAll(id);
    dismiss(*window);
    emit windowForgotten(id);
    if (m_focusedWindow == id)
        m_focusedWindow.reset();
    publishClientList();
    changed();
}

void X11WindowManager::restack(QList<uint32_t>& stack, uint32_t id, uint32_t sibling)
{
    const qsizetype i = stack.indexOf(id);
    if (i < 0)
        return;
    stack.removeAt(i);
    if (sibling == 0) {
        stack.insert(0, id);
        return;
    }
    const qsizetype at = stack.indexOf(sibling);
    if (at >= 0)
        stack.insert(at + 1, id);
    else
        stack.insert(std::min(i, stack.size()), id);
}

void X11WindowManager::restacked(uint32_t id, uint32_t sibling)
{
    restack(m_stack, id, sibling);
}

bool X11WindowManager::isCurrent(const std::shared_ptr<X11Window>& window) const
{
    return window && m_windows.value(window->id) == window;
}

void X11WindowManager::tearDown()
{
    for (uint32_t id : std::as_const(m_stack))
        emit windowForgotten(id);
    m_windows.clear();
    m_stack.clear();
    m_focusedWindow.reset();
    changed();
}

QList<X11WindowManager::Snapshot> X11WindowManager::snapshot(bool includePixels) const
{
    QList<Snapshot> out;
    for (uint32_t id : m_stack) {
        const auto window = m_windows.value(id);
        if (!window)
            continue;
        Snapshot s{id, window->properties.title(), window->geometry, window->isMapped, window->overrideRedirect, {}};
        if (includePixels && !window->icon.isNull()) {
            QBuffer buffer(&s.icon);
            buffer.open(QIODevice::WriteOnly);
            window->icon.save(&buffer, "PNG");
        }
        out.append(s);
    }
    return out;
}

// ---------------------------------------------------------------- time

void X11WindowManager::noteServerTime(uint32_t time)
{
    if (time != 0)
        m_timeBase = TimeBase{time, Clock::now()};
}

std::optional<uint32_t> X11WindowManager::lastServerTime() const
{
    return m_timeBase ? std::optional<uint32_t>(m_timeBase->server) : std::nullopt;
}

uint32_t X11WindowManager::estimatedServerTime() const
{
    if (!m_timeBase)
        return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_timeBase->local);
    // Elapsed times beyond 32 bits wrap like the server's own clock does.
    const uint64_t ms = elapsed.count() > 0 ? uint64_t(elapsed.count()) : 0;
    return uint32_t(m_timeBase->server + uint32_t(ms));
}

// ---------------------------------------------------------------- event loop

QCoro::Task<void> X11WindowManager::run()
{
    QPointer<X11WindowManager> self(this);
    const std::shared_ptr<XEventStream> stream = m_connection.events();
    const XEventBases bases = m_ext.events;
    for (;;) {
        std::optional<QByteArray> packet = co_await stream->next();
        if (!self)
            co_return;
        if (!packet)
            break;
        co_await handle(decodeXEvent(*packet, bases));
        if (!self)
            co_return;
    }
    tearDown();
}

QCoro::Task<void> X11WindowManager::handle(XEvent event)
{
    using namespace XEvents;
    const uint32_t root = m_connection.setup().root;
    if (const auto* e = std::get_if<CreateNotify>(&event)) {
        if (e->parent == root && !isOwnWindow(e->window))
            track(e->window, e->geometry, e->overrideRedirect);
    } else if (const auto* e = std::get_if<DestroyNotify>(&event)) {
        m_clipboard->windowDestroyed(e->window);
        forget(e->window);
    } else if (const auto* e = std::get_if<UnmapNotify>(&event)) {
        if (const auto window = m_windows.value(e->window))
            dismiss(*window);
    } else if (const auto* e = std::get_if<MapNotify>(&event)) {
        if (const auto window = m_windows.value(e->window)) {
            window->overrideRedirect = e->overrideRedirect;
            co_await present(window);
        }
    } else if (const auto* e = std::get_if<MapRequest>(&event)) {
        if (const auto window = m_windows.value(e->window))
            co_await manage(window);
        else
            m_connection.mapWindow(e->window);
    } else if (const auto* e = std::get_if<ReparentNotify>(&event)) {
        if (e->parent != root)
            forget(e->window);
    } else if (const auto* e = std::get_if<ConfigureNotify>(&event)) {
        if (const auto window = m_windows.value(e->window)) {
            restacked(e->window, e->aboveSibling);
            window->overrideRedirect = e->overrideRedirect;
            geometryChanged(*window, e->geometry);
        }
    } else if (const auto* e = std::get_if<ConfigureRequest>(&event)) {
        configureRequested(*e);
    } else if (const auto* e = std::get_if<PropertyNotify>(&event)) {
        noteServerTime(e->time);
        if (e->window == m_helperWindow) {
            co_await m_clipboard->helperPropertyChanged(e->atom, e->deleted);
            co_return;
        }
        if (m_clipboard->requestorPropertyChanged(e->window, e->atom, e->deleted))
            co_return;
        const auto window = m_windows.value(e->window);
        const std::optional<XAtom> which = m_atoms.atom(e->atom);
        if (!window || !which)
            co_return;
        if (*which == XAtom::netWMIcon)
            co_await reloadIcon(window);
        else if (X11WindowProperties::handledAtoms().contains(*which))
            co_await reloadProperty(*which, window);
    } else if (const auto* e = std::get_if<SelectionClear>(&event)) {
        m_clipboard->selectionCleared(e->selection);
    } else if (const auto* e = std::get_if<SelectionRequest>(&event)) {
        m_clipboard->selectionRequested(e->requestor, e->selection, e->target, e->property, e->time);
    } else if (const auto* e = std::get_if<SelectionNotify>(&event)) {
        if (e->requestor == m_helperWindow)
            co_await m_clipboard->selectionArrived(e->selection, e->target, e->property);
    } else if (const auto* e = std::get_if<ClientMessage>(&event)) {
        const auto window = m_windows.value(e->window);
        const std::optional<XAtom> type = m_atoms.atom(e->type);
        if (!window || !type)
            co_return;
        if (*type == XAtom::netCloseWindow)
            requestClose(*window);
        else if (*type == XAtom::netRequestFrameExtents)
            publishFrameExtents(*window);
        else if (*type == XAtom::netActiveWindow)
            activate(*window);
    } else if (const auto* e = std::get_if<DamageNotify>(&event)) {
        const auto window = m_windows.value(e->drawable);
        if (!window || !window->isMapped)
            co_return;
        if (window->pendingDamage.isEmpty())
            window->damagedAt = X11Window::Clock::now();
        window->pendingDamage.add(e->area);
        emit damaged(window->id);
    } else if (const auto* e = std::get_if<XfixesSelectionNotify>(&event)) {
        noteServerTime(e->time);
        m_clipboard->selectionOwnerChanged(e->selection, e->owner);
    } else if (const auto* e = std::get_if<XfixesCursorNotify>(&event)) {
        emit cursorChanged(e->serial);
    }
    // Focus, shape and mapping events are for the input layer.
}

void X11WindowManager::passConfigureRequest(const XEvents::ConfigureRequest& request)
{
    // Windows nobody manages place themselves: their requests go through as asked.
    const uint16_t allowed = XConfigureMask::x | XConfigureMask::y | XConfigureMask::width | XConfigureMask::height
                             | XConfigureMask::borderWidth | XConfigureMask::sibling | XConfigureMask::stackMode;
    const XConfigureMask mask{uint16_t(request.mask.rawValue & allowed)};
    QList<int64_t> values = XCore::geometryValues(request.geometry, mask);
    if (mask.contains(XConfigureMask::sibling))
        values.append(request.sibling);
    if (mask.contains(XConfigureMask::stackMode))
        values.append(request.stackMode);
    if (mask.rawValue != 0)
        m_connection.configureWindow(request.window, mask, values);
}

// ---------------------------------------------------------------- lifecycle

QCoro::Task<void> X11WindowManager::manage(std::shared_ptr<X11Window> window)
{
    QPointer<X11WindowManager> self(this);
    XConnection& connection = m_connection;
    const uint32_t id = window->id;
    for (XAtom property : X11WindowProperties::handledAtoms()) {
        std::optional<XProperty> value;
        try {
            value = co_await connection.property(id, m_atoms.id(property), false, propertyMaxBytes);
        } catch (const std::exception&) {
            value.reset();  // unreadable counts as absent
        }
        if (!self || !isCurrent(window))
            co_return;
        window->properties.apply(property, value, m_atoms);
    }
    // The manager chooses the position; the size stays the one the client asked for.
    const XGeometry placed = m_desktop.geometry(initialContentRect(*window));
    const XGeometry sent{placed.x, placed.y, std::max(window->geometry.width, 1), std::max(window->geometry.height, 1),
                         0};
    m_connection.configureWindow(
        id, XConfigureMask{31},
        XCore::geometryValues(sent, XConfigureMask{XConfigureMask::x | XConfigureMask::y | XConfigureMask::width
                                                   | XConfigureMask::height | XConfigureMask::borderWidth}));
    window->sentGeometry = sent;
    window->isManaged = true;
    setWMState(id, true);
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
    const bool showsHost = m_presentsWindows && isOnDesktop(*window);
    // The host layer sizes its surface first, so the full damage that follows
    // lands on a buffer of the right size.
    emit windowPresented(id, showsHost);
    if (!self || !isCurrent(window) || !window->isMapped)
        co_return;
    attachContents(*window);
    if (showsHost) {
        syncStackingFromScreen();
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
    if (!window.isMapped)
        return;
    window.isMapped = false;
    detachContents(window);
    emit windowDismissed(window.id);
    if (window.isManaged) {
        window.isManaged = false;
        setWMState(window.id, false);
        publishClientList();
    }
    if (m_focusedWindow == window.id) {
        m_focusedWindow.reset();
        replace(m_connection.setup().root, XAtom::netActiveWindow, XAtom::window, {0});
    }
    changed();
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

void X11WindowManager::setWMState(uint32_t window, bool normal)
{
    // NormalState or WithdrawnState, no icon window; a host being minimised is
    // not the client's business, so IconicState is never written.
    replace(window, XAtom::wmState, XAtom::wmState, {normal ? 1u : 0u, 0});
}

void X11WindowManager::publishFrameExtents(const X11Window& window)
{
    const uint32_t top = window.properties.wantsDecorations
                             ? uint32_t(std::max(x11Round(m_titleBarHeight * m_desktop.scale), 0))
                             : 0;
    replace(window.id, XAtom::netFrameExtents, XAtom::cardinal, {0, 0, top, 0});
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
    if (g.x >= m_desktop.pixelWidth() || g.y >= m_desktop.pixelHeight())
        return false;
    return int64_t(g.x) + g.width >= 1 && int64_t(g.y) + g.height >= 1;
}

QRectF X11WindowManager::initialContentRect(const X11Window& window)
{
    const double s = m_desktop.scale > 0 ? m_desktop.scale : 1;
    const double w = window.geometry.width / s;
    const double h = window.geometry.height / s;
    // In y-up points a rectangle's y is its bottom edge.
    if (window.hostContentRect) {
        const QRectF& r = *window.hostContentRect;
        return QRectF(r.x(), r.y() + r.height() - h, w, h);
    }
    QRectF visible = m_desktop.frame;
    if (!m_screens.isEmpty())
        visible = X11ScreenSpace::forScreens(m_screens).toGlobal(m_screens.first().availableGeometry);
    const double titleBar = window.properties.wantsDecorations ? m_titleBarHeight : 0;

    const X11SizeHints& hints = window.properties.sizeHints;
    const std::shared_ptr<X11Window> parent = window.properties.transientFor
                                                  ? m_windows.value(*window.properties.transientFor)
                                                  : nullptr;
    double left = 0;
    double bottom = 0;
    if ((hints.userPosition || hints.programPosition) && (window.geometry.x != 0 || window.geometry.y != 0)) {
        const QRectF own = contentRect(window.geometry);
        left = own.x();
        bottom = own.y();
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
    // Keep a grip on screen: the left edge at most 120 points from the right, the
    // title bar below the top, and some of the window above the bottom.
    const double minX = visible.x();
    const double maxX = visible.x() + visible.width();
    const double minY = visible.y();
    const double maxY = visible.y() + visible.height();
    left = std::min(std::max(minX, maxX - std::min(w, 120.0)), std::max(left, minX));
    const double top = std::max(std::min(maxY - titleBar, bottom + h), minY + std::min(h, 80.0));
    bottom = top - h;
    if (!window.properties.transientFor)
        m_cascadePoint = QPointF(left + 26, top - 26);
    return QRectF(left, bottom, w, h);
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
