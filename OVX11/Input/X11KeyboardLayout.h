#pragma once

// One keyboard layout as the keyboard bridge sees it: what each of the 128 keys
// types without modifiers, with Shift, with AltGr (the third level) and with
// AltGr and Shift, as keysyms (0 for nothing), whether the right Alt key is
// AltGr, and the X core keymap built from a Latin layout and an optional second
// one.

#include <QList>

#include <array>
#include <cstdint>
#include <optional>

struct xkb_keymap;

struct X11KeyboardLayout {
    static constexpr uint32_t isoLevel3Shift = 0xFE03;

    std::array<uint32_t, 128> unshifted{};
    std::array<uint32_t, 128> shifted{};
    std::array<uint32_t, 128> level3{};
    std::array<uint32_t, 128> level4{};
    // The right Alt key chooses the third level (ISO_Level3_Shift) rather than
    // acting as Alt.
    bool rightAltIsLevel3 = false;

    bool operator==(const X11KeyboardLayout&) const = default;

    // One layout (group) of a libxkbcommon keymap. Keys with a fixed keysym
    // (Return, arrows, modifiers...) take it; the others the character of their
    // first and second shift level.
    static X11KeyboardLayout fromXkb(xkb_keymap* keymap, uint32_t layout);

    // Whether the home-row keys A, S, D, F type beyond Latin-1.
    bool isNonLatin() const;

    // 248 keycodes (8 to 255) x 4 keysyms: group 1 from the primary layout,
    // group 2 from the secondary where its pair differs from the primary's. The
    // right Alt key is ISO_Level3_Shift when either layout has AltGr there. The
    // third and fourth levels are not part of it: the core keymap has no place
    // for them (X11Keyboard puts their characters on spare keycodes).
    static QList<uint32_t> keymap(const X11KeyboardLayout& primary, const std::optional<X11KeyboardLayout>& secondary);
};
