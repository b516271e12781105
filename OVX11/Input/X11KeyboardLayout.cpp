/*
 * Builds per-key keysym tables for one layout group of an xkbcommon keymap, then flattens one or
 * two of those tables into the core X keymap array. fromXkb fills the four level arrays through
 * the file-local lookups and gives layout-independent keys their fixed keysyms. keymap then reads
 * only the first two levels and the AltGr flag of each layout.
 */
#include "OVX11/Input/X11KeyboardLayout.h"

#include "OVX11/Input/X11Keycode.h"
#include "OVX11/Input/X11Keysym.h"

#include <xkbcommon/xkbcommon.h>

namespace {

// Returns the keysym itself rather than its character, for keys such as modifiers that type
// nothing; 0 when the key has no layouts or no keysym at that level.
xkb_keysym_t rawKeysymAt(xkb_keymap* keymap, xkb_keycode_t code, uint32_t layout, uint32_t level)
{
    const uint32_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
    if (layouts == 0)
        return 0;
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout < layouts ? layout : 0, level, &syms);
    return n < 1 ? 0 : syms[0];
}

uint32_t keysymAt(xkb_keymap* keymap, xkb_keycode_t code, uint32_t layout, uint32_t level)
{
    const uint32_t layouts = xkb_keymap_num_layouts_for_key(keymap, code);
    if (layouts == 0)
        return 0;
    // A key with fewer groups than the layout wraps to its first, as XKB does.
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout < layouts ? layout : 0, level, &syms);
    if (n < 1)
        return 0;
    // Through the character, like the typed text itself: dead keys and keys
    // without a character give nothing.
    const uint32_t scalar = xkb_keysym_to_utf32(syms[0]);
    return scalar == 0 ? 0 : X11Keysym::from(char32_t(scalar));
}

}  // namespace

X11KeyboardLayout X11KeyboardLayout::fromXkb(xkb_keymap* keymap, uint32_t layout)
{
    X11KeyboardLayout result;
    for (uint16_t key = 0; key < X11Keycode::keyCount; ++key) {
        // Fixed keys fill only the first two levels; their level3 and level4 entries stay 0.
        if (const auto fixed = X11Keysym::special(key)) {
            result.unshifted[key] = *fixed;
            result.shifted[key] = *X11Keysym::specialShifted(key);
            continue;
        }
        const auto code = X11Keycode::forKey(key);
        // Without a keymap only the fixed keys are filled, and rightAltIsLevel3 stays false.
        if (!code || !keymap)
            continue;
        result.unshifted[key] = keysymAt(keymap, *code, layout, 0);
        result.shifted[key] = keysymAt(keymap, *code, layout, 1);
        result.level3[key] = keysymAt(keymap, *code, layout, 2);
        result.level4[key] = keysymAt(keymap, *code, layout, 3);
    }
    if (keymap) {
        // AltGr: ISO_Level3_Shift, or the older Mode_switch, on the right Alt key.
        const xkb_keysym_t rightAlt = rawKeysymAt(keymap, *X11Keycode::forKey(X11Keycode::RightOption), layout, 0);
        result.rightAltIsLevel3 = rightAlt == X11KeyboardLayout::isoLevel3Shift || rightAlt == 0xFF7E;
    }
    return result;
}

bool X11KeyboardLayout::isNonLatin() const
{
    // Keys 0 to 3 are A, S, D and F; a keysym above 255 lies outside the Latin-1 range that
    // X11Keysym::from passes through unchanged.
    for (uint16_t key = 0; key < 4; ++key) {
        if (unshifted[key] > 255)
            return true;
    }
    return false;
}

QList<uint32_t> X11KeyboardLayout::keymap(const X11KeyboardLayout& primary,
                                          const std::optional<X11KeyboardLayout>& secondary)
{
    // 992 entries are 248 keycodes times four; keys without an evdev code leave their four entries
    // 0.
    QList<uint32_t> map(992, 0);
    for (uint16_t key = 0; key < X11Keycode::keyCount; ++key) {
        const auto e = X11Keycode::evdev(key);
        if (!e)
            continue;
        // Keycode evdev + 8 sits at row evdev, since row 0 is keycode 8: evdev code 10 fills
        // entries 40 to 43.
        const qsizetype at = 4 * qsizetype(*e);
        map[at] = primary.unshifted[key];
        map[at + 1] = primary.shifted[key];
        // Both group 1 levels of right Alt become ISO_Level3_Shift, and group 2 is left 0 for that
        // key.
        if (key == X11Keycode::RightOption
            && (primary.rightAltIsLevel3 || (secondary && secondary->rightAltIsLevel3))) {
            map[at] = map[at + 1] = isoLevel3Shift;
            continue;
        }
        // Group 2 stays 0 where the secondary types the same pair as the primary, which the core
        // protocol reads as group 1.
        if (secondary
            && (secondary->unshifted[key] != primary.unshifted[key]
                || secondary->shifted[key] != primary.shifted[key])) {
            map[at + 2] = secondary->unshifted[key];
            map[at + 3] = secondary->shifted[key];
        }
    }
    return map;
}
