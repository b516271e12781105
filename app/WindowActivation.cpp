#include "app/WindowActivation.h"

#include "OVX11/Host/DesktopX11.h"

#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// A property of `window` holding one 32-bit value of `type` (a WINDOW, a
// CARDINAL), if it holds one.
std::optional<uint32_t> value32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom, xcb_atom_t type)
{
    // The window may be gone: its error is taken here rather than reported to the
    // toolkit as a fault of its own.
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom, type, 0, 1), &error);
    std::free(error);
    std::optional<uint32_t> value;
    if (reply && xcb_get_property_value_length(reply) == 4)
        value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

// A window manager that follows the desktop conventions names its check window
// on the root, and the check window names itself. A manager that ended leaves
// the root's mark behind: only the check window's own mark tells that one runs,
// and requests sent to a manager that is gone bring nothing up.
bool hasWindowManager(xcb_connection_t* connection, xcb_window_t root)
{
    const xcb_atom_t check = DesktopX11::atom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    const std::optional<xcb_window_t> named = value32(connection, root, check, XCB_ATOM_WINDOW);
    return named && value32(connection, *named, check, XCB_ATOM_WINDOW) == named;
}

// A CARDINAL property of `window`, such as the desktop a window is on.
std::optional<uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window, const char* name)
{
    const xcb_atom_t atom = DesktopX11::atom(connection, name);
    if (atom == XCB_ATOM_NONE)
        return std::nullopt;
    return value32(connection, window, atom, XCB_ATOM_CARDINAL);
}

// A request to the window manager on the root, as a pager sends it: the user
// asked for this.
void askWindowManager(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, const char* request,
                      uint32_t first, uint32_t second)
{
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = DesktopX11::atom(connection, request);
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

constexpr uint32_t kFromPager = 2;
constexpr uint32_t kOnAllDesktops = 0xFFFFFFFF;

void activateOnX11(QWidget* window)
{
    xcb_connection_t* connection = DesktopX11::connection();
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr);
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    std::free(tree);

    if (hasWindowManager(connection, root)) {
        // A window left on another virtual desktop comes to the one the user
        // launched from: managers may refuse to activate a window elsewhere, and
        // the launch would end with nothing shown.
        const std::optional<uint32_t> current = cardinal(connection, root, "_NET_CURRENT_DESKTOP");
        const std::optional<uint32_t> own = cardinal(connection, id, "_NET_WM_DESKTOP");
        if (current && own && *own != *current && *own != kOnAllDesktops)
            askWindowManager(connection, root, id, "_NET_WM_DESKTOP", *current, kFromPager);
        askWindowManager(connection, root, id, "_NET_ACTIVE_WINDOW", kFromPager, XCB_CURRENT_TIME);
    } else {
        // Qt sets the focus with the time of the last event it saw, which the
        // server ignores once the focus moved later than that. Only a mapped
        // window can take it.
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, id), nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
        std::free(attributes);
    }
    xcb_flush(connection);
}

}  // namespace

namespace WindowActivation {

void bringToFront(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    activateOnX11(window);
}

}  // namespace WindowActivation
