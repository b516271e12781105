// Control sequences (CSI) and the modes they set.
#include "OVTerminal/Engine/VTState.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

// Routes a control sequence by its intermediates and leader. Sequences with more than one
// intermediate byte, and unknown leaders, are dropped.
void VTState::csiDispatch(char leader, const VTParams& p, const char* intermediates, int intermediateCount, char final)
{
    m_glyphRow = -1;
    // A single intermediate is handled there whatever the leader, so CSI ? ... $ p reaches the
    // mode report.
    if (intermediateCount == 1) {
        csiWithIntermediate(leader, p, intermediates[0], final);
        return;
    }
    if (intermediateCount != 0)
        return;
    switch (leader) {
    case 0:
        if (const CsiAction action = csiAction(final))
            action(*this, p);
        break;
    case '?':
        privateCsi(p, final);
        break;
    case '>':
        // Secondary device attributes, answered only for parameter 0 or none.
        if (final == 'c' && p.value(0, 0) == 0)
            replyText("\x1b[>0;100;0c");
        break;
    case '=':
        // The unit id (DECRPTUI), with the zeros xterm reports for site and serial.
        if (final == 'c' && p.value(0, 0) == 0)
            replyText("\x1bP!|00000000\x1b\\");
        break;
    default:
        break;
    }
}

// Built once, on the first call, through the static initialiser; captureless lambdas convert to
// the CsiAction function pointer.
VTState::CsiAction VTState::csiAction(char final)
{
    // The plain sequences (no leader, no intermediate) by their final byte; what is
    // not in the table is ignored.
    static const std::array<CsiAction, 128> table = [] {
        std::array<CsiAction, 128> t{};
        // Several finals may share one action: "Be" makes both B and e move down.
        const auto set = [&t](std::string_view finals, CsiAction action) {
            for (const char f : finals)
                t[size_t(f)] = action;
        };
        set("@", [](VTState& s, const VTParams& p) { s.insertCharacters(p.count1(0)); });
        set("A", [](VTState& s, const VTParams& p) { s.moveTo(s.rowUp(p.count1(0)), s.m_column); });
        set("Be", [](VTState& s, const VTParams& p) { s.moveTo(s.rowDown(p.count1(0)), s.m_column); });
        set("Ca", [](VTState& s, const VTParams& p) { s.moveTo(s.m_row, s.m_column + p.count1(0)); });
        set("D", [](VTState& s, const VTParams& p) { s.moveTo(s.m_row, s.m_column - p.count1(0)); });
        set("E", [](VTState& s, const VTParams& p) { s.moveTo(s.rowDown(p.count1(0)), 0); });
        set("F", [](VTState& s, const VTParams& p) { s.moveTo(s.rowUp(p.count1(0)), 0); });
        set("G`", [](VTState& s, const VTParams& p) { s.moveTo(s.m_row, p.count1(0) - 1); });
        set("Hf", [](VTState& s, const VTParams& p) { s.moveToOrigin(p.count1(0) - 1, p.count1(1) - 1); });
        set("I", [](VTState& s, const VTParams& p) { s.tab(p.count1(0)); });
        set("J", [](VTState& s, const VTParams& p) { s.eraseInDisplay(p.value(0, 0)); });
        set("K", [](VTState& s, const VTParams& p) { s.eraseInLine(p.value(0, 0)); });
        set("L", [](VTState& s, const VTParams& p) { s.insertLines(p.count1(0)); });
        set("M", [](VTState& s, const VTParams& p) { s.deleteLines(p.count1(0)); });
        set("P", [](VTState& s, const VTParams& p) { s.deleteCharacters(p.count1(0)); });
        set("S", [](VTState& s, const VTParams& p) { s.scrollUp(p.count1(0)); });
        set("T", [](VTState& s, const VTParams& p) {
            // Only the form with at most one parameter scrolls; longer lists are ignored.
            if (p.count <= 1)
                s.scrollDown(p.count1(0));
        });
        set("X", [](VTState& s, const VTParams& p) {
            // Erases from the cursor without moving it, clamped to the row's end. Example: column
            // 78 of 80 with count 5 clears columns 78 and 79.
            s.m_screen.erase({s.m_row, s.m_row + 1, s.m_column, std::min(s.m_column + p.count1(0), s.m_columns)});
        });
        set("Z", [](VTState& s, const VTParams& p) { s.backTab(p.count1(0)); });
        set("b", [](VTState& s, const VTParams& p) { s.repeatLastCharacter(p.count1(0)); });
        set("c", [](VTState& s, const VTParams& p) {
            // Primary device attributes, answered only for parameter 0 or none.
            if (p.value(0, 0) == 0)
                s.replyText("\x1b[?1;2c");
        });
        set("d", [](VTState& s, const VTParams& p) { s.moveToOrigin(p.count1(0) - 1, s.m_column); });
        set("g", [](VTState& s, const VTParams& p) { s.clearTabStops(p.value(0, 0)); });
        set("h", [](VTState& s, const VTParams& p) { s.setMode(p, true); });
        set("l", [](VTState& s, const VTParams& p) { s.setMode(p, false); });
        set("m", [](VTState& s, const VTParams& p) { s.selectGraphicRendition(p); });
        set("n", [](VTState& s, const VTParams& p) { s.deviceStatus(0, p.value(0, 0)); });
        set("r", [](VTState& s, const VTParams& p) {
            // A missing or zero bottom means the last row. Example: CSI 5;10 r on 24 rows asks for
            // rows 4 to 9, counted from zero.
            s.setScrollRegion(p.count1(0) - 1, p.value(1, 0) ? p.value(1, 0) - 1 : s.m_rows - 1);
        });
        set("s", [](VTState& s, const VTParams&) { s.saveCursor(); });
        set("u", [](VTState& s, const VTParams&) { s.restoreCursor(); });
        return t;
    }();
    // The cast makes bytes above 127 large, so they fall outside the table and get no action.
    return uint8_t(final) < table.size() ? table[uint8_t(final)] : nullptr;
}

