#pragma once

// The key identity the keyboard bridge works with: the key codes of the layout
// tables (0-127, one per physical key position), mapped to Linux evdev codes.
// The embedded server's keycodes are evdev codes plus 8, as on any Linux X
// server, so a host key event's keycode leads back to the same key.

#include <cstdint>
#include <optional>

namespace X11Keycode {

inline constexpr uint16_t keyCount = 128;

// Evdev code of a key, or nothing for keys never sent to X (Function, volume,
// the JIS-only keys, unassigned codes).
std::optional<uint8_t> evdev(uint16_t key);
// X keycode (evdev + 8) of a key.
std::optional<uint8_t> forKey(uint16_t key);
// The key whose X keycode this is.
std::optional<uint16_t> keyForXKeycode(uint8_t keycode);

// Keys the bridge names.
enum Key : uint16_t {
    A = 0,
    S = 1,
    D = 2,
    F = 3,
    H = 4,
    G = 5,
    Z = 6,
    X = 7,
    C = 8,
    V = 9,
    B = 11,
    Q = 12,
    W = 13,
    E = 14,
    R = 15,
    Y = 16,
    T = 17,
    N = 45,
    M = 46,
    Return = 36,
    Tab = 48,
    Space = 49,
    Delete = 51,
    Escape = 53,
    RightCommand = 54,
    Command = 55,
    Shift = 56,
    CapsLock = 57,
    Option = 58,
    Control = 59,
    RightShift = 60,
    RightOption = 61,
    RightControl = 62,
    Function = 63,
    Help = 114,
};

// Shift, Control, Option and Command, on either side: keys that hold a modifier
// down rather than type.
constexpr bool isModifier(uint16_t key)
{
    switch (key) {
    case Shift:
    case RightShift:
    case Control:
    case RightControl:
    case Option:
    case RightOption:
    case Command:
    case RightCommand:
        return true;
    default:
        return false;
    }
}

}  // namespace X11Keycode
