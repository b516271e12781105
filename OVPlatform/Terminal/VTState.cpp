/*
 * Interprets what the parser reports (text, control bytes, ESC, CSI, OSC and DCS sequences) and
 * turns it into cursor moves, mode changes and edits on a VTScreen, which holds the cells. Cursor
 * position, scroll region, tab stops, character sets, pen and input modes live here. Answers to
 * queries go back through m_screen.reply. The cursor's position is handed to the screen once per
 * write or resize, not once per character. m_pendingWrap keeps the cursor on the last column after
 * text reaches the margin, so the wrap happens only when the next character arrives. m_glyphRow
 * and m_glyphColumn mark the last glyph printed, so that combining marks can join it; anything
 * else resets them.
 */
#include "OVPlatform/Terminal/VTState.h"

#include "OVPlatform/Terminal/VTCharWidth.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Default tab stops fall every 8 columns, at 8, 16 and so on; column 0 is never a stop.
constexpr int TabWidth = 8;

// The DEC special graphics set: 0x5F...0x7E drawn as lines and symbols.
constexpr char32_t DecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// An int takes at most 11 characters, so the 16-byte buffer always fits; to_chars returns where
// the digits end. Example: 42 appends "42".
void appendNumber(std::string& s, int value)
{
    char digits[16];
    s.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace

// Sizes below 1 become 1. The scroll region starts as the whole screen. Example: 20 columns gives
// tab stops at 8 and 16.
VTState::VTState(int rows, int columns, VTScreen& screen)
    : m_screen(screen), m_parser(*this), m_rows(std::max(rows, 1)), m_columns(std::max(columns, 1))
{
    m_bottom = m_rows - 1;
    m_tabStops.assign(size_t(m_columns), 0);
    for (int c = TabWidth; c < m_columns; c += TabWidth)
        m_tabStops[size_t(c)] = 1;
}

void VTState::write(const char* bytes, size_t length)
{
    // The parser calls back into this object for every sequence it finds; the cursor goes to the
    // screen only after the whole chunk.
    m_parser.write(bytes, length);
    m_screen.moveCursor(m_row, m_column);
}

void VTState::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    int rowDelta = 0;
    int columnDelta = 0;
    // The screen reports in rowDelta and columnDelta how far the content moved. Only the primary
    // screen's cursor follows that move.
    m_screen.resize(rows, columns, rowDelta, columnDelta);
    if (!m_altScreen) {
        m_row += rowDelta;
        m_column += columnDelta;
    }
    // Stops already set are kept; only columns new to this width get default stops. Example:
    // widening from 10 to 20 columns adds a stop at 16 and leaves column 8 as it was.
    const int oldColumns = m_columns;
    m_rows = rows;
    m_columns = columns;
    m_row = std::clamp(m_row, 0, rows - 1);
    m_column = std::clamp(m_column, 0, columns - 1);
    // The cursor may have been clamped to a new spot, so a pending wrap from before the resize no
    // longer applies.
    m_pendingWrap = false;
    // A region set for another height may not fit this one: the whole screen scrolls.
    m_top = 0;
    m_bottom = rows - 1;
    m_tabStops.resize(size_t(columns), 0);
    for (int c = oldColumns; c < columns; ++c)
        m_tabStops[size_t(c)] = c % TabWidth == 0 && c > 0;
    m_saved.row = std::min(m_saved.row, rows - 1);
    m_saved.column = std::min(m_saved.column, columns - 1);
    // The last glyph's cell may be gone, so combining marks that follow do not attach to it.
    m_glyphRow = -1;
    m_screen.moveCursor(m_row, m_column);
}

// ---- text ------------------------------------------------------------------------

