#pragma once

// The keyboard bridge between the host desktop and the embedded X server.
//
// It uploads an X core keymap built from the user's layouts (group 1 the Latin
// layout, group 2 the current one when it is not Latin), locks the XKB group
// that matches the current layout, sets the modifier map, and turns host key
// events into XTEST key presses and releases, remembering which keys it holds
// so that none stays stuck.
//
// The Super key stands for the shortcut modifier. With shortcut translation on,
// Super is held back while it may be part of a shortcut and reaches X only when
// used on its own (as a tap) or together with a click or a plain key.
//
// Characters the core keymap cannot place on their keys reach X through spare
// keycodes (X keycodes no key of the table uses), each bound to one keysym on
// its single level: the third and fourth levels (AltGr) of the Latin layout are
// bound at upload, and what the desktop composes (dead keys, compose sequences,
// AltGr characters of other layouts) is bound on the remaining spare keycodes,
// in turn, when it is typed. The right Alt key is uploaded as AltGr
// (ISO_Level3_Shift, in Mod5) when the desktop's layout has it there.
//
// Key events pass the owner's gate (setGate): while it is shut they wait, in
// order, and go out with sendWaitingKeys(); presses beyond the bound are
// dropped, releases never, so no key stays down in X (releaseAll() lets every
// held key go at once).
//
// Keys are named by the layout tables' key codes (X11Keycode). Main thread
// only; the connection must outlive the keyboard.

#include "OVX11/Input/X11KeyboardLayout.h"
#include "OVX11/Input/X11Keycode.h"
#include "OVX11/Wire/XExtensions.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class DesktopKeyboardWatcher;
class XConnection;

// The layouts to upload: the Latin one for shortcuts and the one in use now,
// and whether the desktop's Caps Lock key turns Caps Lock on (it may switch the
// layout instead).
struct X11KeyboardLayouts {
    X11KeyboardLayout asciiCapable;
    std::optional<X11KeyboardLayout> current;
    bool capsKeyLocks = true;
};

class X11Keyboard {
public:
    using LayoutSource = std::function<std::optional<X11KeyboardLayouts>()>;
    // The most key presses that wait; presses beyond are dropped.
    static constexpr qsizetype maxWaitingKeyEvents = 1024;

    // Modifier flags of syncModifiers().
    static constexpr uint32_t shiftFlag = 0x20000;
    static constexpr uint32_t controlFlag = 0x40000;
    static constexpr uint32_t optionFlag = 0x80000;
    static constexpr uint32_t commandFlag = 0x100000;

    // Keycodes of the modifier keys on the embedded server.
    static constexpr uint8_t shiftL = 50, shiftR = 62, capsLock = 66, controlL = 37, controlR = 105, altL = 64,
                             altR = 108, superL = 133, superR = 134;

    // Without a source, the layouts of the desktop (or of the X display
    // `desktopDisplay` names), whose switches install() then follows; with one,
    // the owner calls uploadLayout() when its layouts change.
    X11Keyboard(XConnection& connection, XExtensions ext, LayoutSource source = {}, QString desktopDisplay = {});
    ~X11Keyboard();

    // The desktop's layouts now (DesktopKeyboardLayouts).
    static std::optional<X11KeyboardLayouts> desktopLayouts(const QString& display = {});

    // Asked before every key event whether keys may go now; without a gate
    // every key goes out at once.
    void setGate(std::function<bool()> open) { m_gate = std::move(open); }
    // Sends the key events that waited, in order, once the gate is open.
    void sendWaitingKeys();
    qsizetype waitingKeyEvents() const { return m_waiting.size(); }

    // Uploads the layout, sets the modifier map and starts following the
    // desktop's layout switches.
    QCoro::Task<void> install();
    // Uploads the keymap when the layouts changed and locks the matching group.
    // The owner calls it whenever the desktop's layout changes.
    void uploadLayout();

    // A modifier key went down or up. The Caps Lock key does nothing here while
    // the desktop tells its Caps Lock state (an X11 desktop): the X side's Caps
    // Lock follows that state, whatever key changed it, and never a key the
    // desktop binds to something else (a layout switch). Without it, a press
    // toggles the X side's Caps Lock when the layouts say the key locks Caps.
    void modifierChanged(uint16_t key, bool down);
    // The keys that go to modifierChanged() rather than keyDown()/keyUp(): the
    // modifiers, Caps Lock and Function.
    static bool changesModifiers(uint16_t key)
    {
        return X11Keycode::isModifier(key) || key == X11Keycode::CapsLock || key == X11Keycode::Function;
    }
    // `commandHeld`: the shortcut modifier was down with the key. `text`: what
    // the desktop made of the key press; a character the key does not type on
    // the X keymap (an AltGr character, say) is typed as that character, so X
    // programs get what the user sees on the desktop. `capsLocked`: the desktop's
    // Caps Lock as the key event found it (an X11 desktop's key events carry it);
    // the X side's follows it before the key goes, since the desktop's own word of
    // a change may come after the key typed behind it.
    void keyDown(uint16_t key, bool isAutoRepeat, bool commandHeld, QStringView text = {},
                 std::optional<bool> capsLocked = std::nullopt);
    void keyUp(uint16_t key);
    // Text the desktop composed (a dead key and the key after it, a compose
    // sequence, an input method's result): each character through the key that
    // types it on the X keymap's spare keycodes, bound now when none does.
    void typeComposed(QStringView text);
    // The fewest spare keycodes kept for composed characters, which rotate
    // through them. A keycode is bound anew only after all others were: an X
    // client reads the keymap when it gets to the key event, so a binding
    // replaced before that would type the newer character.
    static constexpr int minReserveKeycodes = 32;
    // The most characters one piece of composed text types; the rest is dropped
    // rather than holding up the GUI thread with key events.
    static constexpr qsizetype maxComposedCharacters = 4096;
    // Sends a held-back Super now: before a click made with it held.
    void pressPendingSuper();
    // The held Super took part in a shortcut of the application.
    void markCommandUsed();

