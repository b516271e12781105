// The keymap and the modifier map the bridge set, held against other clients.
// Any client may call ChangeKeyboardMapping or SetModifierMapping, and what the
// user types into every X program would change with it.

#include "OVX11/Input/X11Keyboard.h"

#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XWire.h"

#include <algorithm>
#include <array>

namespace {

// Own changes remembered at most; past that the oldest is forgotten (and its
// notification, should it come, is taken for someone else's change).
constexpr qsizetype maxOwnKeymapChanges = 4096;

using ModifierSets = std::array<QSet<uint8_t>, 8>;

// Eight modifiers of `perModifier` keycodes each, 0 for none.
ModifierSets modifierSets(QByteArrayView keycodes, int perModifier)
{
    ModifierSets sets;
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < perModifier; ++k)
            if (const uint8_t keycode = XBytes::u8(keycodes, m * perModifier + k))
                sets[size_t(m)].insert(keycode);
    return sets;
}

}  // namespace

void X11Keyboard::sendKeymap(uint8_t first, const QList<uint32_t>& keysyms)
{
    m_connection.changeKeyboardMapping(first, 4, keysyms);
    if (m_ownKeymapChanges.size() >= maxOwnKeymapChanges)
        m_ownKeymapChanges.removeFirst();
    m_ownKeymapChanges.append(KeymapChange{first, uint8_t(keysyms.size() / 4)});
}

void X11Keyboard::sendModifierMap()
{
    // Nothing waits for the answer: a refusal (a key of the map held down) leaves
    // the map as it is until its next change.
    QCoro::Task<bool> mapping = m_connection.setModifierMapping(2, modifierMap());
    Q_UNUSED(mapping);
}

bool X11Keyboard::keymapChanged(uint8_t first, uint8_t count)
{
    // The server notifies every change in the order it made them: ours come
    // back as we sent them.
    if (!m_ownKeymapChanges.isEmpty() && m_ownKeymapChanges.first() == KeymapChange{first, count}) {
        m_ownKeymapChanges.removeFirst();
        return false;
    }
    const int from = std::max<int>(first, 8);
    const int to = std::min<int>(first + count, 256);
    if (m_uploaded.isEmpty() || from >= to)
        return false;
    sendKeymap(uint8_t(from), m_uploaded.mid(4 * qsizetype(from - 8), 4 * qsizetype(to - from)));
    return true;
}

bool X11Keyboard::modifierMapChanged(QByteArrayView reply)
{
    // The modifier map's notification says nothing to tell ours apart: what the
    // server holds now is compared with what we set.
    if (!m_installed)
        return false;
    const int perModifier = XBytes::u8(reply, 1);
    if (modifierSets(XBytes::slice(reply, 32, 8 * perModifier), perModifier) == modifierSets(modifierMap(), 2))
        return false;
    sendModifierMap();
    return true;
}

void X11Keyboard::reassertMappings()
{
    m_ownKeymapChanges.clear();
    if (!m_uploaded.isEmpty())
        sendKeymap(8, m_uploaded);
    if (m_installed)
        sendModifierMap();
}