void VTState::printAscii(const char* text, size_t length)
{
    // The fast path works only while GL holds ASCII, with no single shift and no insert mode;
    // anything else goes one character at a time through printOne, which maps and shifts.
    if (m_charsets.g[m_charsets.gl] != 'B' || m_charsets.single || m_insertMode) {
        for (size_t i = 0; i < length; ++i)
            printOne(char32_t(uint8_t(text[i])));
        return;
    }
    // length must be nonzero, since its last byte is read; that byte becomes the character CSI b
    // repeats.
    m_lastChar = char32_t(uint8_t(text[length - 1]));
    // Text is written in runs up to the margin. Example: 80 columns, cursor at column 78, 5 bytes:
    // 2 go to columns 78 and 79, the cursor waits at 79 with a pending wrap, and the other 3 start
    // the next row.
    while (length) {
        if (m_pendingWrap)
            wrapToNextLine();
        const auto room = size_t(m_columns - m_column);
        // Example: room 3, length 10: bytes 0 and 1 land in columns 77 and 78, and byte 9 in
        // column 79.
        if (!m_autoWrap && length > room) {
            // Without wrapping, text past the margin overwrites the last cell.
            if (room > 1)
                m_screen.putAscii(m_row, m_column, text, room - 1);
            m_screen.putAscii(m_row, m_columns - 1, text + length - 1, 1);
            m_glyphRow = m_row;
            m_glyphColumn = m_column = m_columns - 1;
            return;
        }
        const size_t n = std::min(length, room);
        m_screen.putAscii(m_row, m_column, text, n);
        m_glyphRow = m_row;
        // The last cell written, where a combining mark that follows will go.
        m_glyphColumn = m_column + int(n) - 1;
        m_column += int(n);
        text += n;
        length -= n;
        // The cursor stays on the last column; only with auto-wrap on does the next character
        // start a new line.
        if (m_column >= m_columns) {
            m_column = m_columns - 1;
            m_pendingWrap = m_autoWrap;
        }
    }
}

void VTState::print(const char32_t* chars, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        printOne(chars[i]);
}

// A single shift picks G2 or G3 for this one character and is then used up. Under '0', bytes 0x5F
// to 0x7E index the table from 0x5F; under 'A', only '#' changes, to U+00A3.
char32_t VTState::mapCharset(char32_t c)
{
    uint8_t set = m_charsets.gl;
    if (m_charsets.single) {
        set = m_charsets.single;
        m_charsets.single = 0;
    }
    const char designation = m_charsets.g[set];
    if (designation == '0' && c >= 0x5F && c <= 0x7E)
        return DecGraphics[c - 0x5F];
    if (designation == 'A' && c == '#')
        return 0x00A3;
    return c;
}

void VTState::printOne(char32_t c)
{
    int width = 1;
    // Only 7-bit characters go through the character sets; others pass as they are.
    if (c < 0x80)
        c = mapCharset(c);
    // Everything below 0x300 counts as one cell wide. Width 0 means a combining mark: it joins the
    // last glyph, and with no last glyph it is dropped.
    if (c >= 0x300) {
        width = vtCharWidth(c);
        if (width == 0) {
            if (m_glyphRow >= 0)
                m_screen.appendMarks(m_glyphRow, m_glyphColumn, &c, 1);
            return;
        }
    }
    if (m_pendingWrap)
        wrapToNextLine();
    // With a single column there is nowhere else to go, so the wide character is written in that
    // one cell.
    if (width == 2 && m_column == m_columns - 1 && m_columns > 1) {
        // A wide character does not fit in the last cell: it goes to the next line.
        if (m_autoWrap)
            wrapToNextLine();
        else
            m_column = m_columns - 2;
    }
    if (m_insertMode)
        m_screen.scrollRect({m_row, m_row + 1, m_column, m_columns}, 0, -width);
    m_screen.putGlyph(m_row, m_column, &c, 1, width);
    m_glyphRow = m_row;
    m_glyphColumn = m_column;
    m_lastChar = c;
    m_column += width;
    // Example: 80 columns, a wide character at column 78 takes columns 78 and 79; the cursor goes
    // back to 78, on the character's first cell.
    if (m_column >= m_columns) {
        // The cursor waits on the character that reached the margin.
        m_column = std::max(m_columns - width, 0);
        m_pendingWrap = m_autoWrap;
    }
}

void VTState::wrapToNextLine()
{
    // The row is marked as wrapped before the line feed, which may scroll it away.
    m_screen.setWrapped(m_row);
    lineFeed();
    m_column = 0;
    m_pendingWrap = false;
}

// ---- controls and cursor movement ------------------------------------------------

