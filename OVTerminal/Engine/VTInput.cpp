/*
 * Turns keys, focus changes and mouse actions into the byte sequences a program on the terminal
 * reads, appending to the caller's string. vtEncodeKey maps named keys to VT/xterm sequences, with
 * cursor keys and the keypad following the application modes, and hands printable keypad keys to
 * vtEncodeCharacter, which applies Ctrl and Alt and writes UTF-8. VTMouseEncoder keeps the last
 * cell, modifiers and held buttons between calls: button() updates the held set before reporting,
 * and move() reports only when the cell changed and the mouse mode asks for motion. report()
 * writes either in the encoding the modes select.
 */
#include "OVTerminal/Engine/VTInput.h"

#include <algorithm>
#include <charconv>

namespace {

// to_chars writes no terminator; its returned ptr marks the end, and 16 bytes hold any int.
void appendNumber(std::string& s, int value)
{
    char digits[16];
    s.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Code points above 0x10FFFF append nothing. Example: U+00E9 gives C3 A9.
void appendUtf8(std::string& s, char32_t c)
{
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
}

// CSI 1;m X with modifiers, else SS3 X in application mode or CSI X.
void cursorKey(char final, uint8_t mods, bool application, std::string& out)
{
    if (mods) {
        out += "\x1b[1;";
        // The modifier parameter is 1 plus the mods mask, so any modifier forces the CSI form even
        // in application mode.
        appendNumber(out, 1 + mods);
        out += final;
    } else {
        out += application ? "\x1bO" : "\x1b[";
        out += final;
    }
}

// CSI n ~ or CSI n;m ~
void tildeKey(int number, uint8_t mods, std::string& out)
{
    out += "\x1b[";
    appendNumber(out, number);
    if (mods) {
        out += ';';
        appendNumber(out, 1 + mods);
    }
    out += '~';
}

}  // namespace

void vtEncodeKey(VTKey key, uint8_t mods, const VTInputModes& modes, std::string& out)
{
    const bool alt = mods & VTModifier::Alt;
    switch (key) {
    case VTKey::None:
        return;
    case VTKey::Enter:
        if (alt)
            out += '\x1b';
        // Newline mode sends CR LF for Enter.
        out += modes.newLineMode ? "\r\n" : "\r";
        return;
    case VTKey::Tab:
        if (mods & VTModifier::Shift) {
            out += "\x1b[Z";
            return;
        }
        if (alt)
            out += '\x1b';
        out += '\t';
        return;
    case VTKey::Backspace:
        if (alt)
            out += '\x1b';
        // Ctrl+Backspace sends BS (0x08), plain Backspace DEL (0x7F).
        out += (mods & VTModifier::Ctrl) ? '\x08' : '\x7f';
        return;
    case VTKey::Escape:
        if (alt)
            out += '\x1b';
        out += '\x1b';
        return;
    case VTKey::Up:
        return cursorKey('A', mods, modes.applicationCursorKeys, out);
    case VTKey::Down:
        return cursorKey('B', mods, modes.applicationCursorKeys, out);
    case VTKey::Right:
        return cursorKey('C', mods, modes.applicationCursorKeys, out);
    case VTKey::Left:
        return cursorKey('D', mods, modes.applicationCursorKeys, out);
    case VTKey::Home:
        return cursorKey('H', mods, modes.applicationCursorKeys, out);
    case VTKey::End:
        return cursorKey('F', mods, modes.applicationCursorKeys, out);
    case VTKey::Insert:
        return tildeKey(2, mods, out);
    case VTKey::Delete:
        return tildeKey(3, mods, out);
    case VTKey::PageUp:
        return tildeKey(5, mods, out);
    case VTKey::PageDown:
        return tildeKey(6, mods, out);
    default:
        break;
    }

    // F1 to F4 become SS3 P to S, or CSI 1;m P to S with modifiers; from F5 on the table gives the
    // tilde number, F5 as 15 and F6 as 17, skipping 16, 22, 27 and 30.
    if (key >= VTKey::F1 && key <= VTKey::F20) {
        const int n = int(key) - int(VTKey::F1) + 1;
        if (n <= 4)
            return cursorKey(char('P' + n - 1), mods, true, out);
        static constexpr int numbers[] = {15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
        return tildeKey(numbers[n - 5], mods, out);
    }

    // The keypad: its own sequences in application mode, else what the key shows.
    static constexpr char application[] = "pqrstuvwxyjklmnoMX";
    static constexpr char plain[] = "0123456789*+,-./\r=";
    const int index = int(key) - int(VTKey::Keypad0);
    // sizeof counts the terminator, so 18 keypad keys are valid; keys outside that range send
    // nothing.
    if (index < 0 || index >= int(sizeof plain) - 1)
        return;
    if (modes.applicationKeypad) {
        out += "\x1bO";
        out += application[index];
    } else if (key == VTKey::KeypadEnter) {
        vtEncodeKey(VTKey::Enter, mods, modes, out);
    } else {
        // Plain keypad keys go through vtEncodeCharacter, so Ctrl and Alt act as they do on typed
        // characters.
        vtEncodeCharacter(char32_t(uint8_t(plain[index])), mods, out);
    }
}

void vtEncodeCharacter(char32_t c, uint8_t mods, std::string& out)
{
    // Example: Ctrl+a gives 0x01, Ctrl+[ gives 0x1B, Ctrl+space 0x00 and Ctrl+? DEL; other
    // characters keep their value.
    if (mods & VTModifier::Ctrl) {
        if (c >= 'a' && c <= 'z')
            c -= 0x60;
        else if (c >= '@' && c <= '_')
            c -= 0x40;
        else if (c == ' ')
            c = 0;
        else if (c == '?')
            c = 0x7f;
    }
    if (mods & VTModifier::Alt)
        out += '\x1b';
    appendUtf8(out, c);
}

void vtEncodeFocus(bool in, const VTInputModes& modes, std::string& out)
{
    if (modes.focusReports)
        out += in ? "\x1b[I" : "\x1b[O";
}

// Modifiers are OR'ed into the button code (Shift 4, Alt 8, Ctrl 16), and cells are sent 1-based.
void VTMouseEncoder::report(int code, bool release, const VTInputModes& modes, std::string& out) const
{
    using ME = VTInputModes::MouseEncoding;
    if (m_modifiers & VTModifier::Shift)
        code |= 4;
    if (m_modifiers & VTModifier::Alt)
        code |= 8;
    if (m_modifiers & VTModifier::Ctrl)
        code |= 16;
    // Other than SGR's, the encodings tell a release by the button number 3 alone.
    if (release && modes.mouseEncoding != ME::Sgr)
        code = (code & ~3 & ~64) | 3;
    const int column = m_column + 1;
    const int row = m_row + 1;
    switch (modes.mouseEncoding) {
    case ME::Sgr:
        out += "\x1b[<";
        appendNumber(out, code);
        out += ';';
        appendNumber(out, column);
        out += ';';
        appendNumber(out, row);
        out += release ? 'm' : 'M';
        return;
    case ME::Urxvt:
        out += "\x1b[";
        // urxvt sends the code plus 32 in decimal, with no limit on the coordinates.
        appendNumber(out, 32 + code);
        out += ';';
        appendNumber(out, column);
        out += ';';
        appendNumber(out, row);
        out += 'M';
        return;
    case ME::Utf8:
        out += "\x1b[M";
        appendUtf8(out, char32_t(32 + code));
        // 2015 is the largest cell for which 32 + value stays below 0x800, so each coordinate
        // takes at most two UTF-8 bytes.
        appendUtf8(out, char32_t(32 + std::min(column, 2015)));
        appendUtf8(out, char32_t(32 + std::min(row, 2015)));
        return;
    case ME::X10:
        // One byte per coordinate: cells past 223 are reported as the last one it holds.
        out += "\x1b[M";
        out += char(32 + code);
        out += char(32 + std::min(column, 223));
        out += char(32 + std::min(row, 223));
        return;
    }
}

void VTMouseEncoder::move(int row, int column, uint8_t mods, const VTInputModes& modes, std::string& out)
{
    // Cell and modifiers are stored even when nothing is reported, so later reports use them.
    const bool moved = row != m_row || column != m_column;
    m_row = row;
    m_column = column;
    m_modifiers = mods;
    if (!moved)
        return;
    const bool report = modes.mouse == VTScreen::MouseMode::Move
                        || (modes.mouse == VTScreen::MouseMode::Drag && m_buttons != 0);
    if (!report)
        return;
    // Motion carries the lowest held button, or 3 with none held, plus 32. Example: left and right
    // held (bits 0 and 2) report 0 + 32.
    int code = 3;
    for (int b = 0; b < 3; ++b) {
        if (m_buttons & (1 << b)) {
            code = b;
            break;
        }
    }
    this->report(code + 32, false, modes, out);
}

void VTMouseEncoder::button(int button, bool pressed, uint8_t mods, const VTInputModes& modes, std::string& out)
{
    m_modifiers = mods;
    // Only buttons 1 to 3 are tracked as held, and before the mode check, so the held set follows
    // the buttons while reporting is off.
    if (button >= 1 && button <= 3) {
        const auto bit = uint8_t(1 << (button - 1));
        m_buttons = uint8_t(pressed ? m_buttons | bit : m_buttons & ~bit);
    }
    if (modes.mouse == VTScreen::MouseMode::None)
        return;
    if (button >= 4 && button <= 7) {
        // Buttons 4 to 7 become codes 64 to 67.
        report(64 + button - 4, !pressed, modes, out);
        return;
    }
    if (button < 1 || button > 3)
        return;
    report(button - 1, !pressed, modes, out);
}
