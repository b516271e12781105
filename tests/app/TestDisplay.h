#pragma once

// The harness's display as the application's tests see it over a raw X
// connection of their own.

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QPoint>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

// The harness's display (or another) as the test sees it: who has the keyboard, which window
// belongs to a process, and a window of the test's own to take the keyboard away.
class TestDisplay {
public:
    explicit TestDisplay(const QString& display = TestHarness::display())
        : m_connection(xcb_connect(qPrintable(display), nullptr))
    {
        if (!xcb_connection_has_error(m_connection))
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~TestDisplay() { xcb_disconnect(m_connection); }
    bool isOpen() const { return m_root != XCB_WINDOW_NONE; }

    xcb_window_t focus() const
    {
        auto* reply = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t window = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return window;
    }

    bool isViewable(xcb_window_t window) const
    {
        auto* reply = xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window),
                                                      nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    // The shown top-level window whose _NET_WM_PID is `pid`.
    xcb_window_t windowOf(qint64 pid) const
    {
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        xcb_window_t found = XCB_WINDOW_NONE;
        const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
            auto* property = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                nullptr);
            if (property && xcb_get_property_value_length(property) == 4
                && *static_cast<const uint32_t*>(xcb_get_property_value(property)) == uint32_t(pid)
                && isViewable(children[i]))
                found = children[i];
            std::free(property);
        }
        std::free(tree);
        return found;
    }

    // Under a window manager: the managed client window whose _NET_WM_PID is `pid`.
    xcb_window_t clientOf(qint64 pid) const
    {
        const std::vector<uint32_t> clients = cardinals(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
        for (const uint32_t client : clients) {
            const std::vector<uint32_t> owner = cardinals(client, "_NET_WM_PID", XCB_ATOM_CARDINAL);
            if (owner.size() == 1 && owner[0] == uint32_t(pid))
                return client;
        }
        return XCB_WINDOW_NONE;
    }

    xcb_window_t activeWindow() const
    {
        const std::vector<uint32_t> active = cardinals(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return active.empty() ? xcb_window_t(XCB_WINDOW_NONE) : active[0];
    }

    // The virtual desktop a window is on, and the one the user sees (the root's).
    std::optional<uint32_t> desktop(xcb_window_t window) const
    {
        const char* name = window == m_root ? "_NET_CURRENT_DESKTOP" : "_NET_WM_DESKTOP";
        const std::vector<uint32_t> value = cardinals(window, name, XCB_ATOM_CARDINAL);
        return value.size() == 1 ? std::optional<uint32_t>(value[0]) : std::nullopt;
    }
    xcb_window_t root() const { return m_root; }

    // Where the outer corner of a managed window's frame is on the screen: its
    // client area's place less the frame extents its manager announced. None
    // until the manager has announced them.
    std::optional<QPoint> frameCorner(xcb_window_t client) const
    {
        const std::vector<uint32_t> extents = cardinals(client, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
        auto* place = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, client, m_root, 0, 0), nullptr);
        std::optional<QPoint> corner;
        if (place && extents.size() == 4)
            corner = QPoint(place->dst_x - int(extents[0]), place->dst_y - int(extents[2]));
        std::free(place);
        return corner;
    }

    // What a window manager that ended leaves on the root: its check property,
    // naming a window that is gone. Empty `present`: no such mark at all.
    void markRootWithEndedWindowManager(bool present)
    {
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        if (!present) {
            xcb_delete_property(m_connection, m_root, check);
        } else {
            const xcb_window_t gone = xcb_generate_id(m_connection);
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, gone, m_root, 0, 0, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, gone, check, XCB_ATOM_WINDOW, 32, 1, &gone);
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, check, XCB_ATOM_WINDOW, 32, 1, &gone);
            xcb_destroy_window(m_connection, gone);
        }
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));  // a round trip
    }

    // Maps a small window of the test's own and gives it the keyboard.
    xcb_window_t takeFocus()
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 20, 20, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        if (!waitUntil([&] { return isViewable(window); }))
            return XCB_WINDOW_NONE;
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        return window;
    }

private:
    std::vector<uint32_t> cardinals(xcb_window_t window, const char* name, xcb_atom_t type) const
    {
        auto* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, atom(name), type, 0, 1024), nullptr);
        std::vector<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    xcb_atom_t atom(const char* name) const
    {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};
