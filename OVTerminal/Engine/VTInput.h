#pragma once

#include "OVTerminal/Engine/VTState.h"

#include <cstdint>
#include <string>

// Keys that send sequences rather than text.
enum class VTKey : uint8_t {
    None,
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Keypad0,  // Keypad0 ... Keypad9 in order
    Keypad9 = Keypad0 + 9,
    KeypadMultiply,
    KeypadPlus,
    KeypadComma,
    KeypadMinus,
    KeypadPeriod,
    KeypadDivide,
    KeypadEnter,
    KeypadEqual,
    F1,  // F1 ... F20 in order
    F20 = F1 + 19,
};

constexpr VTKey vtFunctionKey(int n)
{
    return n >= 1 && n <= 20 ? VTKey(int(VTKey::F1) + n - 1) : VTKey::None;
}
constexpr VTKey vtKeypadDigit(int n)
{
    return VTKey(int(VTKey::Keypad0) + n);
}

namespace VTModifier {
constexpr uint8_t None = 0;
constexpr uint8_t Shift = 1;
constexpr uint8_t Alt = 2;
constexpr uint8_t Ctrl = 4;
}  // namespace VTModifier

// Turns keys, text and focus changes into the bytes a program expects under the
// modes it asked for; appends to `out`.
void vtEncodeKey(VTKey key, uint8_t modifiers, const VTInputModes& modes, std::string& out);
void vtEncodeCharacter(char32_t c, uint8_t modifiers, std::string& out);
void vtEncodeFocus(bool in, const VTInputModes& modes, std::string& out);

// Mouse reports: remembers the buttons held and the last cell, so motion is reported
// only as the mode asks (with a button held, or always) and once per cell.
class VTMouseEncoder {
public:
    void move(int row, int column, uint8_t modifiers, const VTInputModes& modes, std::string& out);
    // Buttons 1-3 (left, middle, right), 4 and 5 (wheel up, down).
    void button(int button, bool pressed, uint8_t modifiers, const VTInputModes& modes, std::string& out);

private:
    void report(int code, bool release, const VTInputModes& modes, std::string& out) const;

    int m_row = 0;
    int m_column = 0;
    uint8_t m_buttons = 0;  // one bit per held button 1-3
    uint8_t m_modifiers = 0;
};
