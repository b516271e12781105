/*
 * Keeps a terminal screen model driven by libvterm, whose state layer calls the on* handlers
 * through the callback tables below. Cells go into a ring of rows that holds the scrollback
 * followed by the m_rows screen rows, or into the separate m_alt rows while the alternate screen
 * is shown. Each change marks rows in m_dirty and sets m_damaged; write() tells the client once
 * per call, and takeDamage() hands the dirty rows and the scroll flag over and clears them.
 * m_wrapRow is the row whose right margin the last glyph reached, so a glyph at column 0 of the
 * next row marks it wrapped, and reflowMain rejoins wrapped rows when the width changes.
 */
#include "OVPlatform/Terminal/TerminalEmulator.h"

#include <charconv>
#include <vterm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The user pointer is the emulator registered in the constructor.
TerminalEmulator* self(void* user)
{
    return static_cast<TerminalEmulator*>(user);
}

int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
{
    return self(user)->onPutGlyph(info->chars, info->width, pos.row, pos.col);
}
int movecursor(VTermPos pos, VTermPos, int visible, void* user)
{
    return self(user)->onMoveCursor(pos.row, pos.col, visible != 0);
}
int scrollrect(VTermRect r, int downward, int rightward, void* user)
{
    return self(user)->onScrollRect(r.start_row, r.end_row, r.start_col, r.end_col, downward, rightward);
}
int moverect(VTermRect dest, VTermRect src, void* user)
{
    return self(user)->onMoveRect(dest.start_row, dest.start_col, src.start_row, src.end_row, src.start_col,
                                  src.end_col);
}
int erase(VTermRect r, int, void* user)
{
    return self(user)->onErase(r.start_row, r.end_row, r.start_col, r.end_col);
}
int initpen(void* user)
{
    return self(user)->onInitPen();
}
int setpenattr(VTermAttr attr, VTermValue* val, void* user)
{
    return self(user)->onSetPenAttr(attr, val);
}
int settermprop(VTermProp prop, VTermValue* val, void* user)
{
    return self(user)->onSetTermProp(prop, val);
}
int bell(void* user)
{
    return self(user)->onBell();
}
// The cursor movement the handler decides on is written back through the delta pointers.
int resize(int rows, int cols, VTermPos* delta, void* user)
{
    return self(user)->onResize(rows, cols, &delta->row, &delta->col);
}
// Returns 0 for commands the emulator does not handle.
int osc(const char* command, size_t length, void* user)
{
    return self(user)->onOSC(command, length);
}
void output(const char* bytes, size_t length, void* user)
{
    self(user)->onOutput(bytes, length);
}

// The trailing entry is left unset.
const VTermStateCallbacks stateCallbacks = {
    putglyph, movecursor, scrollrect, moverect, erase, initpen, setpenattr, settermprop, bell, resize, nullptr,
};
// Only OSC commands are taken from the fallbacks; other unrecognised sequences are left to
// libvterm.
const VTermParserCallbacks fallbackCallbacks = {
    nullptr, nullptr, nullptr, nullptr, osc, nullptr, nullptr,
};

uint32_t cellColor(const VTermColor& c)
{
    // A colour flagged as the default foreground or the default background maps to Default, so the
    // renderer picks the default for whichever role it fills.
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
        return TerminalColor::Default;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return TerminalColor::indexed(c.indexed.idx);
    return TerminalColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

bool rowIsBlank(const TerminalRow& row)
{
    // Attributes other than the background are not looked at, so a row of blank underlined cells
    // still counts as blank.
    return std::all_of(row.cells.begin(), row.cells.end(),
                       [](const TerminalCell& c) { return c.ch == 0 && TerminalColor::isDefault(c.bg); });
}

}  // namespace

TerminalEmulator::TerminalEmulator(int rows, int columns, TerminalEmulatorClient* client)
    : m_client(client), m_rows(std::max(rows, 1)), m_columns(std::max(columns, 1)),
      m_ring(size_t(DefaultScrollbackLines + m_rows))
{
    // The ring starts with exactly the screen rows, so scrollbackCount() is 0.
    for (int r = 0; r < m_rows; ++r)
        m_ring.pushBack(m_columns, TerminalCell());
    m_alt.resize(size_t(m_rows));
    for (auto& row : m_alt)
        row.reset(m_columns, TerminalCell());
    // Every row starts dirty so the first damage covers the whole screen.
    m_dirty.assign(size_t(m_rows), 1);

    m_vt = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, output, this);
    m_state = vterm_obtain_state(m_vt);
    // The callbacks are set before the reset so the reset's pen and cursor events reach this
    // object.
    vterm_state_set_callbacks(m_state, &stateCallbacks, this);
    vterm_state_set_unrecognised_fallbacks(m_state, &fallbackCallbacks, this);
    vterm_state_reset(m_state, 1);
}

TerminalEmulator::~TerminalEmulator()
{
    vterm_free(m_vt);
}