void VTState::execute(uint8_t control)
{
    // Any control byte ends both CSI b's repeat and the combining chain.
    m_lastChar = 0;
    m_glyphRow = -1;
    switch (control) {
    case 0x07:
        m_screen.bell();
        break;
    // Backspace leaves column 0 where it is and drops a pending wrap.
    case 0x08:
        m_pendingWrap = false;
        if (m_column > 0)
            --m_column;
        break;
    case 0x09:
        tab(1);
        break;
    // LF, VT and FF all act as a line feed; newline mode adds a carriage return.
    case 0x0A:
    case 0x0B:
    case 0x0C:
        lineFeed();
        if (m_input.newLineMode)
            carriageReturn();
        break;
    case 0x0D:
        carriageReturn();
        break;
    // SO and SI put G1 or G0 into GL.
    case 0x0E:
        m_charsets.gl = 1;
        break;
    case 0x0F:
        m_charsets.gl = 0;
        break;
    default:
        break;
    }
}

void VTState::carriageReturn()
{
    m_column = 0;
    m_pendingWrap = false;
}

// Only the region's bottom row scrolls. Below the region the cursor moves down until the last row,
// where line feeds do nothing.
void VTState::lineFeed()
{
    // A line feed that scrolls leaves the cursor where it was, a pending wrap with it.
    if (m_row == m_bottom) {
        scrollUp(1);
    } else if (m_row < m_rows - 1) {
        ++m_row;
        m_pendingWrap = false;
    }
}

void VTState::reverseIndex()
{
    // Only the region's top row scrolls down; above the region the cursor moves up until row 0.
    if (m_row == m_top) {
        scrollDown(1);
    } else if (m_row > 0) {
        --m_row;
        m_pendingWrap = false;
    }
}

// A tab at the margin leaves a pending wrap pending.
void VTState::tab(int count)
{
    // Moves to the next stop or to the last column. Example: column 3 with stops at 8 and 16,
    // count 2, ends at 16.
    while (count-- > 0 && m_column < m_columns - 1) {
        ++m_column;
        while (m_column < m_columns - 1 && !m_tabStops[size_t(m_column)])
            ++m_column;
    }
}

// Mirrors tab: goes back to the previous stop or column 0, and drops a pending wrap.
void VTState::backTab(int count)
{
    m_pendingWrap = false;
    while (count-- > 0 && m_column > 0) {
        --m_column;
        while (m_column > 0 && !m_tabStops[size_t(m_column)])
            --m_column;
    }
}

void VTState::moveTo(int row, int column)
{
    // Under origin mode the cursor never leaves the scrolling region.
    m_row = m_originMode ? std::clamp(row, m_top, m_bottom) : std::clamp(row, 0, m_rows - 1);
    m_column = std::clamp(column, 0, m_columns - 1);
    m_pendingWrap = false;
}

// Under origin mode the row counts from the region's top. Example: top 5, CSI 1;1 H gives row 0,
// which becomes row 5.
void VTState::moveToOrigin(int row, int column)
{
    if (m_originMode)
        row = std::clamp(row + m_top, m_top, m_bottom);
    moveTo(row, column);
}

void VTState::scrollUp(int count)
{
    // A count larger than the region's height clears the whole region rather than reaching outside
    // it. Positive counts move content up.
    count = std::min(count, m_bottom - m_top + 1);
    m_screen.scrollRect({m_top, m_bottom + 1, 0, m_columns}, count, 0);
}

void VTState::scrollDown(int count)
{
    count = std::min(count, m_bottom - m_top + 1);
    m_screen.scrollRect({m_top, m_bottom + 1, 0, m_columns}, -count, 0);
}

// ---- editing ---------------------------------------------------------------------

// Erasing leaves a pending wrap pending: the next character still starts a new line.
void VTState::eraseInDisplay(int mode)
{
    // Mode 0 erases from the cursor to the end, 1 from the start through the cursor's cell, 2 the
    // whole screen, 3 only the scrollback; any other mode does nothing.
    switch (mode) {
    case 0:
        m_screen.erase({m_row, m_row + 1, m_column, m_columns});
        if (m_row + 1 < m_rows)
            m_screen.erase({m_row + 1, m_rows, 0, m_columns});
        break;
    case 1:
        if (m_row > 0)
            m_screen.erase({0, m_row, 0, m_columns});
        m_screen.erase({m_row, m_row + 1, 0, m_column + 1});
        break;
    case 2:
        m_screen.erase({0, m_rows, 0, m_columns});
        break;
    case 3:
        m_screen.clearScrollback();
        break;
    default:
        break;
    }
}

