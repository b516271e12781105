#pragma once

// Keysyms of characters and of the keys whose keysym is fixed whatever the layout.

#include <cstdint>
#include <optional>

namespace X11Keysym {

// Return, Tab, the arrows, the function and modifier keys, the keypad and the
// like: the keysym without and with Shift; nothing for keys that take theirs
// from the layout.
std::optional<uint32_t> special(uint16_t key);
std::optional<uint32_t> specialShifted(uint16_t key);

// The keysym that types a character: control keys, Latin-1 as itself, the
// legacy Cyrillic keysyms, Unicode keysyms for the rest; 0 for other control
// characters and the private-use area.
uint32_t from(char32_t scalar);

}  // namespace X11Keysym
