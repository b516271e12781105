#include "OVX11/Input/X11Keyboard.h"

#include "OVPlatform/Keyboard/DesktopKeyboardLayouts.h"
#include "OVPlatform/Keyboard/DesktopKeyboardWatcher.h"
#include "OVX11/Input/X11Keycode.h"
#include "OVX11/Input/X11Keysym.h"
#include "OVX11/Wire/XConnection.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

constexpr uint8_t keyPress = 2;
constexpr uint8_t keyRelease = 3;

}  // namespace

X11Keyboard::X11Keyboard(XConnection& connection, XExtensions ext, LayoutSource source, QString desktopDisplay)
    : m_connection(connection), m_ext(ext), m_source(std::move(source))
{
    if (!m_source) {
        m_source = [desktopDisplay] { return desktopLayouts(desktopDisplay); };
        m_desktopDisplay = desktopDisplay;
    }
    // X keycodes no key of the table sends, highest first.
    for (int keycode = 255; keycode >= 8; --keycode) {
        if (!X11Keycode::keyForXKeycode(uint8_t(keycode)))
            m_spares.append(uint8_t(keycode));
    }
}

X11Keyboard::~X11Keyboard() = default;

std::optional<X11KeyboardLayouts> X11Keyboard::desktopLayouts(const QString& display)
{
    const std::optional<DesktopKeyboardLayouts> desktop = DesktopKeyboardLayouts::read(display);
    if (!desktop)
        return std::nullopt;
    X11KeyboardLayouts layouts;
    layouts.asciiCapable = X11KeyboardLayout::fromXkb(desktop->keymap.get(), desktop->asciiCapable);
    layouts.current = X11KeyboardLayout::fromXkb(desktop->keymap.get(), desktop->current);
    layouts.capsKeyLocks = desktop->capsKeyLocks();
    return layouts;
}

QCoro::Task<void> X11Keyboard::install()
{
    m_connection.xkbSelectMapChanges(m_ext);
    uploadLayout();
    if (m_desktopDisplay && !m_watcher) {
        m_watcher = std::make_unique<DesktopKeyboardWatcher>(*m_desktopDisplay);
        QObject::connect(m_watcher.get(), &DesktopKeyboardWatcher::layoutChanged, m_watcher.get(),
                         [this] { uploadLayout(); });
        QObject::connect(m_watcher.get(), &DesktopKeyboardWatcher::capsLockChanged, m_watcher.get(),
                         [this](bool locked) { setCapsLock(locked); });
        if (const std::optional<bool> locked = m_watcher->capsLocked())
            setCapsLock(*locked);
    }
    m_modifierLevel3 = rightAltIsLevel3();
    m_installed = true;
    try {
        QCoro::Task<bool> mapping = m_connection.setModifierMapping(2, modifierMap());
        co_await std::move(mapping);
    } catch (...) {
        // A refused modifier map leaves the server's own; keys still work.
    }
}

bool X11Keyboard::rightAltIsLevel3() const
{
    const qsizetype at = 4 * qsizetype(altR - 8);
    return at < m_uploaded.size() && m_uploaded[at] == X11KeyboardLayout::isoLevel3Shift;
}

QByteArray X11Keyboard::modifierMap() const
{
    // Two keycodes per modifier: Shift, Lock, Control, Mod1 (Alt), Mod2, Mod3,
    // Mod4 (Super), Mod5 (AltGr, when the right Alt key is one).
    const bool level3 = rightAltIsLevel3();
    const uint8_t map[16] = {shiftL,
                             shiftR,
                             capsLock,
                             0,
                             controlL,
                             controlR,
                             altL,
                             uint8_t(level3 ? 0 : altR),
                             0,
                             0,
                             0,
                             0,
                             superL,
                             superR,
                             uint8_t(level3 ? altR : 0),
                             0};
    return QByteArray(reinterpret_cast<const char*>(map), sizeof map);
}