void VTState::eraseInLine(int mode)
{
    // The same three ranges as eraseInDisplay, limited to the cursor's row.
    if (mode == 0)
        m_screen.erase({m_row, m_row + 1, m_column, m_columns});
    else if (mode == 1)
        m_screen.erase({m_row, m_row + 1, 0, m_column + 1});
    else if (mode == 2)
        m_screen.erase({m_row, m_row + 1, 0, m_columns});
}

// Editing leaves a pending wrap pending, as erasing does.
void VTState::insertCharacters(int count)
{
    // Cells from the cursor to the margin move right; a count over the width is capped at the
    // width.
    m_screen.scrollRect({m_row, m_row + 1, m_column, m_columns}, 0, -std::min(count, m_columns));
}

void VTState::deleteCharacters(int count)
{
    m_screen.scrollRect({m_row, m_row + 1, m_column, m_columns}, 0, std::min(count, m_columns));
}

void VTState::insertLines(int count)
{
    // Lines inserted or deleted outside the region would move rows the region does not own, so
    // those calls are ignored.
    if (!insideRegion())
        return;
    m_screen.scrollRect({m_row, m_bottom + 1, 0, m_columns}, -std::min(count, m_rows), 0);
}

void VTState::deleteLines(int count)
{
    if (!insideRegion())
        return;
    m_screen.scrollRect({m_row, m_bottom + 1, 0, m_columns}, std::min(count, m_rows), 0);
}

// ---- escape sequences ------------------------------------------------------------

void VTState::escDispatch(const char* intermediates, int intermediateCount, char final)
{
    m_glyphRow = -1;
    // One intermediate covers ESC # 8, which also resets the region and homes the cursor, and ESC
    // ( ) * +, which designate G0 to G3. Only '0' and 'A' are kept; any other final counts as 'B'.
    // Example: ESC ) 0 puts DEC graphics into G1.
    if (intermediateCount == 1) {
        const char i = intermediates[0];
        if (i == '#' && final == '8') {
            m_screen.screenAlignment();
            m_top = 0;
            m_bottom = m_rows - 1;
            moveTo(0, 0);
        } else if (i >= '(' && i <= '+') {
            m_charsets.g[i - '('] = final == '0' || final == 'A' ? final : 'B';
        }
        return;
    }
    // Sequences with two or more intermediates are ignored.
    if (intermediateCount != 0)
        return;
    switch (final) {
    case '7':
        saveCursor();
        break;
    case '8':
        restoreCursor();
        break;
    case 'D':
        lineFeed();
        break;
    case 'E':
        lineFeed();
        carriageReturn();
        break;
    case 'H':
        // ESC H sets a tab stop at the cursor's column.
        m_tabStops[size_t(m_column)] = 1;
        break;
    case 'M':
        reverseIndex();
        break;
    // ESC N and ESC O take G2 or G3 for the next character only.
    case 'N':
        m_charsets.single = 2;
        break;
    case 'O':
        m_charsets.single = 3;
        break;
    // ESC Z gets the same answer as a primary device attributes query.
    case 'Z':
        replyText("\x1b[?1;2c");
        break;
    case 'c':
        fullReset();
        break;
    case '=':
        m_input.applicationKeypad = true;
        break;
    case '>':
        m_input.applicationKeypad = false;
        break;
    // ESC n and ESC o put G2 or G3 into GL.
    case 'n':
        m_charsets.gl = 2;
        break;
    case 'o':
        m_charsets.gl = 3;
        break;
    default:
        break;
    }
}

void VTState::saveCursor()
{
    // Saves position, pending wrap, pen and character sets; origin mode is not part of it.
    SavedCursor& s = m_saved;
    s.row = m_row;
    s.column = m_column;
    s.pendingWrap = m_pendingWrap;
    s.pen = m_pen;
    s.charsets = m_charsets;
}

void VTState::restoreCursor()
{
    const SavedCursor& s = m_saved;
    // Origin mode stays as it is; the cursor comes back where it was.
    m_row = s.row;
    m_column = s.column;
    // A restored cursor never has a pending wrap, whatever was saved.
    m_pendingWrap = false;
    // The hyperlink open now stays open: it is not part of the look.
    const uint16_t link = m_pen.link;
    m_pen = s.pen;
    m_pen.link = link;
    penChanged();
    m_charsets = s.charsets;
}