void TerminalEmulator::write(const char* bytes, size_t length)
{
    if (length == 0)
        return;
    // While set, bytes libvterm emits are replies to the program's queries and go to
    // emulatorReply.
    m_parsing = true;
    // All damage from the whole buffer is reported in one emulatorDamaged call below.
    m_guard.feed(bytes, length, *this);
    m_parsing = false;
    if (m_damaged && m_client)
        m_client->emulatorDamaged();
}

void TerminalEmulator::parse(const char* bytes, size_t length)
{
    vterm_input_write(m_vt, bytes, length);
}

void TerminalEmulator::screenAlignment()
{
    // Fills every screen row with 'E' in the current pen's colours and clears wrap marks.
    TerminalCell e = m_penCell;
    e.ch = U'E';
    for (int r = 0; r < m_rows; ++r) {
        TerminalRow& line = row(r);
        std::fill(line.cells.begin(), line.cells.end(), e);
        line.marks.clear();
        line.wrapped = false;
    }
    m_wrapRow = -1;
    damageAll();
}

void TerminalEmulator::clearScrollback()
{
    // Nothing to clear when the ring holds only screen rows.
    if (int(m_ring.size()) == m_rows)
        return;
    rowsMoved();
    while (int(m_ring.size()) > m_rows)
        m_ring.popFront();
    m_scrolled = true;
    damageAll();
}

void TerminalEmulator::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    if (rows == m_rows && columns == m_columns)
        return;
    const bool heightChanged = rows != m_rows;
    // libvterm calls back onResize from here, which reflows or trims the ring and moves the
    // cursor.
    vterm_set_size(m_vt, rows, columns);
    if (heightChanged) {
        // A scrolling region set for a taller screen can lie below a shorter one, and
        // libvterm 0.1.4 then scrolls with a negative size. As in xterm, a new height
        // resets the region to the whole screen; the cursor stays where it is.
        const int row = m_cursorRow;
        const int column = m_cursorColumn;
        vterm_input_write(m_vt, "\x1b[r", 3);  // also moves the cursor home
        char move[32] = "\x1b[";
        // The move is 1-based: a cursor at row 4, column 9 sends ESC[5;10H.
        char* end = std::to_chars(move + 2, move + sizeof move, row + 1).ptr;
        *end++ = ';';
        end = std::to_chars(end, move + sizeof move, column + 1).ptr;
        *end++ = 'H';
        vterm_input_write(m_vt, move, size_t(end - move));
    }
    if (m_client)
        m_client->emulatorDamaged();
}

void TerminalEmulator::setScrollbackLimit(int lines)
{
    rowsMoved();
    m_scrollbackLimit = std::max(lines, 0);
    // The ring holds the scrollback limit plus the screen rows.
    m_ring.setLimit(size_t(m_scrollbackLimit + m_rows));
    damageAll();
}

int TerminalEmulator::scrollbackCount() const
{
    // The alternate screen has no scrollback.
    return m_altScreen ? 0 : int(m_ring.size()) - m_rows;
}

const TerminalRow& TerminalEmulator::screenRow(int r) const
{
    // Screen row r is ring index size - m_rows + r: with 1024 rows in the ring and 24 on screen,
    // row 0 is index 1000.
    return m_altScreen ? m_alt[size_t(r)] : m_ring[m_ring.size() - size_t(m_rows) + size_t(r)];
}

const TerminalRow& TerminalEmulator::line(int index) const
{
    // Indexes count from the oldest scrollback line, except on the alternate screen, which has
    // only screen rows.
    if (m_altScreen)
        return m_alt[size_t(index)];
    return m_ring[size_t(index)];
}

