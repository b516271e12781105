#pragma once

// One keyboard layout as the keyboard bridge sees it: what each of the 128 keys
// types without modifiers and with Shift, as keysyms (0 for nothing), and the X
// core keymap built from a Latin layout and an optional second one.

#include <QList>

#include <array>
#include <cstdint>
#include <optional>

struct xkb_keymap;

struct X11KeyboardLayout {
    std::array<uint32_t, 128> unshifted{};
    std::array<uint32_t, 128> shifted{};

    bool operator==(const X11KeyboardLayout&) const = default;

    // One layout (group) of a libxkbcommon keymap. Keys with a fixed keysym
    // (Return, arrows, modifiers...) take it; the others the character of their
    // first and second shift level.
    static X11KeyboardLayout fromXkb(xkb_keymap* keymap, uint32_t layout);

    // Whether the home-row keys A, S, D, F type beyond Latin-1.
    bool isNonLatin() const;

    // 248 keycodes (8 to 255) x 4 keysyms: group 1 from the primary layout,
    // group 2 from the secondary where its pair differs from the primary's.
    static QList<uint32_t> keymap(const X11KeyboardLayout& primary, const std::optional<X11KeyboardLayout>& secondary);
};
