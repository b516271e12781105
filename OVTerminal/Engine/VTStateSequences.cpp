// Control sequences (CSI) and the modes they set.
#include "OVTerminal/Engine/VTState.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

void VTState::csiDispatch(char leader, const VTParams& p, const char* intermediates, int intermediateCount, char final)
{
    m_glyphRow = -1;
    if (intermediateCount == 1) {
        const char i = intermediates[0];
        if (i == ' ' && final == 'q' && leader == 0) {
            const int style = p.value(0, 0);
            if (style > 6)
                return;
            const bool blink = style == 0 || style % 2 == 1;
            const auto shape = style <= 2   ? VTScreen::CursorShape::Block
                               : style <= 4 ? VTScreen::CursorShape::Underline
                                            : VTScreen::CursorShape::Bar;
            if (blink != m_cursorBlink)
                m_screen.setCursorBlink(m_cursorBlink = blink);
            if (shape != m_cursorShape)
                m_screen.setCursorShape(m_cursorShape = shape);
        } else if (i == '!' && final == 'p' && leader == 0) {
            softReset();
        } else if (i == '$' && final == 'p') {
            const int mode = p.value(0, 0);
            std::string r = leader == '?' ? "\x1b[?" : "\x1b[";
            appendNumber(r, mode);
            r += ';';
            int state = 0;
            if (leader == '?')
                state = privateModeState(mode);
            else if (leader == 0 && (mode == 4 || mode == 20))
                state = (mode == 4 ? m_insertMode : m_input.newLineMode) ? 1 : 2;
            appendNumber(r, state);
            r += "$y";
            m_screen.reply(r.data(), r.size());
        }
        return;
    }
    if (intermediateCount != 0)
        return;

    if (leader == '?') {
        switch (final) {
        case 'h':
            setPrivateMode(p, true);
            break;
        case 'l':
            setPrivateMode(p, false);
            break;
        case 'J':
            eraseInDisplay(p.value(0, 0));
            break;
        case 'K':
            eraseInLine(p.value(0, 0));
            break;
        case 'n':
            deviceStatus('?', p.value(0, 0));
            break;
        default:
            break;
        }
        return;
    }
    if (leader == '>') {
        if (final == 'c' && p.value(0, 0) == 0)
            replyText("\x1b[>0;100;0c");
        return;
    }
    if (leader != 0)
        return;

    switch (final) {
    case '@':
        insertCharacters(p.count1(0));
        break;
    case 'A':
        moveTo(rowUp(p.count1(0)), m_column);
        break;
    case 'B':
        moveTo(rowDown(p.count1(0)), m_column);
        break;
    case 'C':
    case 'a':
        moveTo(m_row, m_column + p.count1(0));
        break;
    case 'D':
        moveTo(m_row, m_column - p.count1(0));
        break;
    case 'E':
        moveTo(rowDown(p.count1(0)), 0);
        break;
    case 'F':
        moveTo(rowUp(p.count1(0)), 0);
        break;
    case 'G':
    case '`':
        moveTo(m_row, p.count1(0) - 1);
        break;
    case 'H':
    case 'f':
        moveToOrigin(p.count1(0) - 1, p.count1(1) - 1);
        break;
    case 'I':
        tab(p.count1(0));
        break;
    case 'J':
        eraseInDisplay(p.value(0, 0));
        break;
    case 'K':
        eraseInLine(p.value(0, 0));
        break;
    case 'L':
        insertLines(p.count1(0));
        break;
    case 'M':
        deleteLines(p.count1(0));
        break;
    case 'P':
        deleteCharacters(p.count1(0));
        break;
    case 'S':
        scrollUp(p.count1(0));
        break;
    case 'T':
        if (p.count <= 1)
            scrollDown(p.count1(0));
        break;
    case 'X':
        m_screen.erase({m_row, m_row + 1, m_column, std::min(m_column + p.count1(0), m_columns)});
        break;
    case 'Z':
        backTab(p.count1(0));
        break;
    case 'b':
        if (m_lastChar) {
            const char32_t c = m_lastChar;
            int count = p.count1(0);
            if (c < 0x80 && m_charsets.g[m_charsets.gl] == 'B') {
                char run[256];
                std::memset(run, int(c), sizeof run);
                for (; count > 0; count -= int(sizeof run))
                    printAscii(run, size_t(std::min(count, int(sizeof run))));
            } else {
                while (count-- > 0)
                    printOne(c);
            }
            m_glyphRow = -1;
        }
        break;
    case 'c':
        if (p.value(0, 0) == 0)
            replyText("\x1b[?1;2c");
        break;
    case 'd':
        moveToOrigin(p.count1(0) - 1, m_column);
        break;
    case 'e':
        moveTo(rowDown(p.count1(0)), m_column);
        break;
    case 'g': {
        const int mode = p.value(0, 0);
        if (mode == 0)
            m_tabStops[size_t(m_column)] = 0;
        else if (mode == 3)
            std::fill(m_tabStops.begin(), m_tabStops.end(), 0);
        break;
    }
    case 'h':
        setMode(p, true);
        break;
    case 'l':
        setMode(p, false);
        break;
    case 'm':
        selectGraphicRendition(p);
        break;
    case 'n':
        deviceStatus(0, p.value(0, 0));
        break;
    case 'r':
        setScrollRegion(p.count1(0) - 1, p.value(1, 0) ? p.value(1, 0) - 1 : m_rows - 1);
        break;
    case 's':
        saveCursor();
        break;
    case 'u':
        restoreCursor();
        break;
    default:
        break;
    }
}