    bool translatesCommandShortcuts() const { return m_translatesCommandShortcuts; }
    void setTranslatesCommandShortcuts(bool on);

    // The Latin keysym a key stands for in shortcuts: nothing with translation
    // off, for a key X never sees, or before the first upload.
    std::optional<uint32_t> shortcutKeysym(uint16_t key) const;
    // The keysym the key types unshifted in the Latin group, whatever the
    // translation switch says; nothing before the first upload.
    std::optional<uint32_t> latinKeysym(uint16_t key) const { return groupOneKeysym(key, false); }
    // Whether the bridge holds the X key down now (a modifier the user holds).
    bool holds(uint8_t keycode) const { return m_pressed.contains(keycode); }
    // The lowest key whose Latin group types the keysym unshifted.
    std::optional<uint16_t> keyTypingLatin(uint32_t keysym) const;

    // Control and/or Shift + the key, without the Super keys the user holds.
    void sendChord(uint16_t key, bool control, bool shift);
    // Brings the held modifiers in line with the host's, when an X window
    // becomes the focus.
    void syncModifiers(uint32_t flags);
    // Releases every key held, when an X window loses the focus.
    void releaseAll();
    // Types the text's characters that the Latin group has; others are skipped.
    void type(QStringView text);
    // One press or release, not remembered as held.
    void set(uint16_t key, bool down);
    void tap(uint16_t key, bool shift);

    // The keymap and the modifier map are the bridge's: a change of either it
    // did not make is undone at once. The keymap of keycodes first .. first +
    // count - 1 changed (MappingNotify): answers whether someone else changed it.
    bool keymapChanged(uint8_t first, uint8_t count);
    // The modifier map changed; `reply` is the server's map now (a
    // GetModifierMapping reply). Answers whether it was not the bridge's.
    bool modifierMapChanged(QByteArrayView reply);
    // Whether the bridge has set its modifier map yet.
    bool holdsModifierMap() const { return m_installed; }
    // After notifications of changes may have been lost: both maps go out again.
    void reassertMappings();

    const QList<uint32_t>& uploadedKeymap() const { return m_uploaded; }
    // The spare keycode that types the keysym now, if one does.
    std::optional<uint8_t> spareKeycode(uint32_t keysym) const;

private:
    void press(uint8_t keycode);
    void release(uint8_t keycode);
    // Every key event goes through fake(), which asks the gate; send() puts
    // it on the wire.
    void fake(bool down, uint8_t keycode);
    void send(bool down, uint8_t keycode);
    void command(uint8_t keycode, bool down);
    // Turns the X side's Caps Lock on or off (a tap of its key) when it is not so.
    void setCapsLock(bool on);
    std::optional<uint32_t> groupOneKeysym(uint16_t key, bool shifted) const;
    bool typesAsText(uint16_t key, QStringView text) const;
    // Puts the layout's AltGr characters on spare keycodes and makes the rest
    // the reserve, unbound.
    void placeSpareCharacters(QList<uint32_t>& keymap, const X11KeyboardLayout& layout);
    void rebuildSpareIndex();
    QByteArray modifierMap() const;
    // Every keymap change the bridge makes goes through sendKeymap(), which
    // remembers it until the server's notification of it comes back.
    void sendKeymap(uint8_t first, const QList<uint32_t>& keysyms);
    void sendModifierMap();
    bool rightAltIsLevel3() const;

    XConnection& m_connection;
    XExtensions m_ext;
    LayoutSource m_source;
    std::optional<QString> m_desktopDisplay;  // set: follow that desktop's switches
    std::unique_ptr<DesktopKeyboardWatcher> m_watcher;
    std::function<bool()> m_gate;
    struct KeyEvent {
        bool down = false;
        uint8_t keycode = 0;
    };
    QList<KeyEvent> m_waiting;
    QSet<uint8_t> m_pressed;
    struct KeymapChange {
        uint8_t first = 0, count = 0;
        bool operator==(const KeymapChange&) const = default;
    };
    QList<KeymapChange> m_ownKeymapChanges;  // sent, not yet notified, oldest first
    QList<uint32_t> m_uploaded;
    bool m_translatesCommandShortcuts = true;
    std::optional<uint8_t> m_pendingSuper;
    bool m_commandUsed = false;
    uint8_t m_lockedGroup = 0;
    bool m_installed = false;
    bool m_modifierLevel3 = false;  // the modifier map sent puts the right Alt in Mod5
    bool m_capsKeyLocks = true;     // the layouts' Caps Lock key turns Caps Lock on
    bool m_capsLock = false;        // the X side's Caps Lock, as the bridge set it
    // Spare keycodes, highest first: the layout's AltGr characters, then the
    // reserve with what each reserve keycode is bound to now.
    QList<uint8_t> m_spares;
    QList<uint8_t> m_reserve;
    QList<uint32_t> m_reserved;
    qsizetype m_nextReserve = 0;
    QHash<uint32_t, uint8_t> m_spareFor;  // keysym -> spare keycode typing it
};
