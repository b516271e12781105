// What the user's keys depend on, held by the manager against other clients:
// the X input focus and the keymap. Any client may call SetInputFocus on its own
// window at any time, and keys injected then would reach it instead of the
// window the user chose; any client may change the keymap or the modifier map,
// and with it what the user types into every X program.

#include "OVL10n/L10n.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XWire.h"

#include <QPointer>

namespace {

constexpr uint8_t revertToPointerRoot = 1;

}  // namespace

bool X11WindowManager::sameClient(uint32_t a, uint32_t b) const
{
    const uint32_t mask = m_connection.setup().resourceIDMask;
    return (a & ~mask) == (b & ~mask);
}

bool X11WindowManager::keysMayGo() const
{
    // While a host is the active window, the user's keys are for its window
    // alone: they wait until the X focus is there (a window brought back from
    // the task bar is mapped again only after its host is active), and never go
    // to wherever the X side left the focus meanwhile, nor under the pointer.
    if (m_keyboardWindow && m_focusedWindow != m_keyboardWindow)
        return false;
    // Without a window of the user's the X side decides where keys go: none of
    // the user's reach X then, only those the application itself sends.
    if (!m_focusedWindow)
        return true;
    // A change the reader already has may have taken the focus away: keys wait
    // until the manager has looked.
    return m_focusHeld && !m_connection.events()->isFocusChangeQueued();
}

void X11WindowManager::putFocusOn(const X11Window& window)
{
    m_connection.setInputFocus(window.id, revertToPointerRoot);
    m_focusHeld = true;
}

void X11WindowManager::keyboardFocused(X11Window& window)
{
    if (window.overrideRedirect)
        return;
    m_keyboardWindow = window.id;
    // Not mapped yet (restored from the task bar, its map under way): the focus
    // follows when it is shown, and keys wait until then.
    if (!window.isMapped)
        return;
    if (m_focusedWindow != window.id) {
        m_focusedWindow = window.id;
        replace(m_connection.setup().root, XAtom::netActiveWindow, XAtom::window, {window.id});
    }
    putFocusOn(window);
    m_keyboard->sendWaitingKeys();
}

QCoro::Task<void> X11WindowManager::holdFocus()
{
    // Changes come in pairs (out of one window, into another) and in bursts: the
    // last one queued looks for all of them.
    if (!m_focusedWindow || m_connection.events()->isFocusChangeQueued())
        co_return;
    m_focusHeld = false;
    const QPointer<X11WindowManager> self(this);
    uint32_t focus = 0;
    try {
        focus = co_await m_connection.inputFocus();
    } catch (const std::exception&) {
        co_return;  // the connection ended
    }
    if (!self || !m_focusedWindow || m_connection.events()->isFocusChangeQueued())
        co_return;
    // The focused window's client may move the focus among its own windows.
    // Anywhere else (another client's window, the root, PointerRoot, None), it
    // goes back at once.
    if (sameClient(focus, *m_focusedWindow) && focus > 1) {
        m_focusHeld = true;
    } else {
        const auto window = m_windows.value(*m_focusedWindow);
        if (!window || !window->isMapped)
            co_return;
        putFocusOn(*window);
    }
    m_keyboard->sendWaitingKeys();
}

QCoro::Task<void> X11WindowManager::mappingChanged(XEvents::MappingNotify change)
{
    constexpr uint8_t modifierMap = 0;
    constexpr uint8_t keymap = 1;
    bool undone = false;
    if (change.request == keymap) {
        undone = m_keyboard->keymapChanged(change.firstKeycode, change.count);
    } else if (change.request == modifierMap && m_keyboard->holdsModifierMap()) {
        const QPointer<X11WindowManager> self(this);
        XRequest getModifierMapping(119, 0);
        QByteArray reply;
        try {
            XReply pending = m_connection.reply(getModifierMapping.finish());
            reply = co_await pending;
        } catch (const std::exception&) {
            co_return;  // the connection ended
        }
        if (!self)
            co_return;
        undone = m_keyboard->modifierMapChanged(reply);
    }
    if (undone && !m_toldOfMappingChange) {
        // The protocol does not say who changed it; the user hears of it once.
        m_toldOfMappingChange = true;
        emit notice(shareWording(LLater(QStringLiteral(
            "An X11 program tried to change what the keys type in X11 windows. The change was undone."))));
    }
}