void X11Keyboard::uploadLayout()
{
    const std::optional<X11KeyboardLayouts> layouts = m_source();
    if (!layouts)
        return;  // the previous keymap stays
    std::optional<X11KeyboardLayout> secondary;
    if (layouts->current && *layouts->current != layouts->asciiCapable && layouts->current->isNonLatin())
        secondary = layouts->current;
    m_capsKeyLocks = layouts->capsKeyLocks;
    QList<uint32_t> keymap = X11KeyboardLayout::keymap(layouts->asciiCapable, secondary);
    const QList<uint8_t> reserve = m_reserve;
    const QList<uint32_t> reserved = m_reserved;
    const qsizetype nextReserve = m_nextReserve;
    placeSpareCharacters(keymap, layouts->asciiCapable);
    if (m_reserve == reserve) {
        // Characters typed through the reserve keep their keycodes, and the next one
        // takes the next slot: an X client reads the keymap when it gets to a key
        // press, which may be after this upload, and a keycode bound anew (or
        // emptied) by then would type another character, or none.
        for (qsizetype slot = 0; slot < reserve.size(); ++slot)
            if (reserved[slot] != 0)
                keymap[4 * qsizetype(reserve[slot] - 8)] = reserved[slot];
        m_reserved = reserved;
        m_nextReserve = nextReserve;
    }

    // Back on the Latin layout only the group changes: the second group
    // uploaded before stays, so switching back and forth sends no keymap.
    if (!secondary && m_uploaded.size() == keymap.size()) {
        bool sameGroupOne = true;
        for (qsizetype i = 0; i < keymap.size() && sameGroupOne; i += 4)
            sameGroupOne = keymap[i] == m_uploaded[i] && keymap[i + 1] == m_uploaded[i + 1];
        if (sameGroupOne)
            keymap = m_uploaded;
    }
    if (keymap != m_uploaded) {
        m_uploaded = keymap;
        sendKeymap(8, keymap);
    }
    rebuildSpareIndex();
    m_lockedGroup = secondary ? 1 : 0;
    m_connection.xkbLockGroup(m_ext, m_lockedGroup);
    if (m_installed && rightAltIsLevel3() != m_modifierLevel3) {
        // AltGr came or went with the layout: the right Alt key changes modifier.
        // Nothing waits for the answer; a refusal leaves the old map.
        m_modifierLevel3 = rightAltIsLevel3();
        QCoro::Task<bool> mapping = m_connection.setModifierMapping(2, modifierMap());
        Q_UNUSED(mapping);
    }
}

void X11Keyboard::placeSpareCharacters(QList<uint32_t>& keymap, const X11KeyboardLayout& layout)
{
    // The AltGr characters of the Latin layout, each on a spare keycode of its
    // own; what does not fit is typed through the reserve.
    QSet<uint32_t> placed;
    qsizetype next = 0;
    const qsizetype limit = std::max<qsizetype>(0, m_spares.size() - minReserveKeycodes);
    for (uint16_t key = 0; key < X11Keycode::keyCount && next < limit; ++key) {
        for (uint32_t keysym : {layout.level3[key], layout.level4[key]}) {
            if (keysym == 0 || placed.contains(keysym) || next >= limit)
                continue;
            keymap[4 * qsizetype(m_spares[next++] - 8)] = keysym;
            placed.insert(keysym);
        }
    }
    m_reserve = m_spares.mid(next);
    m_reserved = QList<uint32_t>(m_reserve.size(), 0);
    m_nextReserve = 0;
}

void X11Keyboard::rebuildSpareIndex()
{
    m_spareFor.clear();
    for (uint8_t keycode : std::as_const(m_spares)) {
        const qsizetype at = 4 * qsizetype(keycode - 8);
        if (at < m_uploaded.size() && m_uploaded[at] != 0 && !m_spareFor.contains(m_uploaded[at]))
            m_spareFor.insert(m_uploaded[at], keycode);
    }
}

std::optional<uint8_t> X11Keyboard::spareKeycode(uint32_t keysym) const
{
    const auto it = m_spareFor.constFind(keysym);
    return it == m_spareFor.cend() ? std::nullopt : std::optional<uint8_t>(*it);
}

bool X11Keyboard::typesAsText(uint16_t key, QStringView text) const
{
    // Keys with a fixed keysym (the keypad, Space, Return...) go by position.
    if (m_uploaded.isEmpty() || X11Keysym::special(key))
        return false;
    const QList<uint32_t> scalars = text.toUcs4();
    if (scalars.size() != 1 || scalars[0] < 0x20 || (scalars[0] >= 0x7F && scalars[0] < 0xA0))
        return false;
    // With Control or Alt the program wants the key itself, as in Ctrl+Q.
    if (holds(controlL) || holds(controlR) || holds(altL) || (holds(altR) && !rightAltIsLevel3()))
        return false;
    const uint32_t keysym = X11Keysym::from(char32_t(scalars[0]));
    const std::optional<uint8_t> e = X11Keycode::evdev(key);
    if (keysym == 0 || !e)
        return false;
    const qsizetype at = 4 * qsizetype(*e);
    uint32_t plain = m_uploaded[at + 2 * m_lockedGroup];
    uint32_t shifted = m_uploaded[at + 2 * m_lockedGroup + 1];
    if (plain == 0 && shifted == 0) {  // no second group on this key: X uses the first
        plain = m_uploaded[at];
        shifted = m_uploaded[at + 1];
    }
    return keysym != plain && keysym != shifted;
}