QString TerminalEmulator::lineText(int index, int fromColumn, int toColumn) const
{
    const TerminalRow& r = line(index);
    // A negative toColumn means to the end of the row; fromColumn below 0 starts at column 0.
    int end = toColumn < 0 ? int(r.cells.size()) : std::min<int>(toColumn, int(r.cells.size()));
    QString text;
    for (int c = std::max(fromColumn, 0); c < end; ++c) {
        const TerminalCell& cell = r.cells[size_t(c)];
        // Right halves of wide characters add nothing; empty cells become spaces, and trailing
        // spaces are dropped below.
        if (cell.width == 0)
            continue;
        if (cell.ch == 0) {
            text += QLatin1Char(' ');
            continue;
        }
        char32_t ch = cell.ch;
        text += QString::fromUcs4(&ch, 1);
        if (const std::u32string* marks = r.marksAt(c))
            text += QString::fromUcs4(marks->data(), qsizetype(marks->size()));
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QString TerminalEmulator::linkTarget(uint16_t link) const
{
    // Ids are 1-based; 0 means no link.
    if (link == 0 || link > m_links.size())
        return {};
    return m_links[link - 1];
}

uint16_t TerminalEmulator::internLink(const QString& uri)
{
    auto it = m_linkIds.constFind(uri);
    if (it != m_linkIds.constEnd())
        return it.value();
    // Program-chosen links are few; a stream that invents endless ones stops getting
    // new ids rather than growing without bound.
    if (m_links.size() >= 4096)
        return 0;
    m_links.push_back(uri);
    // The id is the new size, so the first link gets 1.
    auto id = uint16_t(m_links.size());
    m_linkIds.insert(uri, id);
    return id;
}

bool TerminalEmulator::bracketedPaste()
{
    m_captured.clear();
    m_capturing = true;
    // Any bytes libvterm produces for the paste start are caught by onOutput into m_captured; the
    // result says whether it produced any.
    vterm_keyboard_start_paste(m_vt);
    m_capturing = false;
    return !m_captured.isEmpty();
}

bool TerminalEmulator::takeDamage(std::vector<uint8_t>& rows, bool& scrolled)
{
    if (!m_damaged)
        return false;
    // The caller gets a copy and the emulator's flags are then all cleared.
    rows = m_dirty;
    scrolled = m_scrolled;
    std::fill(m_dirty.begin(), m_dirty.end(), 0);
    m_scrolled = false;
    m_damaged = false;
    return true;
}

void TerminalEmulator::damageRow(int r)
{
    // Rows outside the screen are not marked, but damage is still reported.
    if (r >= 0 && r < m_rows)
        m_dirty[size_t(r)] = 1;
    m_damaged = true;
}

void TerminalEmulator::damageAll()
{
    std::fill(m_dirty.begin(), m_dirty.end(), 1);
    m_damaged = true;
}

void TerminalEmulator::fillCells(TerminalRow& r, int from, int to)
{
    from = std::max(from, 0);
    to = std::min<int>(to, int(r.cells.size()));
    if (from >= to)
        return;
    // Erased cells take the current pen, so erasing with a background colour shows it.
    std::fill(r.cells.begin() + from, r.cells.begin() + to, TerminalCell::blank(m_pen));
    r.clearMarks(from, to);
}

void TerminalEmulator::copyCells(const TerminalRow& src, int srcStart, TerminalRow& dst, int dstStart, int count)
{
    // libvterm 0.1.4 can report rectangles that reach past the rows (insert mode after
    // a cursor restored across a resize): copy only what lies inside both.
    const int srcSize = int(src.cells.size());
    const int dstSize = int(dst.cells.size());
    if (srcStart < 0 || dstStart < 0 || srcStart >= srcSize || dstStart >= dstSize)
        return;
    count = std::min({count, srcSize - srcStart, dstSize - dstStart});
    if (count <= 0)
        return;
    // The cells and marks are copied out first, so a source and destination in the same row may
    // overlap.
    std::vector<TerminalCell> cells(src.cells.begin() + srcStart, src.cells.begin() + srcStart + count);
    std::vector<std::pair<int, std::u32string>> marks;
    for (const auto& m : src.marks)
        if (m.first >= srcStart && m.first < srcStart + count)
            marks.emplace_back(m.first - srcStart + dstStart, m.second);
    std::copy(cells.begin(), cells.end(), dst.cells.begin() + dstStart);
    // Marks in the destination range are replaced by the copied ones.
    dst.clearMarks(dstStart, dstStart + count);
    dst.marks.insert(dst.marks.end(), marks.begin(), marks.end());
}

// Called for every character of output, so the common case stays small enough to be
// inlined into the callback: one narrow character over another, away from both margins
// (where line wrapping is tracked) and on a row without combining marks.
inline int TerminalEmulator::onPutGlyph(const uint32_t* chars, int width, int r, int column)
{
    // The unsigned subtraction is at most 1 only for U+2A7D and U+2A7E, which need the graphics
    // check below. Column 0 and the last three columns take the full path for wrap tracking: with
    // 80 columns the fast path covers columns 1 to 77.
    if (width == 1 && chars[1] == 0 && chars[0] - 0x2A7Du > 1u && unsigned(r) < unsigned(m_rows) && column > 0
        && column + 2 < m_columns) {
        TerminalRow& line = glyphRow(r);
        TerminalCell& cell = line.cells[size_t(column)];
        // A narrow target cell means no half of a wide character is overwritten.
        if (cell.width == 1 && line.marks.empty()) {
            cell = m_penCell;
            cell.ch = chars[0];
            // Same value the full path would give here, since this column is away from the margin.
            m_wrapRow = -1;
            m_dirty[size_t(r)] = 1;
            m_damaged = true;
            return 1;
        }
    }
    return putGlyphAnywhere(chars, width, r, column);
}

int TerminalEmulator::putGlyphAnywhere(const uint32_t* chars, int width, int r, int column)
{
    // Glyphs outside the screen are dropped.
    if (r < 0 || r >= m_rows || column < 0 || column >= m_columns)
        return 1;
    // A zero-width glyph with characters is combining marks without their base.
    if (width == 0 && chars[0] != 0)
        return attachLoneMarks(chars, r, column);
    // The previous glyph filled the row above to its margin, so this row continues it.
    if (column == 0 && m_wrapRow >= 0 && m_wrapRow == r - 1)
        row(r - 1).wrapped = true;
    // Ending one cell short of the margin counts too: a wide character that does not
    // fit in the last cell wraps to the next row.
    m_wrapRow = column + width >= m_columns - 1 ? r : -1;

    TerminalRow& line = row(r);
    auto& cells = line.cells;
    // Overwriting half of a wide character leaves no stray half behind.
    if (cells[size_t(column)].width == 0 && column > 0 && cells[size_t(column) - 1].width == 2)
        cells[size_t(column) - 1] = TerminalCell::blank(m_pen);
    // end is one past the last covered cell; if that last cell was a wide character's left half,
    // its right half at end is cleared.
    int end = std::min(column + std::max(width, 1), m_columns);
    if (cells[size_t(end) - 1].width == 2 && end < m_columns)
        cells[size_t(end)] = TerminalCell::blank(m_pen);

    TerminalCell cell = m_penCell;
    cell.ch = chars[0];
    // libvterm's DEC special graphics give y and z as the slanted U+2A7D and U+2A7E.
    if ((cell.ch == 0x2A7D || cell.ch == 0x2A7E) && m_guard.decGraphicsDesignated())
        cell.ch = cell.ch == 0x2A7D ? U'\u2264' : U'\u2265';
    // A wide character in the last column is stored as narrow, since its right half has no cell.
    cell.width = uint8_t(width == 2 && column + 1 < m_columns ? 2 : 1);
    cells[size_t(column)] = cell;
    line.clearMarks(column, end);
    if (cell.width == 2) {
        TerminalCell tail = cell;
        tail.ch = 0;
        tail.width = 0;
        cells[size_t(column) + 1] = tail;
    }
    if (chars[0] != 0 && chars[1] != 0) {
        std::u32string marks;
        // At most 31 marks after the base character are kept.
        for (int i = 1; i < 32 && chars[i]; ++i)
            marks.push_back(chars[i]);
        line.marks.emplace_back(column, std::move(marks));
    }
    damageRow(r);
    return 1;
}

int TerminalEmulator::attachLoneMarks(const uint32_t* chars, int r, int column)
{
    // Combining marks that reach libvterm in a later write than the character in the
    // last column they follow come without it, on the next row: they belong to that
    // character (or to the one before them on the same row).
    int baseRow = r;
    // The base is the cell to the left, or the last cell of the row above for column 0.
    int baseColumn = column - 1;
    if (baseColumn < 0) {
        baseRow = r - 1;
        baseColumn = m_columns - 1;
    }
    if (baseRow < 0)
        return 1;
    TerminalRow& line = row(baseRow);
    // A right half points to the wide character's left half.
    if (line.cells[size_t(baseColumn)].width == 0 && baseColumn > 0)
        --baseColumn;
    // Marks with no base character are dropped.
    if (line.cells[size_t(baseColumn)].ch == 0)
        return 1;
    std::u32string marks;
    for (int i = 0; i < 32 && chars[i]; ++i)
        marks.push_back(chars[i]);
    auto existing = std::find_if(line.marks.begin(), line.marks.end(),
                                 [&](const auto& m) { return m.first == baseColumn; });
    if (existing != line.marks.end()) {
        // Appended only while the list holds fewer than 32 marks.
        if (existing->second.size() < 32)
            existing->second += marks;
    } else {
        line.marks.emplace_back(baseColumn, std::move(marks));
    }
    damageRow(baseRow);
    return 1;
}

int TerminalEmulator::onMoveCursor(int r, int column, bool)
{
    // libvterm leaves its cursor one cell left of the screen after a zero-width
    // character at the start of a row; we show it on the screen.
    r = std::clamp(r, 0, m_rows - 1);
    column = std::clamp(column, 0, m_columns - 1);
    // m_wrapRow is kept only while the cursor waits in the last column of that row.
    if (!(r == m_wrapRow && column == m_columns - 1))
        m_wrapRow = -1;
    if (r == m_cursorRow && column == m_cursorColumn)
        return 1;
    // Both the old and the new cursor row are repainted.
    damageRow(m_cursorRow);
    m_cursorRow = r;
    m_cursorColumn = column;
    damageRow(m_cursorRow);
    return 1;
}

void TerminalEmulator::scrollMainIntoScrollback(int endRow, int count)
{
    // Each new blank row at the end pushes the top screen row into the scrollback; when the region
    // ends above the bottom, the new row is moved to screen row endRow - 1 so rows below the
    // region keep their place.
    rowsMoved();
    TerminalCell fill = TerminalCell::blank(m_pen);
    for (int k = 0; k < count; ++k) {
        m_ring.pushBack(m_columns, fill);
        if (endRow < m_rows) {
            size_t n = m_ring.size();
            m_ring.rotate(n - 1, n - size_t(m_rows) + size_t(endRow) - 1);
        }
    }
    m_scrolled = true;
    damageAll();
}

int TerminalEmulator::onScrollRect(int startRow, int endRow, int startCol, int endCol, int downward, int rightward)
{
    int height = endRow - startRow;
    int width = endCol - startCol;
    if (height <= 0 || width <= 0)
        return 1;
    // The wrap mark moves with the scrolled rows and is dropped if it leaves the region.
    if (m_wrapRow >= startRow && m_wrapRow < endRow) {
        m_wrapRow -= downward;
        if (m_wrapRow < startRow || m_wrapRow >= endRow)
            m_wrapRow = -1;
    }

    // A full-width region from the top scrolling upwards on the main screen.
    if (!m_altScreen && startRow == 0 && startCol == 0 && endCol == m_columns && downward > 0 && rightward == 0) {
        // Lines leaving the top of the main screen go to the scrollback.
        scrollMainIntoScrollback(endRow, std::min(downward, height));
        return 1;
    }

    // A shift as large as the region leaves nothing to move, so the region is only cleared.
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        for (int r = startRow; r < endRow; ++r) {
            fillCells(row(r), startCol, endCol);
            damageRow(r);
        }
        return 1;
    }

    if (rightward == 0 && startCol == 0 && endCol == m_columns) {
        // Whole rows: move the row objects, not their cells.
        if (downward > 0) {
            for (int r = startRow; r < endRow - downward; ++r)
                std::swap(row(r), row(r + downward));
            for (int r = endRow - downward; r < endRow; ++r)
                row(r).reset(m_columns, TerminalCell::blank(m_pen));
        } else {
            int up = -downward;
            for (int r = endRow - 1; r >= startRow + up; --r)
                std::swap(row(r), row(r - up));
            for (int r = startRow; r < startRow + up; ++r)
                row(r).reset(m_columns, TerminalCell::blank(m_pen));
        }
        for (int r = startRow; r < endRow; ++r)
            damageRow(r);
        // Only a scroll of the whole screen height counts as a scroll for the client.
        m_scrolled = m_scrolled || height == m_rows;
        return 1;
    }

    // Part of the width (insert or delete characters, or a rectangle).
    int srcRow0 = startRow + std::max(downward, 0), srcRow1 = endRow + std::min(downward, 0);
    int srcCol0 = startCol + std::max(rightward, 0), srcCol1 = endCol + std::min(rightward, 0);
    int dstRow0 = startRow + std::max(-downward, 0);
    int dstCol0 = startCol + std::max(-rightward, 0);
    onMoveRect(dstRow0, dstCol0, srcRow0, srcRow1, srcCol0, srcCol1);
    if (downward > 0)
        onErase(endRow - downward, endRow, startCol, endCol);
    else if (downward < 0)
        onErase(startRow, startRow - downward, startCol, endCol);
    if (rightward > 0)
        onErase(startRow, endRow, endCol - rightward, endCol);
    else if (rightward < 0)
        onErase(startRow, endRow, startCol, startCol - rightward);
    return 1;
}

int TerminalEmulator::onMoveRect(int dstRow, int dstCol, int srcStartRow, int srcEndRow, int srcStartCol, int srcEndCol)
{
    int height = srcEndRow - srcStartRow;
    int width = srcEndCol - srcStartCol;
    auto moveOne = [&](int i) {
        TerminalRow& dst = row(dstRow + i);
        const TerminalRow& src = row(srcStartRow + i);
        copyCells(src, srcStartCol, dst, dstCol, width);
        damageRow(dstRow + i);
    };
    // Copying in this order keeps overlapping rows from being overwritten before they are read.
    if (dstRow <= srcStartRow) {
        for (int i = 0; i < height; ++i)
            moveOne(i);
    } else {
        for (int i = height - 1; i >= 0; --i)
            moveOne(i);
    }
    return 1;
}

int TerminalEmulator::onErase(int startRow, int endRow, int startCol, int endCol)
{
    for (int r = std::max(startRow, 0); r < std::min(endRow, m_rows); ++r) {
        TerminalRow& line = row(r);
        fillCells(line, startCol, endCol);
        // An erase that reaches the right margin breaks the row's wrap into the next.
        if (endCol >= m_columns)
            line.wrapped = false;
        damageRow(r);
    }
    return 1;
}

int TerminalEmulator::onInitPen()
{
    // SGR 0 resets the look, not an open hyperlink.
    uint16_t link = m_pen.link;
    m_pen = TerminalPen();
    m_pen.link = link;
    penChanged();
    return 1;
}

void TerminalEmulator::penChanged()
{
    // Glyph handlers copy m_penCell, so it is rebuilt from the pen on every change.
    m_penCell = TerminalCell();
    m_penCell.fg = m_pen.fg;
    m_penCell.bg = m_pen.bg;
    m_penCell.link = m_pen.link;
    m_penCell.attrs = m_pen.attrs;
}

int TerminalEmulator::onSetPenAttr(int attr, const void* value)
{
    const auto* val = static_cast<const VTermValue*>(value);
    auto setFlag = [&](uint8_t flag, bool on) { m_pen.attrs = uint8_t(on ? m_pen.attrs | flag : m_pen.attrs & ~flag); };
    switch (attr) {
    case VTERM_ATTR_BOLD:
        setFlag(TerminalAttr::Bold, val->boolean);
        break;
    case VTERM_ATTR_ITALIC:
        setFlag(TerminalAttr::Italic, val->boolean);
        break;
    case VTERM_ATTR_UNDERLINE:
        // Underline styles 1 and 3 show as single, 2 as double, and any other value as none.
        setFlag(TerminalAttr::Underline, val->number == 1 || val->number == 3);
        setFlag(TerminalAttr::DoubleUnderline, val->number == 2);
        break;
    case VTERM_ATTR_BLINK:
        setFlag(TerminalAttr::Blink, val->boolean);
        break;
    case VTERM_ATTR_REVERSE:
        setFlag(TerminalAttr::Inverse, val->boolean);
        break;
    case VTERM_ATTR_STRIKE:
        setFlag(TerminalAttr::Strike, val->boolean);
        break;
    case VTERM_ATTR_FOREGROUND:
        m_pen.fg = cellColor(val->color);
        break;
    case VTERM_ATTR_BACKGROUND:
        m_pen.bg = cellColor(val->color);
        break;
    default:
        // Attributes not handled here leave the pen untouched.
        return 1;
    }
    penChanged();
    return 1;
}

int TerminalEmulator::onSetTermProp(int prop, const void* value)
{
    const auto* val = static_cast<const VTermValue*>(value);
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        m_cursorVisible = val->boolean;
        damageRow(m_cursorRow);
        break;
    case VTERM_PROP_CURSORBLINK:
        m_cursorBlink = val->boolean;
        damageRow(m_cursorRow);
        break;
    case VTERM_PROP_CURSORSHAPE:
        m_cursorShape = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::Underline
                        : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                         : CursorShape::Block;
        damageRow(m_cursorRow);
        break;
    case VTERM_PROP_MOUSE:
        m_mouseMode = val->number == VTERM_PROP_MOUSE_CLICK  ? MouseMode::Click
                      : val->number == VTERM_PROP_MOUSE_DRAG ? MouseMode::Drag
                      : val->number == VTERM_PROP_MOUSE_MOVE ? MouseMode::Move
                                                             : MouseMode::None;
        break;
    case VTERM_PROP_REVERSE:
        m_reverseVideo = val->boolean;
        damageAll();
        break;
    case VTERM_PROP_ALTSCREEN: {
        bool on = val->boolean != 0;
        // A repeated switch to the same screen does nothing.
        if (on == m_altScreen)
            break;
        m_altScreen = on;
        rowsMoved();
        // Entering the alternate screen clears it; the main screen's rows stay as they were.
        if (on)
            for (auto& r : m_alt)
                r.reset(m_columns, TerminalCell());
        m_wrapRow = -1;
        m_scrolled = true;
        damageAll();
        if (m_client)
            m_client->emulatorAlternateScreenChanged(on);
        break;
    }
    case VTERM_PROP_TITLE:
        // A null title is taken as empty.
        m_title = QString::fromUtf8(val->string ? val->string : "");
        if (m_client)
            m_client->emulatorTitleChanged(m_title);
        break;
    default:
        break;
    }
    return 1;
}

