/*
 * Turns XKB notifications arriving on a private xcb connection into `layoutChanged` and
 * `capsLockChanged` signals. The constructor connects, sets up XKB, selects the notifications,
 * reads the current locked modifiers, and only then creates the socket notifier. A failure at any
 * step calls `stopWatching`, which leaves the object silent with `isWatching` false. `readEvents`
 * drains the queue on each wakeup. `stopWatching` is reached from the constructor, the destructor
 * or a broken connection.
 */
#include "OVPlatform/Keyboard/DesktopKeyboardWatcher.h"

#include <QPointer>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <cstdlib>
#include <xcb/xcb.h>
// xcb's XKB header names a field "explicit", a C++ keyword.
#define explicit explicit_field
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

DesktopKeyboardWatcher::DesktopKeyboardWatcher(const QString& display, QObject* parent) : QObject(parent)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const bool x11Desktop = !env.value(QStringLiteral("DISPLAY")).isEmpty()
                            && env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    // Without a named display, only an X11 session without Wayland is watched. Otherwise no
    // connection is made.
    if (display.isEmpty() && !x11Desktop)
        return;
    const QByteArray name = display.toLocal8Bit();
    m_connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), nullptr);
    if (!m_connection || xcb_connection_has_error(m_connection)) {
        stopWatching();
        return;
    }
    // The extension's first event code is kept because every XKB notification arrives with that
    // single response type, and `xkbType` tells the kinds apart.
    if (!xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &m_xkbEventBase,
                                     nullptr)) {
        stopWatching();
        return;
    }
    // The group lock (the layout in use), the locked modifiers (Caps Lock), a new
    // keyboard and a changed keymap.
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY
                            | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP
                              | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS
                              | XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // These masks limit state notifications to changes of the group lock and the modifier lock.
    // Other state changes, such as held modifiers, are not sent.
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = XCB_XKB_STATE_PART_GROUP_LOCK | XCB_XKB_STATE_PART_MODIFIER_LOCK;
    details.stateDetails = XCB_XKB_STATE_PART_GROUP_LOCK | XCB_XKB_STATE_PART_MODIFIER_LOCK;
    // A checked request reports a refused selection here, rather than as a stray error event
    // later.
    xcb_generic_error_t* error = xcb_request_check(
        m_connection, xcb_xkb_select_events_aux_checked(m_connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, mapParts,
                                                        mapParts, &details));
    if (error) {
        std::free(error);
        stopWatching();
        return;
    }
    // Where Caps Lock stands now; the notifications tell every change from here.
    xcb_xkb_get_state_reply_t* state = xcb_xkb_get_state_reply(
        m_connection, xcb_xkb_get_state(m_connection, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    if (!state) {
        stopWatching();
        return;
    }
    m_capsLocked = (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
    std::free(state);
    // The notifier is made last, so `isWatching` becomes true only after the selection and the
    // first state read have succeeded.
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DesktopKeyboardWatcher::readEvents);
}

DesktopKeyboardWatcher::~DesktopKeyboardWatcher()
{
    stopWatching();
}

// Both members are nulled, so repeated calls are harmless.
void DesktopKeyboardWatcher::stopWatching()
{
    if (m_notifier) {
        // This may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        // It is disabled above so that no further activation can reach `readEvents` on a closed
        // connection before the deferred delete.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
}

// One socket wakeup may bring several events, so all queued events are drained. Each signal is
// emitted at most once per call: the Caps Lock signal only when the value finally differs from the
// value at entry.
void DesktopKeyboardWatcher::readEvents()
{
    bool changed = false;
    const bool wasLocked = m_capsLocked;
    // The 0x7F mask drops the bit X sets on events sent by another client.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // Only the notifications selected above arrive.
        if ((event->response_type & 0x7F) != m_xkbEventBase) {
            std::free(event);
            continue;
        }
        // All XKB notifications share the header fields up to `xkbType`, so reading the event as a
        // state notify is only for checking its kind.
        const auto* state = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        if (state->xkbType != XCB_XKB_STATE_NOTIFY) {
            changed = true;  // a new keyboard or keymap
        } else {
            // Caps Lock follows the last modifier-lock change in the batch.
            changed = changed || (state->changed & XCB_XKB_STATE_PART_GROUP_LOCK);
            if (state->changed & XCB_XKB_STATE_PART_MODIFIER_LOCK)
                m_capsLocked = (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // The desktop's X server went away: nothing more will change.
        stopWatching();
    }
    // A slot connected to `capsLockChanged` may delete this watcher. The guard then stops
    // `layoutChanged` from being emitted on a dead object.
    const QPointer<DesktopKeyboardWatcher> self(this);
    if (m_capsLocked != wasLocked)
        emit capsLockChanged(m_capsLocked);
    if (self && changed)
        emit layoutChanged();
}