void X11Keyboard::typeComposed(QStringView text)
{
    if (m_uploaded.isEmpty() || m_reserve.isEmpty())
        return;
    for (char32_t scalar : text.left(2 * maxComposedCharacters).toUcs4().mid(0, maxComposedCharacters)) {
        const uint32_t keysym = X11Keysym::from(scalar);
        if (keysym == 0)
            continue;
        std::optional<uint8_t> keycode = spareKeycode(keysym);
        if (!keycode) {
            // The oldest reserve binding gives way. Its key is not held: every
            // character is pressed and released at once.
            const qsizetype slot = m_nextReserve;
            m_nextReserve = (m_nextReserve + 1) % m_reserve.size();
            keycode = m_reserve[slot];
            const uint32_t old = m_reserved[slot];
            if (old != 0 && m_spareFor.value(old) == *keycode)
                m_spareFor.remove(old);
            m_reserved[slot] = keysym;
            m_uploaded[4 * qsizetype(*keycode - 8)] = keysym;
            sendKeymap(*keycode, {keysym, 0, 0, 0});
            m_spareFor.insert(keysym, *keycode);
        }
        fake(true, *keycode);
        fake(false, *keycode);
    }
}

void X11Keyboard::send(bool down, uint8_t keycode)
{
    m_connection.xtestFakeInput(m_ext, down ? keyPress : keyRelease, keycode, 0, 0);
}

void X11Keyboard::fake(bool down, uint8_t keycode)
{
    if (!m_gate || m_gate()) {
        sendWaitingKeys();
        send(down, keycode);
        return;
    }
    // Releases wait too: one sent now would tell whoever has the focus which
    // key was typed, and one let ahead of waiting keys would change what they
    // type.
    if (!down || m_waiting.size() < maxWaitingKeyEvents)
        m_waiting.append(KeyEvent{down, keycode});
}

void X11Keyboard::sendWaitingKeys()
{
    if (m_waiting.isEmpty() || (m_gate && !m_gate()))
        return;
    const QList<KeyEvent> waiting = std::exchange(m_waiting, {});
    for (const KeyEvent& e : waiting)
        send(e.down, e.keycode);
}

void X11Keyboard::press(uint8_t keycode)
{
    if (m_pressed.contains(keycode))
        return;
    m_pressed.insert(keycode);
    fake(true, keycode);
}

void X11Keyboard::release(uint8_t keycode)
{
    if (!m_pressed.remove(keycode))
        return;
    fake(false, keycode);
}

void X11Keyboard::modifierChanged(uint16_t key, bool down)
{
    const std::optional<uint8_t> keycode = X11Keycode::forKey(key);
    if (!keycode)
        return;
    if (key == X11Keycode::CapsLock) {
        // The desktop's state says what the key did; a press that reached us
        // need not have locked anything (it may have switched the layout).
        if (m_watcher && m_watcher->isWatching())
            return;
        if (down && m_capsKeyLocks)
            setCapsLock(!m_capsLock);
        return;
    }
    if (!X11Keycode::isModifier(key))  // Function and the like
        return;
    if (*keycode == superL || *keycode == superR)
        command(*keycode, down);
    else if (down)
        press(*keycode);
    else
        release(*keycode);
}

void X11Keyboard::setCapsLock(bool on)
{
    if (on == m_capsLock)
        return;
    m_capsLock = on;
    // Caps_Lock in the Lock modifier: each tap toggles the lock.
    fake(true, capsLock);
    fake(false, capsLock);
}

void X11Keyboard::command(uint8_t keycode, bool down)
{
    if (down) {
        if (!m_translatesCommandShortcuts) {
            press(keycode);
            return;
        }
        if (m_pressed.contains(keycode))
            return;
        if (!m_pendingSuper)
            m_commandUsed = false;
        m_pendingSuper = keycode;
        return;
    }
    if (m_pendingSuper != keycode) {
        release(keycode);  // a Super that was sent for real
        return;
    }
    m_pendingSuper.reset();
    if (!m_commandUsed) {
        // Used on its own: X sees one Super tap.
        fake(true, keycode);
        fake(false, keycode);
    }
}

void X11Keyboard::keyDown(uint16_t key, bool isAutoRepeat, bool commandHeld, QStringView text,
                          std::optional<bool> capsLocked)
{
    if (capsLocked)
        setCapsLock(*capsLocked);
    const std::optional<uint8_t> keycode = X11Keycode::forKey(key);
    if (!keycode)
        return;
    // A character this key does not type on the X keymap goes as the character.
    // No X key stays down for it, so the X server repeats nothing: the host's
    // repeats are typed as well.
    if (!commandHeld && typesAsText(key, text)) {
        typeComposed(text);
        return;
    }
    if (isAutoRepeat)
        return;
    pressPendingSuper();
    press(*keycode);
    // The host sends no key-up for a key pressed with the shortcut modifier held.
    if (commandHeld)
        release(*keycode);
}

