#include "OVTerminal/Engine/VTState.h"

#include "OVTerminal/Engine/VTCharWidth.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr int TabWidth = 8;

// The DEC special graphics set: 0x5F...0x7E drawn as lines and symbols.
constexpr char32_t DecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

}  // namespace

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
    m_parser.write(bytes, length);
    m_screen.moveCursor(m_row, m_column);
}

void VTState::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    int rowDelta = 0;
    int columnDelta = 0;
    m_screen.resizeGrid(rows, columns, rowDelta, columnDelta);
    if (!m_altScreen) {
        m_row += rowDelta;
        m_column += columnDelta;
    }
    const int oldColumns = m_columns;
    m_rows = rows;
    m_columns = columns;
    m_row = std::clamp(m_row, 0, rows - 1);
    m_column = std::clamp(m_column, 0, columns - 1);
    m_pendingWrap = false;
    // A region set for another height may not fit this one: the whole screen scrolls.
    m_top = 0;
    m_bottom = rows - 1;
    m_tabStops.resize(size_t(columns), 0);
    for (int c = oldColumns; c < columns; ++c)
        m_tabStops[size_t(c)] = c % TabWidth == 0 && c > 0;
    for (SavedCursor& saved : m_saved) {
        saved.row = std::min(saved.row, rows - 1);
        saved.column = std::min(saved.column, columns - 1);
    }
    m_glyphRow = -1;
    m_screen.moveCursor(m_row, m_column);
}

// ---- text ------------------------------------------------------------------------

void VTState::printAscii(const char* text, size_t length)
{
    if (m_charsets.g[m_charsets.gl] != 'B' || m_charsets.single || m_insertMode) {
        printEach(text, length);
        return;
    }
    m_lastChar = char32_t(uint8_t(text[length - 1]));
    const int column = m_column;
    if (m_pendingWrap || length >= size_t(m_columns - column)) {
        printAsciiToMargin(text, length);
        return;
    }
    // The common case, a run that ends before the margin (coloured output comes as many
    // short ones). The state is brought up to date first and the rest is kept out of
    // line, so that the call to the screen is the last thing done and needs no frame.
    m_glyphRow = m_row;
    m_glyphColumn = column + int(length) - 1;
    m_column = column + int(length);
    m_screen.putAscii(m_row, column, text, length);
}

void VTState::printEach(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        printOne(char32_t(uint8_t(text[i])));
}

void VTState::printAsciiToMargin(const char* text, size_t length)
{
    while (length) {
        if (m_pendingWrap && m_autoWrap)
            wrapToNextLine();
        const auto room = size_t(m_columns - m_column);
        if (!m_autoWrap && length > room) {
            // Without wrapping, text past the margin overwrites the last cell.
            if (room > 1)
                m_screen.putAscii(m_row, m_column, text, room - 1);
            m_screen.putAscii(m_row, m_columns - 1, text + length - 1, 1);
            m_glyphRow = m_row;
            m_glyphColumn = m_column = m_columns - 1;
            m_pendingWrap = true;
            return;
        }
        const size_t n = std::min(length, room);
        m_screen.putAscii(m_row, m_column, text, n);
        m_glyphRow = m_row;
        m_glyphColumn = m_column + int(n) - 1;
        m_column += int(n);
        text += n;
        length -= n;
        if (m_column >= m_columns) {
            m_column = m_columns - 1;
            m_pendingWrap = true;
        }
    }
}

void VTState::print(const char32_t* chars, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        printOne(chars[i]);
}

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
    if (c < 0x80)
        c = mapCharset(c);
    if (c >= 0x300) {
        width = vtCharWidth(c);
        if (width == 0) {
            if (m_glyphRow >= 0)
                m_screen.appendMarks(m_glyphRow, m_glyphColumn, &c, 1);
            return;
        }
    }
    if (m_pendingWrap && m_autoWrap)
        wrapToNextLine();
    if (width == 2 && m_column == m_columns - 1 && m_columns > 1) {
        // A wide character does not fit in the last cell: it goes to the next line, or
        // without wrapping it is dropped and the row stays as it was, as in xterm,
        // which forgets the wrap that was pending there too.
        if (!m_autoWrap) {
            m_glyphRow = -1;
            m_lastChar = c;
            m_pendingWrap = false;
            return;
        }
        wrapToNextLine();
    }
    if (m_insertMode)
        m_screen.scrollRect({m_row, m_row + 1, m_column, m_columns}, 0, -width);
    m_screen.putGlyph(m_row, m_column, &c, 1, width);
    m_glyphRow = m_row;
    m_glyphColumn = m_column;
    m_lastChar = c;
    m_column += width;
    if (m_column >= m_columns) {
        // The cursor waits in the last column, on the right half of a wide character
        // that reached the margin (as xterm reports it).
        m_column = m_columns - 1;
        m_pendingWrap = true;
    }
}

void VTState::wrapToNextLine()
{
    m_screen.setWrapped(m_row);
    lineFeed();
    m_column = 0;
    m_pendingWrap = false;
}

// ---- controls and cursor movement ------------------------------------------------