int TerminalEmulator::onBell()
{
    if (m_client)
        m_client->emulatorBell();
    return 1;
}

int TerminalEmulator::onResize(int rows, int columns, int* rowDelta, int* columnDelta)
{
    rowsMoved();
    // Where the main screen's cursor is: while the alternate screen is shown (the
    // cursor is its own), the last line of text stands in for it.
    int mainCursor = m_cursorRow;
    int mainColumn = m_cursorColumn;
    if (m_altScreen) {
        // Example: on a 24-row screen whose last text is on row 15, the main cursor is taken as
        // row 15, column 0.
        mainCursor = m_rows - 1;
        while (mainCursor > 0 && rowIsBlank(m_ring[m_ring.size() - size_t(m_rows) + size_t(mainCursor)]))
            --mainCursor;
        mainColumn = 0;
    }
    int newRow = mainCursor;
    int newColumn = mainColumn;
    // A width change rewraps every line; a height change alone only trims or extends rows.
    if (columns != m_columns)
        reflowMain(rows, columns, mainCursor, mainColumn, newRow, newColumn);
    else
        resizeMainRows(rows, columns, mainCursor, newRow);

    // The alternate screen's program draws it again for the new size.
    m_alt.resize(size_t(rows));
    for (auto& line : m_alt)
        line.reset(columns, TerminalCell());

    if (m_altScreen) {
        // The alternate cursor is only clamped, and the deltas are left as libvterm gave them.
        m_cursorRow = std::min(m_cursorRow, rows - 1);
        m_cursorColumn = std::min(m_cursorColumn, columns - 1);
    } else {
        newRow = std::clamp(newRow, 0, rows - 1);
        newColumn = std::clamp(newColumn, 0, columns - 1);
        *rowDelta = newRow - m_cursorRow;
        *columnDelta = newColumn - m_cursorColumn;
        m_cursorRow = newRow;
        m_cursorColumn = newColumn;
    }
    m_rows = rows;
    m_columns = columns;
    m_wrapRow = -1;
    m_dirty.assign(size_t(m_rows), 1);
    m_scrolled = true;
    m_damaged = true;
    return 1;
}