void VTState::privateCsi(const VTParams& p, char final)
{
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
}

// Handles cursor style (SP q), soft reset (! p) and mode reports ($ p). Other intermediate and
// final pairs are ignored.
void VTState::csiWithIntermediate(char leader, const VTParams& p, char intermediate, char final)
{
    if (intermediate == ' ' && final == 'q' && leader == 0) {
        const int style = p.value(0, 0);
        if (style > 6)
            return;
        // Even styles are steady and 0 or odd styles blink: 1 and 2 give a block, 3 and 4 an
        // underline, 5 and 6 a bar.
        const bool blink = style == 0 || style % 2 == 1;
        const auto shape = style <= 2   ? VTScreen::CursorShape::Block
                           : style <= 4 ? VTScreen::CursorShape::Underline
                                        : VTScreen::CursorShape::Bar;
        // The screen is told only of a real change, both here and for the shape.
        if (blink != m_cursorBlink)
            m_screen.setCursorBlink(m_cursorBlink = blink);
        if (shape != m_cursorShape)
            m_screen.setCursorShape(m_cursorShape = shape);
    } else if (intermediate == '!' && final == 'p' && leader == 0) {
        softReset();
    } else if (intermediate == '$' && final == 'p') {
        // Mode report: 1 is set, 2 is reset, 0 is unknown. Example: CSI ? 25 $ p with the cursor
        // shown replies ESC [ ? 25 ; 1 $ y.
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
}

// Repeats the last printed character `count` times through the normal print path, so wrapping and
// scrolling apply as they would for the program's own output.
void VTState::repeatLastCharacter(int count)
{
    if (!m_lastChar)
        return;
    const char32_t c = m_lastChar;
    // Plain ASCII under the ASCII set goes through printAscii in chunks of at most 256 bytes.
    // Example: a count of 600 becomes runs of 256, 256 and 88.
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
    // What the repeat drew is not the program's own character: a second repeat right
    // after it repeats nothing, as in xterm.
    m_lastChar = 0;
}

// Mode 0 clears the stop at the cursor's column and mode 3 clears them all; other modes do
// nothing.
void VTState::clearTabStops(int mode)
{
    if (mode == 0)
        m_tabStops[size_t(m_column)] = 0;
    else if (mode == 3)
        std::fill(m_tabStops.begin(), m_tabStops.end(), 0);
}

// Example: on 24 rows, CSI 5;100 r clamps the bottom to 23 and sets rows 4 to 23.
void VTState::setScrollRegion(int top, int bottom)
{
    bottom = std::min(bottom, m_rows - 1);
    // A region of less than two rows is refused; the cursor goes home either way.
    if (top < bottom) {
        m_top = top;
        m_bottom = bottom;
    }
    // Homes through moveToOrigin, so with origin mode on the cursor goes to the region's top row.
    moveToOrigin(0, 0);
}

void VTState::deviceStatus(char leader, int report)
{
    // The ?-prefixed form of report 5 gets no answer.
    if (report == 5 && leader == 0) {
        replyText("\x1b[0n");
        return;
    }
    if (report != 6)
        return;
    // Under origin mode the row counts from the region's top (columns always count from
    // the screen's edge). The cursor is inside the region then, but a report never
    // names a row above the first however it got there.
    std::string r = leader == '?' ? "\x1b[?" : "\x1b[";
    // Example: origin mode, region top 4, cursor on row 6 counted from zero: it reports row 3.
    appendNumber(r, std::max(1, m_row + 1 - (m_originMode ? m_top : 0)));
    r += ';';
    appendNumber(r, m_column + 1);
    r += 'R';
    m_screen.reply(r.data(), r.size());
}

void VTState::replyText(const char* text)
{
    m_screen.reply(text, std::strlen(text));
}

// Only insert mode (4) and new-line mode (20) are kept; every other parameter is ignored.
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

// Returns the DECRQM value: 1 set, 2 reset, 0 for a mode not tracked here.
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
        // All three alternate-screen modes report the same flag, whichever one switched it.
        return state(m_altScreen);
    case 1048:
        // An action more than a mode: xterm reports it set, whatever was saved.
        return 1;
    case 66:
        return state(m_input.applicationKeypad);
    case 1000:
        // The three mouse modes share one field, so at most one of them reports set.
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

// Each parameter is applied in order, so CSI ? 1000;1006 h turns on click reporting and then SGR
// encoding.
void VTState::setPrivateMode(const VTParams& p, bool on)
{
    using ME = VTInputModes::MouseEncoding;
    // Resetting a mode that is not the current one leaves the current mode as it was. The screen
    // is told the resulting mode either way.
    auto setMouse = [&](VTScreen::MouseMode mode) {
        if (on)
            m_input.mouse = mode;
        else if (m_input.mouse == mode)
            m_input.mouse = VTScreen::MouseMode::None;
        m_screen.setMouseMode(m_input.mouse);
    };
    // Turning off an encoding falls back to X10 only if it is the one in force.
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
        case 3:
        case 40:
            // 80 and 132 columns (and the clear and home that come with the switch)
            // are left alone, as xterm does unless its user allows the switch: the
            // grid's width is the window's, and a program may not change it.
            break;
        case 5:
            if (on != m_reverseVideo)
                m_screen.setReverseVideo(m_reverseVideo = on);
            break;
        case 6:
            // Switching origin mode either way also homes the cursor, to the region's top when
            // origin mode is on.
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
            // 47 switches screens without saving or clearing; 1047 clears; 1049 also saves and
            // restores the main screen's cursor.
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
        // 9 is handled exactly like 1000 and sets click reporting.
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