void VTState::execute(uint8_t control)
{
    m_lastChar = 0;
    m_glyphRow = -1;
    switch (control) {
    case 0x07:
        m_screen.bell();
        break;
    case 0x08:
        m_pendingWrap = false;
        if (m_column > 0)
            --m_column;
        break;
    case 0x09:
        tab(1);
        break;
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
    while (count-- > 0 && m_column < m_columns - 1) {
        ++m_column;
        while (m_column < m_columns - 1 && !m_tabStops[size_t(m_column)])
            ++m_column;
    }
}

void VTState::backTab(int count)
{
    m_pendingWrap = false;
    while (count-- > 0 && m_column > 0) {
        --m_column;
        while (m_column > 0 && !m_tabStops[size_t(m_column)])
            --m_column;
    }
}

int VTState::rowUp(int count) const
{
    return std::max(m_row - count, m_row >= m_top ? m_top : 0);
}

int VTState::rowDown(int count) const
{
    return std::min(m_row + count, m_row <= m_bottom ? m_bottom : m_rows - 1);
}

void VTState::moveTo(int row, int column)
{
    // Under origin mode the cursor never leaves the scrolling region.
    m_row = m_originMode ? std::clamp(row, m_top, m_bottom) : std::clamp(row, 0, m_rows - 1);
    m_column = std::clamp(column, 0, m_columns - 1);
    m_pendingWrap = false;
}

void VTState::moveToOrigin(int row, int column)
{
    if (m_originMode)
        row = std::clamp(row + m_top, m_top, m_bottom);
    moveTo(row, column);
}

void VTState::scrollUp(int count)
{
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
    switch (mode) {
    case 0:
        // From the top left corner it is the whole screen, and the grid is told so.
        if (m_row == 0 && m_column == 0) {
            m_screen.erase({0, m_rows, 0, m_columns});
            break;
        }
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
    m_screen.scrollRect({m_row, m_row + 1, m_column, m_columns}, 0, -std::min(count, m_columns));
}

void VTState::deleteCharacters(int count)
{
    m_screen.scrollRect({m_row, m_row + 1, m_column, m_columns}, 0, std::min(count, m_columns));
}

// Inserting and deleting lines puts the cursor at the left margin, as on the VT102
// and in xterm: programs write the new line's text next without a carriage return.
// Outside the scrolling region nothing happens, the cursor stays where it is.
void VTState::insertLines(int count)
{
    if (!insideRegion())
        return;
    m_screen.scrollRect({m_row, m_bottom + 1, 0, m_columns}, -std::min(count, m_rows), 0);
    carriageReturn();
}

void VTState::deleteLines(int count)
{
    if (!insideRegion())
        return;
    m_screen.scrollRect({m_row, m_bottom + 1, 0, m_columns}, std::min(count, m_rows), 0);
    carriageReturn();
}

// ---- escape sequences ------------------------------------------------------------

void VTState::escDispatch(const char* intermediates, int intermediateCount, char final)
{
    m_glyphRow = -1;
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
        m_tabStops[size_t(m_column)] = 1;
        break;
    case 'M':
        reverseIndex();
        break;
    case 'N':
        m_charsets.single = 2;
        break;
    case 'O':
        m_charsets.single = 3;
        break;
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
    SavedCursor& s = savedCursor();
    s.row = m_row;
    s.column = m_column;
    s.pen = m_pen;
    s.charsets = m_charsets;
    s.originMode = m_originMode;
    s.pendingWrap = m_pendingWrap;
}

void VTState::restoreCursor()
{
    const SavedCursor& s = savedCursor();
    // Origin mode comes back with the cursor, which returns where it was; under origin
    // mode it lands inside the region in force now.
    m_originMode = s.originMode;
    moveTo(s.row, s.column);
    // A wrap pending at the margin comes back too: the next character starts the next
    // row if autowrap is on by then, as in xterm. Only where it still means that: in
    // the last column (the screen may have been narrowed since).
    m_pendingWrap = s.pendingWrap && m_column == m_columns - 1;
    // The hyperlink open now stays open: it is not part of the look.
    const uint16_t link = m_pen.link;
    m_pen = s.pen;
    m_pen.link = link;
    penChanged();
    m_charsets = s.charsets;
}

void VTState::softReset()
{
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
    savedCursor() = SavedCursor();
}

void VTState::fullReset()
{
    if (m_altScreen)
        setAlternateScreen(false, false, false);
    softReset();
    for (SavedCursor& saved : m_saved)
        saved = SavedCursor();
    m_pen = TerminalPen();
    penChanged();
    m_screen.forgetLinks();
    m_input = VTInputModes();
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

void VTState::setAlternateScreen(bool on, bool withCursor, bool clear)
{
    // The grid blanks the alternate screen each time it is shown; asked again while it
    // is shown, the forms that clear it clear it again. The cursor is saved before the
    // switch and restored after it: both times the screen's is the one in view then.
    if (on && withCursor)
        saveCursor();
    if (on != m_altScreen) {
        m_altScreen = on;
        m_glyphRow = -1;
        m_screen.setAlternateScreen(on);
    } else if (on && clear) {
        m_screen.erase({0, m_rows, 0, m_columns});
    }
    if (!on && withCursor)
        restoreCursor();
}

void VTState::appendNumber(std::string& s, int value)
{
    char digits[16];
    s.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