void TerminalEmulator::resizeMainRows(int rows, int columns, int cursor, int& newCursor)
{
    // A smaller screen first drops blank rows below the cursor, then leaves its top rows
    // in the scrollback; a larger one takes lines back from the scrollback before adding
    // blank rows at the bottom.
    newCursor = cursor;
    if (rows < m_rows) {
        int excess = m_rows - rows;
        int dropped = 0;
        // Example: 24 to 20 rows, cursor on row 10, three blank rows at the bottom: three are
        // dropped, one top row goes to the scrollback, and the cursor moves to row 9.
        while (dropped < excess && m_rows - 1 - dropped > cursor && rowIsBlank(m_ring[m_ring.size() - 1]))
            m_ring.popBack(), ++dropped;
        newCursor = cursor - (excess - dropped);
        m_ring.setLimit(size_t(m_scrollbackLimit + rows));
    } else {
        m_ring.setLimit(size_t(m_scrollbackLimit + rows));
        int extra = rows - m_rows;
        // Example: 20 to 24 rows with 2 scrollback lines: both come back, 2 blank rows are added,
        // and the cursor moves down 2.
        int pulled = std::min(extra, int(m_ring.size()) - m_rows);
        for (int i = pulled; i < extra; ++i)
            m_ring.pushBack(columns, TerminalCell());
        newCursor = cursor + pulled;
    }
    // The ring always ends with at least a full screen of rows.
    while (int(m_ring.size()) < rows)
        m_ring.pushBack(columns, TerminalCell());
}

