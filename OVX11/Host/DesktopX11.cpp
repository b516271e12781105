/*
 * Asks the desktop's X server questions through Qt's own xcb connection: interning atoms, reading
 * the top-level stacking order and locating the pointer. Each call sends a request and blocks on
 * its reply, and each reply is released with free() as xcb requires; a missing reply gives None,
 * an empty list or no point.
 */
#include "OVX11/Host/DesktopX11.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace DesktopX11 {

xcb_connection_t* connection()
{
    // qGuiApp is null before the QGuiApplication exists, and the X11 native interface is null on
    // any other platform.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

uint32_t atom(xcb_connection_t* connection, const char* name)
{
    // only_if_exists is 0, so the server creates the atom when it has none by that name.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

QList<uint32_t> stackingOrder(xcb_connection_t* connection, uint32_t wanted)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return {};
    // Interned once per desktop connection: asked whenever a panel is placed.
    static xcb_connection_t* internedOn = nullptr;
    static xcb_atom_t stacking = XCB_ATOM_NONE;
    if (internedOn != connection) {
        internedOn = connection;
        stacking = atom(connection, "_NET_CLIENT_LIST_STACKING");
    }
    QList<uint32_t> order;
    if (stacking != XCB_ATOM_NONE) {
        // A list of a manager that has ended may stay behind on the root: it
        // counts only when it names the window asked about.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, screen->root, stacking, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
        if (reply && reply->format == 32) {
            const auto* ids = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            // The value length is in bytes, so dividing by 4 gives the number of window IDs.
            order = QList<uint32_t>(ids, ids + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        if (order.contains(wanted))
            return order;
    }
    // The root's children come bottom first as well, so the fallback keeps the same order.
    order.clear();
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        order = QList<uint32_t>(children, children + xcb_query_tree_children_length(tree));
    }
    std::free(tree);
    // An empty list tells the caller that neither source knows the window.
    return order.contains(wanted) ? order : QList<uint32_t>();
}

std::optional<QPoint> pointerIn(xcb_connection_t* connection, uint32_t window)
{
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, window),
                                                               nullptr);
    std::optional<QPoint> at;
    // With same_screen false the coordinates are not relative to the window, so no point is given.
    if (reply && reply->same_screen)
        at = QPoint(reply->win_x, reply->win_y);
    std::free(reply);
    return at;
}

}  // namespace DesktopX11