void X11Keyboard::keyUp(uint16_t key)
{
    if (const std::optional<uint8_t> keycode = X11Keycode::forKey(key))
        release(*keycode);
}

void X11Keyboard::pressPendingSuper()
{
    if (!m_pendingSuper)
        return;
    const uint8_t keycode = *m_pendingSuper;
    m_pendingSuper.reset();
    press(keycode);
}

void X11Keyboard::markCommandUsed()
{
    m_commandUsed = true;
}

void X11Keyboard::setTranslatesCommandShortcuts(bool on)
{
    m_translatesCommandShortcuts = on;
    if (!on)
        pressPendingSuper();
}

std::optional<uint32_t> X11Keyboard::groupOneKeysym(uint16_t key, bool shifted) const
{
    const std::optional<uint8_t> e = X11Keycode::evdev(key);
    if (!e)
        return std::nullopt;
    const qsizetype at = 4 * qsizetype(*e) + (shifted ? 1 : 0);
    if (at >= m_uploaded.size())
        return std::nullopt;
    return m_uploaded[at];
}

std::optional<uint32_t> X11Keyboard::shortcutKeysym(uint16_t key) const
{
    if (!m_translatesCommandShortcuts)
        return std::nullopt;
    return groupOneKeysym(key, false);
}

std::optional<uint16_t> X11Keyboard::keyTypingLatin(uint32_t keysym) const
{
    for (uint16_t key = 0; key < X11Keycode::keyCount; ++key) {
        if (groupOneKeysym(key, false) == keysym)
            return key;
    }
    return std::nullopt;
}

void X11Keyboard::sendChord(uint16_t key, bool control, bool shift)
{
    const std::optional<uint8_t> keycode = X11Keycode::forKey(key);
    if (!keycode)
        return;
    m_commandUsed = true;
    QList<uint8_t> supers;
    for (uint8_t super : {superL, superR}) {
        if (m_pressed.contains(super)) {
            release(super);
            supers.append(super);
        }
    }
    QList<uint8_t> added;
    if (control && !m_pressed.contains(controlL) && !m_pressed.contains(controlR))
        added.append(controlL);
    if (shift && !m_pressed.contains(shiftL) && !m_pressed.contains(shiftR))
        added.append(shiftL);
    for (uint8_t modifier : added)
        fake(true, modifier);
    fake(true, *keycode);
    fake(false, *keycode);
    for (auto it = added.crbegin(); it != added.crend(); ++it)
        fake(false, *it);
    for (uint8_t super : supers)
        press(super);
}

void X11Keyboard::syncModifiers(uint32_t flags)
{
    struct Group {
        uint32_t flag;
        uint8_t first;
        uint8_t second;
    };
    const Group groups[] = {{shiftFlag, shiftL, shiftR},
                            {controlFlag, controlL, controlR},
                            {optionFlag, altL, altR},
                            {commandFlag, superL, superR}};
    for (const Group& g : groups) {
        const bool isCommand = g.flag == commandFlag;
        if (!(flags & g.flag)) {
            if (isCommand)
                m_pendingSuper.reset();
            release(g.first);
            release(g.second);
            continue;
        }
        if (m_pressed.contains(g.first) || m_pressed.contains(g.second))
            continue;
        if (isCommand && m_translatesCommandShortcuts) {
            // Held before the window took the focus: no Super tap when let go.
            if (!m_pendingSuper) {
                m_pendingSuper = superL;
                m_commandUsed = true;
            }
            continue;
        }
        press(g.first);
    }
}

void X11Keyboard::releaseAll()
{
    // What waited was meant for the window that had the keyboard; the keys held
    // are let go at once wherever the focus is, so none stays down.
    m_waiting.clear();
    const QList<uint8_t> held = m_pressed.values();
    for (uint8_t keycode : held)
        send(false, keycode);  // the server drops those whose press never went
    m_pressed.clear();
    m_pendingSuper.reset();
}

void X11Keyboard::type(QStringView text)
{
    for (char32_t scalar : text.toUcs4()) {
        const uint32_t keysym = X11Keysym::from(scalar);
        if (keysym == 0)
            continue;
        for (uint16_t key = 0; key < X11Keycode::keyCount; ++key) {
            if (!X11Keycode::forKey(key))
                continue;
            if (groupOneKeysym(key, false) == keysym) {
                set(key, true);
                set(key, false);
                break;
            }
            if (groupOneKeysym(key, true) == keysym) {
                tap(key, true);
                break;
            }
        }
    }
}

void X11Keyboard::set(uint16_t key, bool down)
{
    if (const std::optional<uint8_t> keycode = X11Keycode::forKey(key))
        fake(down, *keycode);
}

void X11Keyboard::tap(uint16_t key, bool shift)
{
    if (shift)
        fake(true, shiftL);
    set(key, true);
    set(key, false);
    if (shift)
        fake(false, shiftL);
}