namespace {

bool isPlainBlank(const TerminalCell& c)
{
    // Stricter than rowIsBlank: a blank with any attribute or link is kept as content.
    return c.ch == 0 && c.width == 1 && TerminalColor::isDefault(c.bg) && c.attrs == 0 && c.link == 0;
}

}  // namespace

void TerminalEmulator::reflowMain(int rows, int columns, int cursor, int cursorColumn, int& newCursor, int& newColumn)
{
    // Every row of the main screen and its scrollback is joined with the rows it wraps
    // onto and wrapped again at the new width, so no row keeps the old width and text
    // cut off by a narrower screen comes back when it widens.
    const size_t total = m_ring.size();
    const size_t cursorIndex = total - size_t(m_rows) + size_t(cursor);
    // Blank rows below the cursor and below the last text are not kept.
    size_t last = cursorIndex;
    // Searches from the end down to just below the cursor's row.
    for (size_t i = total; i-- > cursorIndex + 1;) {
        if (!rowIsBlank(m_ring[i])) {
            last = i;
            break;
        }
    }

    std::vector<TerminalRow> out;
    out.reserve(last + 1);
    std::vector<TerminalCell> cells;
    std::vector<std::pair<int, std::u32string>> marks;
    std::vector<std::pair<int, int>> placed;  // row in `out` and column of each cell
    int newCursorIndex = -1;
    newColumn = 0;

    for (size_t i = 0; i <= last;) {
        cells.clear();
        marks.clear();
        int cursorOffset = -1;
        for (bool more = true; more;) {
            const TerminalRow& r = m_ring[i];
            auto n = int(r.cells.size());
            // A wide character that did not fit in the last cell left that cell blank.
            const bool padded = r.wrapped && i < last && n > 0 && isPlainBlank(r.cells[size_t(n) - 1])
                                && !m_ring[i + 1].cells.empty() && m_ring[i + 1].cells[0].width == 2;
            const int take = padded ? n - 1 : n;
            if (i == cursorIndex)
                cursorOffset = int(cells.size()) + std::clamp(cursorColumn, 0, std::max(take - 1, 0));
            for (const auto& m : r.marks)
                if (m.first < take)
                    marks.emplace_back(int(cells.size()) + m.first, m.second);
            cells.insert(cells.end(), r.cells.begin(), r.cells.begin() + take);
            // A line keeps joining rows while they are marked wrapped, but never past the last
            // kept row.
            more = r.wrapped && i < last;
            ++i;
        }
        auto length = int(cells.size());
        while (length > 0 && isPlainBlank(cells[size_t(length) - 1]))
            --length;
        // The cursor's cell is kept even where it is trailing blank.
        if (cursorOffset >= 0) {
            if (cursorOffset >= int(cells.size()))
                cells.resize(size_t(cursorOffset) + 1);
            length = std::max(length, cursorOffset + 1);
        }

        // placed maps each cell of the joined line to its row in out and column, for the marks and
        // the cursor.
        placed.assign(size_t(length), {0, 0});
        int pos = 0;
        // Runs at least once, so an empty line still gives one row.
        do {
            TerminalRow& row = out.emplace_back();
            row.cells.assign(size_t(columns), TerminalCell());
            const int rowIndex = int(out.size()) - 1;
            int col = 0;
            while (pos < length && col < columns) {
                TerminalCell c = cells[size_t(pos)];
                if (c.width == 0) {  // a right half whose left half went before
                    placed[size_t(pos)] = {rowIndex, std::max(col - 1, 0)};
                    ++pos;
                    continue;
                }
                // A wide character that would start in the last column moves to the next row,
                // leaving that cell blank as the padded case above expects.
                if (c.width == 2 && columns > 1 && col + 1 >= columns)
                    break;  // to the next row, like the program's own output
                placed[size_t(pos)] = {rowIndex, col};
                // On a one-column screen a wide character is stored narrow.
                if (c.width == 2 && columns == 1)
                    c.width = 1;
                row.cells[size_t(col)] = c;
                if (c.width == 2) {
                    TerminalCell tail = c;
                    tail.ch = 0;
                    tail.width = 0;
                    row.cells[size_t(col) + 1] = tail;
                    // The right half is placed with its left half.
                    if (pos + 1 < length && cells[size_t(pos) + 1].width == 0)
                        placed[size_t(pos) + 1] = {rowIndex, col}, ++pos;
                    ++col;
                }
                ++col;
                ++pos;
            }
            // Every row of a line but its last is marked wrapped.
            row.wrapped = pos < length;
        } while (pos < length);

        for (auto& m : marks) {
            if (m.first >= length)
                continue;
            auto [r, c] = placed[size_t(m.first)];
            out[size_t(r)].marks.emplace_back(c, std::move(m.second));
        }
        if (cursorOffset >= 0) {
            newCursorIndex = placed[size_t(cursorOffset)].first;
            newColumn = placed[size_t(cursorOffset)].second;
        }
    }
    if (newCursorIndex < 0)
        newCursorIndex = int(out.size()) - 1;

    // Text below the cursor that no longer fits under it goes; the cursor stays shown.
    while (int(out.size()) > rows && newCursorIndex < int(out.size()) - rows)
        out.pop_back();
    while (int(out.size()) < rows)
        out.emplace_back().cells.assign(size_t(columns), TerminalCell());
    const int fromEnd = int(out.size()) - 1 - newCursorIndex;

    m_ring.clear();
    m_ring.setLimit(size_t(m_scrollbackLimit + rows));
    for (auto& r : out)
        m_ring.pushBack(0, TerminalCell()) = std::move(r);
    // Example: 30 rows out, 24 on screen, cursor at index 27: fromEnd is 2, so the cursor is on
    // screen row 21.
    newCursor = rows - 1 - fromEnd;
}

