// Taking over the display, one step after the other: the root's children and
// contents redirected (or the failure reported with the display left as found),
// the helper window and the EWMH root properties, the desktop geometry, the X
// settings, the root cursor and the clipboard, the keyboard bridge's keymap, and
// the windows that exist already.

#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11Settings.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <QPointer>
#include <QSet>

#include <atomic>

namespace {

constexpr uint8_t badAccess = 10;

}  // namespace

QCoro::Task<void> X11WindowManager::start()
{
    QPointer<X11WindowManager> self(this);
    co_await takeOverRoot();
    if (!self)
        co_return;
    createHelperWindow();
    publishRootProperties();
    publishDesktopGeometry();
    publishSettings();
    setRootCursor();
    m_clipboard->start();

    // The keymap is in place before any window can take the focus, so the first
    // key a user types already means what the desktop's layout says.
    QCoro::Task<void> installing = m_keyboard->install();
    co_await std::move(installing);
    if (!self)
        co_return;
    co_await adoptExistingWindows();
}

QCoro::Task<void> X11WindowManager::takeOverRoot()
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
    // The manager may be gone once a round trip returns: from here on only the
    // connection, which outlives it, is used.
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
    if (!refusals->redirect && !refusals->composite)
        co_return;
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

void X11WindowManager::createHelperWindow()
{
    const uint32_t root = m_connection.setup().root;
    m_helperWindow = m_connection.createHelperWindow(root, propertyChangeMask);
    m_connection.changeProperty(m_helperWindow, atom(XAtom::netWMName), atom(XAtom::utf8String), 8,
                                QByteArray("Orvalis"));
    replace(m_helperWindow, XAtom::netSupportingWMCheck, XAtom::window, {m_helperWindow});
    replace(root, XAtom::netSupportingWMCheck, XAtom::window, {m_helperWindow});
}

void X11WindowManager::publishRootProperties()
{
    const uint32_t root = m_connection.setup().root;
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

void X11WindowManager::setRootCursor()
{
    // The root's own cursor, named so cursor reports can tell it apart.
    const uint32_t root = m_connection.setup().root;
    const uint32_t cursor = m_connection.createFontCursor(68);
    m_connection.xfixesSetCursorName(m_ext, cursor, QStringLiteral("left_ptr"));
    m_connection.changeWindowCursor(root, cursor);
    m_connection.xfixesSelectCursorInput(m_ext, root, 1);
}

QCoro::Task<void> X11WindowManager::adoptExistingWindows()
{
    // Bottom first, as the server lists them.
    QPointer<X11WindowManager> self(this);
    XConnection& connection = m_connection;
    QList<uint32_t> children;
    try {
        children = co_await connection.queryTree(connection.setup().root);
    } catch (const std::exception&) {
        children.clear();
    }
    if (!self)
        co_return;
    co_await adopt(std::move(children));
}

QCoro::Task<void> X11WindowManager::adopt(QList<uint32_t> children)
{
    QPointer<X11WindowManager> self(this);
    XConnection& connection = m_connection;
    for (uint32_t child : std::as_const(children)) {
        if (isOwnWindow(child) || m_windows.contains(child) || connection.events()->isDestroyQueued(child))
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
        if (m_windows.contains(child))
            continue;  // its CreateNotify came meanwhile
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

QCoro::Task<void> X11WindowManager::resynchronise()
{
    QPointer<X11WindowManager> self(this);
    XConnection& connection = m_connection;
    QList<uint32_t> children;
    try {
        children = co_await connection.queryTree(connection.setup().root);
    } catch (const std::exception&) {
        co_return;  // the connection is going
    }
    if (!self)
        co_return;
    co_await forgetAllBut(QSet<uint32_t>(children.cbegin(), children.cend()));
    if (!self)
        co_return;
    // Shown windows whose UnmapNotify was lost.
    for (uint32_t id : QList<uint32_t>(m_stack)) {
        const std::shared_ptr<X11Window> window = m_windows.value(id);
        if (!window || !window->isMapped)
            continue;
        XWindowAttributes attributes;
        try {
            attributes = co_await connection.windowAttributes(id);
        } catch (const std::exception&) {
            continue;  // gone: its DestroyNotify or the next round forgets it
        }
        if (!self)
            co_return;
        if (isCurrent(window) && !attributes.isViewable)
            unmapped(*window);
    }
    co_await adopt(std::move(children));
}