void VTState::softReset()
{
    // Resets modes, region, character sets, pen and the saved cursor, and shows the cursor; it
    // neither moves the cursor nor erases.
    m_insertMode = false;
    m_originMode = false;
    m_autoWrap = true;
    m_input.applicationCursorKeys = false;
    m_input.applicationKeypad = false;
    m_top = 0;
    m_bottom = m_rows - 1;
    m_charsets = Charsets();
    const uint16_t link = m_pen.link;
    m_pen = TerminalPen();
    m_pen.link = link;
    penChanged();
    if (!m_cursorVisible)
        m_screen.setCursorVisible(m_cursorVisible = true);
    m_saved = SavedCursor();
}

void VTState::fullReset()
{
    // Leaving the alternate screen first means the erase below clears the primary screen.
    if (m_altScreen)
        setAlternateScreen(false, false, false);
    softReset();
    // Unlike softReset, this pen reset also closes an open hyperlink.
    m_pen = TerminalPen();
    penChanged();
    m_input = VTInputModes();
    // m_input is already reset above; the screen needs the mouse mode told separately.
    m_screen.setMouseMode(VTScreen::MouseMode::None);
    if (m_reverseVideo)
        m_screen.setReverseVideo(m_reverseVideo = false);
    if (!m_cursorBlink)
        m_screen.setCursorBlink(m_cursorBlink = true);
    if (m_cursorShape != VTScreen::CursorShape::Block)
        m_screen.setCursorShape(m_cursorShape = VTScreen::CursorShape::Block);
    std::fill(m_tabStops.begin(), m_tabStops.end(), 0);
    for (int c = TabWidth; c < m_columns; c += TabWidth)
        m_tabStops[size_t(c)] = 1;
    m_screen.erase({0, m_rows, 0, m_columns});
    moveTo(0, 0);
    m_lastChar = 0;
}

// ---- control sequences -----------------------------------------------------------