void VTState::setScrollRegion(int top, int bottom)
{
    bottom = std::min(bottom, m_rows - 1);
    // A region of less than two rows is refused; the cursor goes home either way.
    if (top < bottom) {
        m_top = top;
        m_bottom = bottom;
    }
    moveToOrigin(0, 0);
}

void VTState::deviceStatus(char leader, int report)
{
    if (report == 5 && leader == 0) {
        replyText("\x1b[0n");
        return;
    }
    if (report != 6)
        return;
    std::string r = leader == '?' ? "\x1b[?" : "\x1b[";
    appendNumber(r, m_row + 1 - (m_originMode ? m_top : 0));
    r += ';';
    appendNumber(r, m_column + 1);
    r += 'R';
    m_screen.reply(r.data(), r.size());
}

void VTState::replyText(const char* text)
{
    m_screen.reply(text, std::strlen(text));
}

void VTState::setMode(const VTParams& p, bool on)
{
    for (int i = 0; i < p.count; ++i) {
        const int mode = p.value(i, 0);
        if (mode == 4)
            m_insertMode = on;
        else if (mode == 20)
            m_input.newLineMode = on;
    }
}

int VTState::privateModeState(int mode) const
{
    using ME = VTInputModes::MouseEncoding;
    const auto mouse = m_input.mouse;
    auto state = [](bool on) { return on ? 1 : 2; };
    switch (mode) {
    case 1:
        return state(m_input.applicationCursorKeys);
    case 5:
        return state(m_reverseVideo);
    case 6:
        return state(m_originMode);
    case 7:
        return state(m_autoWrap);
    case 12:
        return state(m_cursorBlink);
    case 25:
        return state(m_cursorVisible);
    case 47:
    case 1047:
    case 1049:
        return state(m_altScreen);
    case 66:
        return state(m_input.applicationKeypad);
    case 1000:
        return state(mouse == VTScreen::MouseMode::Click);
    case 1002:
        return state(mouse == VTScreen::MouseMode::Drag);
    case 1003:
        return state(mouse == VTScreen::MouseMode::Move);
    case 1004:
        return state(m_input.focusReports);
    case 1005:
        return state(m_input.mouseEncoding == ME::Utf8);
    case 1006:
        return state(m_input.mouseEncoding == ME::Sgr);
    case 1015:
        return state(m_input.mouseEncoding == ME::Urxvt);
    case 2004:
        return state(m_input.bracketedPaste);
    default:
        return 0;
    }
}

void VTState::setPrivateMode(const VTParams& p, bool on)
{
    using ME = VTInputModes::MouseEncoding;
    auto setMouse = [&](VTScreen::MouseMode mode) {
        if (on)
            m_input.mouse = mode;
        else if (m_input.mouse == mode)
            m_input.mouse = VTScreen::MouseMode::None;
        m_screen.setMouseMode(m_input.mouse);
    };
    auto setEncoding = [&](ME encoding) {
        if (on)
            m_input.mouseEncoding = encoding;
        else if (m_input.mouseEncoding == encoding)
            m_input.mouseEncoding = ME::X10;
    };
    for (int i = 0; i < p.count; ++i) {
        switch (p.value(i, 0)) {
        case 1:
            m_input.applicationCursorKeys = on;
            break;
        case 5:
            if (on != m_reverseVideo)
                m_screen.setReverseVideo(m_reverseVideo = on);
            break;
        case 6:
            m_originMode = on;
            moveToOrigin(0, 0);
            break;
        case 7:
            m_autoWrap = on;
            break;
        case 12:
            if (on != m_cursorBlink)
                m_screen.setCursorBlink(m_cursorBlink = on);
            break;
        case 25:
            if (on != m_cursorVisible)
                m_screen.setCursorVisible(m_cursorVisible = on);
            break;
        case 47:
            setAlternateScreen(on, false, false);
            break;
        case 1047:
            setAlternateScreen(on, false, true);
            break;
        case 1048:
            if (on)
                saveCursor();
            else
                restoreCursor();
            break;
        case 1049:
            setAlternateScreen(on, true, true);
            break;
        case 66:
            m_input.applicationKeypad = on;
            break;
        case 9:
        case 1000:
            setMouse(VTScreen::MouseMode::Click);
            break;
        case 1002:
            setMouse(VTScreen::MouseMode::Drag);
            break;
        case 1003:
            setMouse(VTScreen::MouseMode::Move);
            break;
        case 1004:
            m_input.focusReports = on;
            break;
        case 1005:
            setEncoding(ME::Utf8);
            break;
        case 1006:
            setEncoding(ME::Sgr);
            break;
        case 1015:
            setEncoding(ME::Urxvt);
            break;
        case 2004:
            m_input.bracketedPaste = on;
            break;
        default:
            break;
        }
    }
}