int TerminalEmulator::onOSC(const char* command, size_t length)
{
    QByteArray text(command, qsizetype(length));
    qsizetype semicolon = text.indexOf(';');
    // No semicolon, or nothing before it, is reported as not handled.
    if (semicolon <= 0)
        return 0;
    QByteArray number = text.left(semicolon);
    QByteArray rest = text.mid(semicolon + 1);
    if (number == "7") {
        // The text after "7;" is stored as given, without parsing.
        m_directory = QString::fromUtf8(rest);
        if (m_client)
            m_client->emulatorDirectoryChanged(m_directory);
        return 1;
    }
    if (number == "8") {
        // "8;params;uri" opens a hyperlink, "8;;" closes it.
        qsizetype split = rest.indexOf(';');
        if (split < 0)
            return 1;
        QString uri = QString::fromUtf8(rest.mid(split + 1));
        // The link stays in the pen for later glyphs; an empty uri, or a full link table, gives 0
        // and ends it.
        m_pen.link = uri.isEmpty() ? 0 : internLink(uri);
        penChanged();
        return 1;
    }
    if (number == "52") {
        qsizetype split = rest.indexOf(';');
        if (split < 0)
            return 1;
        // The selection parameter between the two semicolons is ignored; "?" asks for the
        // clipboard, and data that is not valid base64 is dropped.
        QByteArray data = rest.mid(split + 1);
        if (data == "?") {
            if (m_client)
                m_client->emulatorClipboardRead();
            return 1;
        }
        auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && m_client)
            m_client->emulatorClipboardCopy(*decoded);
        return 1;
    }
    return 0;
}

void TerminalEmulator::onOutput(const char* bytes, size_t length)
{
    if (m_capturing) {
        m_captured.append(bytes, qsizetype(length));
        return;
    }
    if (!m_client)
        return;
    // Bytes produced while parsing input go out as replies; others, such as key encodings, as
    // output.
    if (m_parsing)
        m_client->emulatorReply(bytes, length);
    else
        m_client->emulatorOutput(bytes, length);
}