void VTState::csiDispatch(char leader, const VTParams& p, const char* intermediates, int intermediateCount, char final)
{
    m_glyphRow = -1;
    // One intermediate covers cursor style (space q), soft reset (! p) and mode queries ($ p); any
    // other single intermediate is ignored.
    if (intermediateCount == 1) {
        const char i = intermediates[0];
        if (i == ' ' && final == 'q' && leader == 0) {
            const int style = p.value(0, 0);
            if (style > 6)
                return;
            // Styles 0, 1, 3 and 5 blink and 2, 4 and 6 do not; above 6 the request is ignored.
            // Example: 4 gives a steady underline.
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

    // With the '?' leader only h, l, J, K and n are handled; J and K erase just as they do without
    // it.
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
        // A secondary device attributes query gets a fixed answer; other '>' sequences are
        // ignored.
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
        // The cursor stops at the region's top when it starts at or below it, otherwise at row 0.
        // Example: top 5, row 7, CSI 10 A ends at row 5.
        moveTo(std::max(m_row - p.count1(0), m_row >= m_top ? m_top : 0), m_column);
        break;
    case 'B':
        // The same rule as for moving up, mirrored at the region's bottom.
        moveTo(std::min(m_row + p.count1(0), m_row <= m_bottom ? m_bottom : m_rows - 1), m_column);
        break;
    case 'C':
    case 'a':
        moveTo(m_row, m_column + p.count1(0));
        break;
    case 'D':
        moveTo(m_row, m_column - p.count1(0));
        break;
    case 'E':
        moveTo(std::min(m_row + p.count1(0), m_row <= m_bottom ? m_bottom : m_rows - 1), 0);
        break;
    case 'F':
        moveTo(std::max(m_row - p.count1(0), m_row >= m_top ? m_top : 0), 0);
        break;
    case 'G':
    case '`':
        // The parameter is 1-based, so the column is one less.
        moveTo(m_row, p.count1(0) - 1);
        break;
    case 'H':
    case 'f':
        // Both parameters are 1-based; moveToOrigin applies origin mode to the row.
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
        // CSI T is handled only with at most one parameter.
        if (p.count <= 1)
            scrollDown(p.count1(0));
        break;
    case 'X':
        // Erases cells from the cursor without shifting the rest, stopping at the margin.
        m_screen.erase({m_row, m_row + 1, m_column, std::min(m_column + p.count1(0), m_columns)});
        break;
    case 'Z':
        backTab(p.count1(0));
        break;
    case 'b':
        // m_lastChar is cleared by every control byte and by a full reset, and then nothing
        // repeats. ASCII under an ASCII GL goes through printAscii in runs of at most 256.
        // Example: CSI 300 b after 'x' prints 256 and then 44.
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
            // A combining mark after the repeat does not join the repeated character.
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
        moveTo(std::min(m_row + p.count1(0), m_row <= m_bottom ? m_bottom : m_rows - 1), m_column);
        break;
    case 'g': {
        // Mode 0 clears the stop at the cursor, 3 clears every stop; others do nothing.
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
        // A missing or zero bottom means the last row. Example: CSI 5;10 r asks for rows 4 to 9.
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
    // Example: 10 rows and CSI 5;50 r: bottom becomes 9 and the region rows 4 to 9.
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
    // Report 5 is answered only without a leader; report 6 is answered with either.
    if (report == 5 && leader == 0) {
        replyText("\x1b[0n");
        return;
    }
    if (report != 6)
        return;
    std::string r = leader == '?' ? "\x1b[?" : "\x1b[";
    // Under origin mode the row counts from the region's top. Example: top 4, row 6, column 0
    // answers ESC [ 3 ; 1 R.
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
    // Only insert mode (4) and newline mode (20) are known; other numbers are skipped.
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
    // Returns 1 for set, 2 for reset and 0 for unknown. 47, 1047 and 1049 all report the alternate
    // screen.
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
    // Turning a mode off clears it only while it is the current one; the screen is told either
    // way. Example: 1002 on, then 1000 off, leaves Drag.
    auto setMouse = [&](VTScreen::MouseMode mode) {
        if (on)
            m_input.mouse = mode;
        else if (m_input.mouse == mode)
            m_input.mouse = VTScreen::MouseMode::None;
        m_screen.setMouseMode(m_input.mouse);
    };
    // The same rule as for mouse modes, falling back to X10.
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
            // Switching origin mode homes the cursor, into the region when the mode is on.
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
        // 47 only switches screens; 1047 also clears the alternate screen; 1049 also saves and
        // restores the cursor; 1048 only saves and restores it.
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
        // 9 turns on the same click mode as 1000.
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

void VTState::setAlternateScreen(bool on, bool withCursor, bool clear)
{
    // The grid blanks the alternate screen each time it is shown; asked again while it
    // is shown, the forms that clear it clear it again.
    if (on && withCursor)
        saveCursor();
    // The screen is told only about a real switch.
    if (on != m_altScreen) {
        m_altScreen = on;
        m_glyphRow = -1;
        m_screen.setAlternateScreen(on);
    } else if (on && clear) {
        m_screen.erase({0, m_rows, 0, m_columns});
    }
    // The cursor is saved before switching and restored after switching back, so it is the primary
    // screen's position each time.
    if (!on && withCursor)
        restoreCursor();
    // Under origin mode the cursor is inside the region on whichever screen it lands.
    if (withCursor && m_originMode) {
        m_row = std::clamp(m_row, m_top, m_bottom);
        if (!on)
            m_pendingWrap = false;
    }
}

void VTState::selectGraphicRendition(const VTParams& p)
{
    auto setFlag = [&](uint8_t flag, bool on) { m_pen.attrs = uint8_t(on ? m_pen.attrs | flag : m_pen.attrs & ~flag); };
    auto reset = [&] {
        const uint16_t link = m_pen.link;  // SGR 0 resets the look, not an open hyperlink
        m_pen = TerminalPen();
        m_pen.link = link;
    };
    // An SGR with no parameters resets the pen, as SGR 0 does.
    if (p.count == 0)
        reset();
    for (int i = 0; i < p.count; ++i) {
        const int v = p.value(i, 0);
        int next = i;
        switch (v) {
        case 0:
            reset();
            break;
        case 1:
            setFlag(TerminalAttr::Bold, true);
            break;
        case 3:
            setFlag(TerminalAttr::Italic, true);
            break;
        case 4: {
            int style = 1;
            // A sub-parameter picks the underline style: 4:0 clears both, 4:2 gives double, 4:3
            // and above show as a single underline.
            if (p.continues[i] && i + 1 < p.count)
                style = p.value(i + 1, 1);
            setFlag(TerminalAttr::Underline, style == 1 || style >= 3);
            setFlag(TerminalAttr::DoubleUnderline, style == 2);
            break;
        }
        case 5:
        case 6:
            setFlag(TerminalAttr::Blink, true);
            break;
        case 7:
            setFlag(TerminalAttr::Inverse, true);
            break;
        case 9:
            setFlag(TerminalAttr::Strike, true);
            break;
        case 21:
            setFlag(TerminalAttr::Underline, false);
            setFlag(TerminalAttr::DoubleUnderline, true);
            break;
        case 22:
            setFlag(TerminalAttr::Bold, false);
            break;
        case 23:
            setFlag(TerminalAttr::Italic, false);
            break;
        case 24:
            setFlag(TerminalAttr::Underline, false);
            setFlag(TerminalAttr::DoubleUnderline, false);
            break;
        case 25:
            setFlag(TerminalAttr::Blink, false);
            break;
        case 27:
            setFlag(TerminalAttr::Inverse, false);
            break;
        case 29:
            setFlag(TerminalAttr::Strike, false);
            break;
        case 38:
        case 48: {
            uint32_t color = 0;
            // extendedColor advances next past the parameters it used; a colour it rejects leaves
            // the pen as it was.
            if (extendedColor(p, next, color))
                (v == 38 ? m_pen.fg : m_pen.bg) = color;
            break;
        }
        case 39:
            m_pen.fg = TerminalColor::Default;
            break;
        case 49:
            m_pen.bg = TerminalColor::Default;
            break;
        default:
            // 90 to 97 and 100 to 107 are the bright colours 8 to 15.
            if (v >= 30 && v <= 37)
                m_pen.fg = TerminalColor::indexed(uint8_t(v - 30));
            else if (v >= 40 && v <= 47)
                m_pen.bg = TerminalColor::indexed(uint8_t(v - 40));
            else if (v >= 90 && v <= 97)
                m_pen.fg = TerminalColor::indexed(uint8_t(v - 90 + 8));
            else if (v >= 100 && v <= 107)
                m_pen.bg = TerminalColor::indexed(uint8_t(v - 100 + 8));
            break;
        }
        // Sub-parameters belong to the parameter before them.
        i = std::max(i, next);
        while (i + 1 < p.count && p.continues[i])
            ++i;
    }
    // The screen learns of the new pen once, after every parameter is applied.
    penChanged();
}

bool VTState::extendedColor(const VTParams& p, int& i, uint32_t& color)
{
    const int start = i;
    // With colons: 5 needs an index, and 2 needs r:g:b, with an extra colour-space field skipped
    // when 5 sub-parameters arrive. i goes to the last sub-parameter whether the colour is
    // accepted or not.
    if (p.continues[start]) {
        // 38:5:n, 38:2:r:g:b or 38:2:space:r:g:b
        int end = start;
        while (end + 1 < p.count && p.continues[end])
            ++end;
        const int subs = end - start;
        i = end;
        const int kind = p.value(start + 1, -1);
        if (kind == 5 && subs >= 2) {
            const int index = p.value(start + 2, -1);
            if (index < 0 || index > 255)
                return false;
            color = TerminalColor::indexed(uint8_t(index));
            return true;
        }
        if (kind == 2 && subs >= 4) {
            const int first = subs >= 5 ? start + 3 : start + 2;
            const int r = p.value(first, 0), g = p.value(first + 1, 0), b = p.value(first + 2, 0);
            if (r > 255 || g > 255 || b > 255)
                return false;
            color = TerminalColor::rgb(uint8_t(r), uint8_t(g), uint8_t(b));
            return true;
        }
        return false;
    }
    // With semicolons, 5 uses one more parameter and 2 uses three more; i is capped at the last
    // one, so a truncated colour ends the loop. Example: "38;2;10;20;30;1" gives colour (10,20,30)
    // and then bold.
    const int kind = p.value(start + 1, -1);
    if (kind == 5) {
        i = std::min(start + 2, p.count - 1);
        const int index = p.value(start + 2, -1);
        if (index < 0 || index > 255)
            return false;
        color = TerminalColor::indexed(uint8_t(index));
        return true;
    }
    if (kind == 2) {
        i = std::min(start + 4, p.count - 1);
        if (start + 4 >= p.count)
            return false;
        const int r = p.value(start + 2, 0), g = p.value(start + 3, 0), b = p.value(start + 4, 0);
        if (r > 255 || g > 255 || b > 255)
            return false;
        color = TerminalColor::rgb(uint8_t(r), uint8_t(g), uint8_t(b));
        return true;
    }
    // An unknown kind consumes only itself.
    i = std::min(start + 1, p.count - 1);
    return false;
}

// ---- strings ---------------------------------------------------------------------

void VTState::oscDispatch(const char* data, size_t length)
{
    // Text without a semicolon, such as a bare "0", is ignored.
    const char* semicolon = static_cast<const char*>(std::memchr(data, ';', length));
    if (!semicolon)
        return;
    const std::string_view number(data, size_t(semicolon - data));
    const char* rest = semicolon + 1;
    const auto restLength = qsizetype(length - size_t(rest - data));
    if (number == "0" || number == "2") {
        m_screen.setTitle(QString::fromUtf8(rest, restLength));
    } else if (number == "1") {
        // The icon name: nothing shows it.
    } else if (number == "8") {
        // "8;params;uri" opens a hyperlink, "8;;" closes it.
        const char* split = static_cast<const char*>(std::memchr(rest, ';', size_t(restLength)));
        // Parameters between the two semicolons are ignored. Example: "8;;" leaves an empty URI
        // and closes the link, setting it to 0.
        if (!split)
            return;
        const QString uri = QString::fromUtf8(split + 1, restLength - qsizetype(split + 1 - rest));
        m_pen.link = uri.isEmpty() ? 0 : m_screen.linkId(uri);
        penChanged();
    } else {
        // Unhandled numbers reach the screen as the whole string, number included.
        m_screen.osc(data, length);
    }
}

void VTState::dcsDispatch(char leader, const VTParams& /*params*/, const char* intermediates, int intermediateCount,
                          char final, const char* data, size_t length)
{
    // Only a status request, DCS $ q, is answered; other DCS strings are dropped.
    if (leader == 0 && intermediateCount == 1 && intermediates[0] == '$' && final == 'q')
        statusString(data, length);
}

void VTState::statusString(const char* data, size_t length)
{
    const std::string_view request(data, length);
    std::string r = "\x1bP1$r";
    // Known requests answer DCS 1 $ r with the setting and ST. Example: a region of rows 1 to 24
    // answers ESC P 1 $ r 1;24r ESC \.
    if (request == "r") {
        appendNumber(r, m_top + 1);
        r += ';';
        appendNumber(r, m_bottom + 1);
        r += 'r';
    } else if (request == " q") {
        // The reverse of the cursor-style mapping in csiDispatch: 1, 3 or 5, plus one when steady.
        int style = m_cursorShape == VTScreen::CursorShape::Block       ? 1
                    : m_cursorShape == VTScreen::CursorShape::Underline ? 3
                                                                        : 5;
        appendNumber(r, m_cursorBlink ? style : style + 1);
        r += " q";
    } else if (request == "m") {
        // The answer begins with 0, so applying it resets the look before setting the flags that
        // follow.
        r += '0';
        const std::pair<uint8_t, const char*> flags[] = {
            {TerminalAttr::Bold, ";1"},
            {TerminalAttr::Italic, ";3"},
            {TerminalAttr::Underline, ";4"},
            {TerminalAttr::Blink, ";5"},
            {TerminalAttr::Inverse, ";7"},
            {TerminalAttr::Strike, ";9"},
            {TerminalAttr::DoubleUnderline, ";21"},
        };
        for (const auto& [flag, text] : flags)
            if (m_pen.attrs & flag)
                r += text;
        // Indexed colours answer base;5;n, RGB colours base;2;r;g;b, and the default colour adds
        // nothing.
        auto color = [&](uint32_t c, int base) {
            if (TerminalColor::isIndexed(c)) {
                r += ';';
                appendNumber(r, base);
                r += ";5;";
                appendNumber(r, int(c & 0xFF));
            } else if (TerminalColor::isRGB(c)) {
                r += ';';
                appendNumber(r, base);
                r += ";2;";
                appendNumber(r, int((c >> 16) & 0xFF));
                r += ';';
                appendNumber(r, int((c >> 8) & 0xFF));
                r += ';';
                appendNumber(r, int(c & 0xFF));
            }
        };
        color(m_pen.fg, 38);
        color(m_pen.bg, 48);
        r += 'm';
    } else {
        // An unknown request answers DCS 0 $ r with nothing else.
        r = "\x1bP0$r";
    }
    r += "\x1b\\";
    m_screen.reply(r.data(), r.size());
}
