/*
 * Keeps the terminal's cell grid and carries out the VTScreen calls that VTState makes while it
 * parses output, and reports changes to the client. The main screen is the last m_rows rows of one
 * ring, with the scrollback before them, and the alternate screen is a separate vector that exists
 * only while it is shown. Cells are reached through row(), or through glyphRow(), which caches the
 * last row written; any change to where rows sit must call rowsMoved() to drop that cache. The row
 * that scrolled in last keeps stale cells from m_freshFrom on, so every operation other than a run
 * of text calls settleFresh() first, and write() calls it after parsing. Damage is kept as one
 * flag per screen row plus a scrolled flag, and takeDamage() hands it over and clears it.
 */
#include "OVTerminal/Engine/TerminalEmulator.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

// Rows and columns below 1 become 1, and the ring has room for the default scrollback plus the
// screen.
TerminalEmulator::TerminalEmulator(int rows, int columns, TerminalEmulatorClient* client)
    : m_client(client), m_rows(std::max(rows, 1)), m_columns(std::max(columns, 1)),
      m_ring(size_t(DefaultScrollbackLines + m_rows))
{
    // The ring starts with exactly the screen rows, so scrollbackCount() starts at 0.
    for (int r = 0; r < m_rows; ++r)
        m_ring.pushBack(m_columns, TerminalCell());
    // The first paint draws every row.
    m_dirty.assign(size_t(m_rows), 1);
    m_damaged = true;
    m_engine = std::make_unique<VTState>(m_rows, m_columns, static_cast<VTScreen&>(*this));
}

TerminalEmulator::~TerminalEmulator() = default;

void TerminalEmulator::write(const char* bytes, size_t length)
{
    // An empty write neither settles nor notifies the client.
    if (length == 0)
        return;
    m_engine->write(bytes, length);
    // Parsing can leave a fresh row with stale cells, so they are blanked here before any reader
    // can see them.
    settleFresh();
    // m_damaged stays set until takeDamage(), so each later write notifies again while damage is
    // still pending.
    if (m_damaged && m_client)
        m_client->emulatorDamaged();
}

// Every screen row becomes a row of 'E' in the pen's colours and attributes. Links and marks go
// first, and an open link covers the whole row.
void TerminalEmulator::screenAlignment()
{
    settleFresh();
    TerminalCell e = m_penCell;
    e.ch = U'E';
    for (int r = 0; r < m_rows; ++r) {
        TerminalRow& line = row(r);
        dropLinks(line);
        std::fill(line.cells.begin(), line.cells.end(), e);
        line.marks.clear();
        line.wrapped = false;
        if (m_pen.link)
            holdOpenLink(line, 0, TerminalRow::WholeRow);
    }
    damageAll();
}

void TerminalEmulator::clearScrollback()
{
    settleFresh();
    // When the ring holds only the screen rows there is nothing to drop, and nothing is damaged.
    if (int(m_ring.size()) == m_rows)
        return;
    rowsMoved();
    // Rows leave from the front of the ring, the oldest first, and each returns its links before
    // it goes.
    while (int(m_ring.size()) > m_rows) {
        dropLinks(m_ring[0]);
        m_ring.popFront();
    }
    m_scrolled = true;
    damageAll();
}

void TerminalEmulator::resize(int rows, int columns)
{
    rows = std::max(rows, 1);
    columns = std::max(columns, 1);
    // Sizes are compared after clamping, so resizing to 0x0 on a 1x1 terminal does nothing.
    if (rows == m_rows && columns == m_columns)
        return;
    // The grid itself is resized through the engine. This call is not inside write(), so the
    // client is told here.
    m_engine->resize(rows, columns);
    if (m_client)
        m_client->emulatorDamaged();
}

void TerminalEmulator::setScrollbackLimit(int lines)
{
    settleFresh();
    rowsMoved();
    // A negative limit is treated as 0. The ring is capped at the limit plus the screen rows, for
    // example 500 + 24 = 524, so the screen always fits.
    m_scrollbackLimit = std::max(lines, 0);
    limitRing(size_t(m_scrollbackLimit + m_rows));
    damageAll();
}

int TerminalEmulator::scrollbackCount() const
{
    // The alternate screen has no scrollback, so line indexes then address m_alt directly.
    return m_altScreen ? 0 : int(m_ring.size()) - m_rows;
}

const TerminalRow& TerminalEmulator::screenRow(int r) const
{
    // Callers must not read while a fresh row is pending; write() settles it before it returns.
    assert(!m_fresh);
    // Screen rows are the ring's last m_rows rows. With 10024 rows and a 24-row screen, screen row
    // 0 is ring index 10000.
    return m_altScreen ? m_alt[size_t(r)] : m_ring[m_ring.size() - size_t(m_rows) + size_t(r)];
}

const TerminalRow& TerminalEmulator::line(int index) const
{
    assert(!m_fresh);
    if (m_altScreen)
        return m_alt[size_t(index)];
    return m_ring[size_t(index)];
}

QString TerminalEmulator::lineText(int index, int fromColumn, int toColumn) const
{
    const TerminalRow& r = line(index);
    // A negative toColumn means the end of the row, and a larger one is clipped to the row's
    // width.
    int end = toColumn < 0 ? int(r.cells.size()) : std::min<int>(toColumn, int(r.cells.size()));
    QString text;
    for (int c = std::max(fromColumn, 0); c < end; ++c) {
        const TerminalCell& cell = r.cells[size_t(c)];
        // Right halves of wide characters are skipped, so each wide character appears once.
        if (cell.width == 0)
            continue;
        // Invisible text is copied as xterm copies it: as blanks.
        if (cell.ch == 0 || (cell.attrs & TerminalAttr::Invisible)) {
            text += QLatin1Char(' ');
            continue;
        }
        char32_t ch = cell.ch;
        text += QString::fromUcs4(&ch, 1);
        // Combining marks follow their base character.
        if (const std::u32string* marks = r.marksAt(c))
            text += QString::fromUcs4(marks->data(), qsizetype(marks->size()));
    }
    // Blanks from erased or invisible cells at the end are removed too. For example, "ab" followed
    // by two blank cells gives "ab".
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

bool TerminalEmulator::takeDamage(std::vector<uint8_t>& rows, bool& scrolled)
{
    // When nothing changed, false is returned and the outputs are left as they were.
    if (!m_damaged)
        return false;
    rows = m_dirty;
    scrolled = m_scrolled;
    std::fill(m_dirty.begin(), m_dirty.end(), 0);
    m_scrolled = false;
    m_damaged = false;
    return true;
}

void TerminalEmulator::damageRow(int r)
{
    // A row outside the screen sets no flag but still marks damage as pending.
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
    // Cells are blanked with the pen's background, and marks in the range go with them.
    TerminalCell::fill(r.cells.data() + from, size_t(to - from), TerminalCell::blank(m_pen));
    r.clearMarks(from, to);
}

void TerminalEmulator::blankRow(TerminalRow& r)
{
    // Links are returned before reset() overwrites the cells that carry them.
    dropLinks(r);
    r.reset(m_columns, TerminalCell::blank(m_pen));
}

void TerminalEmulator::copyCells(const TerminalRow& src, int srcStart, TerminalRow& dst, int dstStart, int count)
{
    // Copy only what lies inside both rows, whatever rectangle was asked for.
    const int srcSize = int(src.cells.size());
    const int dstSize = int(dst.cells.size());
    // A start outside either row copies nothing.
    if (srcStart < 0 || dstStart < 0 || srcStart >= srcSize || dstStart >= dstSize)
        return;
    count = std::min({count, srcSize - srcStart, dstSize - dstStart});
    if (count <= 0)
        return;
    // Cells and marks are gathered before writing, so a copy within one row works even when the
    // ranges overlap.
    std::vector<TerminalCell> cells(src.cells.begin() + srcStart, src.cells.begin() + srcStart + count);
    std::vector<std::pair<int, std::u32string>> marks;
    for (const auto& m : src.marks)
        if (m.first >= srcStart && m.first < srcStart + count)
            marks.emplace_back(m.first - srcStart + dstStart, m.second);
    std::copy(cells.begin(), cells.end(), dst.cells.begin() + dstStart);
    // Old marks under the copied range are cleared before the moved ones are added.
    dst.clearMarks(dstStart, dstStart + count);
    dst.marks.insert(dst.marks.end(), marks.begin(), marks.end());
    if (!src.links.empty()) {
        // Linked cells may land anywhere in the row, even one that lists their ids
        // already (text moved within its row).
        dst.linkFrom = 0;
        dst.linkTo = TerminalRow::WholeRow;
        for (const TerminalCell& cell : cells)
            if (cell.link && (dst.links.empty() || dst.links.back() != cell.link))
                listLink(dst, uint16_t(cell.link));
    }
}

// The bulk of all output: a run of narrow characters on one row.
void TerminalEmulator::putAscii(int r, int column, const char* text, size_t length)
{
    // The cached row is reused while output stays on the same row.
    TerminalRow& line = glyphRow(r);
    TerminalCell* cells = line.cells.data();
    const int end = column + int(length);
    // Text written at or past m_freshFrom of the fresh row fills only the gap before it. With
    // m_freshFrom 0, column 4 and length 3, cells 0 to 3 are filled, 4 to 6 are written, and
    // m_freshFrom becomes 7.
    if (&line == m_fresh) {
        if (column >= m_freshFrom) {
            // Nothing real lies past m_freshFrom: no wide character to cut, no marks.
            TerminalCell::fill(cells + m_freshFrom, size_t(column - m_freshFrom), m_freshFill);
            TerminalCell::writeAscii(cells + column, text, length, m_penCell);
            if (m_pen.link) [[unlikely]]
                holdOpenLink(line, column, end);
            m_freshFrom = end;
            // Once text reaches the row's end, no stale cells remain, so the row stops being
            // fresh.
            if (end >= int(line.cells.size()))
                m_fresh = nullptr;
            // r is already a valid screen row here, so the flag is set without damageRow()'s range
            // check.
            m_dirty[size_t(r)] = 1;
            m_damaged = true;
            return;
        }
        // Writing left of m_freshFrom would mix real and stale cells, so the row is settled first
        // and takes the general path.
        settleFresh();
    }
    // Overwriting half of a wide character leaves no stray half behind.
    if (cells[column].width == 0 && column > 0 && cells[column - 1].width == 2)
        cells[column - 1] = TerminalCell::blank(m_pen);
    // If the last cell to be overwritten is the left half of a wide character, its right half at
    // end is blanked. This is checked before the write replaces that cell.
    if (end < m_columns && cells[end - 1].width == 2)
        cells[end] = TerminalCell::blank(m_pen);
    TerminalCell::writeAscii(cells + column, text, length, m_penCell);
    if (m_pen.link) [[unlikely]]
        holdOpenLink(line, column, end);
    // Marks are only cleared when the row has any.
    if (!line.marks.empty())
        line.clearMarks(column, end);
    m_dirty[size_t(r)] = 1;
    m_damaged = true;
}

void TerminalEmulator::putGlyph(int r, int column, const char32_t* chars, int count, int width)
{
    // Glyphs never take the fresh-row shortcut, so the row is settled first.
    settleFresh();
    TerminalRow& line = glyphRow(r);
    auto& cells = line.cells;
    if (cells[size_t(column)].width == 0 && column > 0 && cells[size_t(column) - 1].width == 2)
        cells[size_t(column) - 1] = TerminalCell::blank(m_pen);
    // The covered range is the glyph's width, at least 1, clipped to the screen. For example,
    // column 79 with width 2 on 80 columns gives end 80.
    const int end = std::min(column + std::max(width, 1), m_columns);
    if (cells[size_t(end) - 1].width == 2 && end < m_columns)
        cells[size_t(end)] = TerminalCell::blank(m_pen);

    TerminalCell cell = m_penCell;
    cell.ch = chars[0];
    // A wide character in the last column is stored as narrow, because its right half would not
    // fit.
    cell.width = uint8_t(width == 2 && column + 1 < m_columns ? 2 : 1);
    cells[size_t(column)] = cell;
    line.clearMarks(column, end);
    if (cell.width == 2) {
        TerminalCell tail = cell;
        tail.ch = 0;
        tail.width = 0;
        cells[size_t(column) + 1] = tail;
    }
    if (count > 1)
        line.marks.emplace_back(column, std::u32string(chars + 1, size_t(std::min(count - 1, 31))));
    if (m_pen.link)
        holdOpenLink(line, column, end);
    damageRow(r);
}

void TerminalEmulator::appendMarks(int r, int column, const char32_t* marks, int count)
{
    settleFresh();
    TerminalRow& line = row(r);
    // Marks aimed at the right half of a wide character go on its left half.
    if (line.cells[size_t(column)].width == 0 && column > 0)
        --column;
    // An empty cell takes no marks.
    if (line.cells[size_t(column)].ch == 0)
        return;
    auto existing = std::find_if(line.marks.begin(), line.marks.end(),
                                 [&](const auto& m) { return m.first == column; });
    if (existing == line.marks.end())
        line.marks.emplace_back(column, std::u32string(marks, size_t(std::min(count, 31))));
    else if (existing->second.size() < 31)  // a stream of marks on one cell stays bounded
        existing->second.append(marks, size_t(std::min<int>(count, 31 - int(existing->second.size()))));
    damageRow(r);
}

void TerminalEmulator::setWrapped(int r)
{
    settleFresh();
    // Only the flag changes, and no row is damaged.
    row(r).wrapped = true;
}

void TerminalEmulator::moveCursor(int r, int column)
{
    if (r == m_cursorRow && column == m_cursorColumn)
        return;
    // Both the old and the new row are damaged, so the cursor is erased in one place and drawn in
    // the other.
    damageRow(m_cursorRow);
    m_cursorRow = r;
    m_cursorColumn = column;
    damageRow(m_cursorRow);
}

void TerminalEmulator::scrollMainIntoScrollback(int endRow, int count)
{
    rowsMoved();
    // Kept where the rows are filled from, not built on the stack for each row.
    m_freshFill = TerminalCell::blank(m_pen);
    for (int k = 0; k < count; ++k) {
        // The last row in is the one the next line of text goes to: it is blanked
        // as that text leaves it (see m_fresh).
        appendRow(m_columns, k + 1 < count ? &m_freshFill : nullptr);
        if (endRow < m_rows) {
            size_t n = m_ring.size();
            // When the scrolling region ends above the bottom, the new row is moved from the
            // ring's end to screen row endRow - 1. With 24 rows and endRow 20, it goes from index
            // n-1 to index n-5.
            m_ring.rotate(n - 1, n - size_t(m_rows) + size_t(endRow) - 1);
        }
    }
    m_fresh = &row(endRow - 1);
    m_freshFrom = 0;
    m_scrolled = true;
    damageAll();
}

void TerminalEmulator::finishFresh()
{
    TerminalCell* cells = m_fresh->cells.data();
    const int size = int(m_fresh->cells.size());
    // The min() keeps the count at 0 when m_freshFrom has reached the row's end, for example 80 on
    // an 80-column row.
    TerminalCell::fill(cells + m_freshFrom, size_t(size - std::min(m_freshFrom, size)), m_freshFill);
    m_fresh = nullptr;
}

void TerminalEmulator::scrollRect(const VTRect& rect, int downward, int rightward)
{
    settleFresh();
    const int startRow = rect.startRow, endRow = rect.endRow;
    const int startCol = rect.startColumn, endCol = rect.endColumn;
    int height = endRow - startRow;
    int width = endCol - startCol;
    if (height <= 0 || width <= 0)
        return;

    // A positive downward moves content toward the top. Lines only go to the scrollback when the
    // region starts at the main screen's top row and spans its full width, and the count is
    // clipped to the region's height.
    if (!m_altScreen && startRow == 0 && startCol == 0 && endCol == m_columns && downward > 0 && rightward == 0) {
        // Lines leaving the top of the main screen go to the scrollback.
        scrollMainIntoScrollback(endRow, std::min(downward, height));
        return;
    }

    // A shift as large as the region leaves nothing to move, so the region is simply erased.
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        erase(rect);
        return;
    }

    // Swapping moves whole rows, with their marks and links, at no per-cell cost. Rows left
    // uncovered are blanked and return their links.
    if (rightward == 0 && startCol == 0 && endCol == m_columns) {
        // Whole rows: move the row objects, not their cells.
        rowsMoved();
        if (downward > 0) {
            // Moving up walks top-down, so each swap pulls the row from below before it is
            // overwritten. Moving down walks bottom-up for the same reason.
            for (int r = startRow; r < endRow - downward; ++r)
                std::swap(row(r), row(r + downward));
            for (int r = endRow - downward; r < endRow; ++r)
                blankRow(row(r));
        } else {
            int up = -downward;
            for (int r = endRow - 1; r >= startRow + up; --r)
                std::swap(row(r), row(r - up));
            for (int r = startRow; r < startRow + up; ++r)
                blankRow(row(r));
        }
        for (int r = startRow; r < endRow; ++r)
            damageRow(r);
        // Only a region the full height of the screen counts as a scroll of the whole view.
        m_scrolled = m_scrolled || height == m_rows;
        return;
    }

    // Part of the width (insert or delete characters, or a rectangle).
    int srcRow0 = startRow + std::max(downward, 0), srcRow1 = endRow + std::min(downward, 0);
    int srcCol0 = startCol + std::max(rightward, 0), srcCol1 = endCol + std::min(rightward, 0);
    int dstRow0 = startRow + std::max(-downward, 0);
    int dstCol0 = startCol + std::max(-rightward, 0);
    moveRect(dstRow0, dstCol0, srcRow0, srcRow1, srcCol0, srcCol1);
    if (downward > 0)
        erase({endRow - downward, endRow, startCol, endCol});
    else if (downward < 0)
        erase({startRow, startRow - downward, startCol, endCol});
    if (rightward > 0)
        erase({startRow, endRow, endCol - rightward, endCol});
    else if (rightward < 0)
        erase({startRow, endRow, startCol, startCol - rightward});
    // Moving part of a row can cut a wide character at either edge or push it into
    // the last column: a half without its other half becomes blank.
    for (int r = startRow; r < endRow; ++r)
        repairWideHalves(row(r), startCol - 1, endCol + 1);
}

void TerminalEmulator::repairWideHalves(TerminalRow& line, int from, int to)
{
    auto& cells = line.cells;
    from = std::max(from, 0);
    to = std::min<int>(to, int(cells.size()));
    for (int c = from; c < to; ++c) {
        TerminalCell& cell = cells[size_t(c)];
        // A left half is orphaned when the next cell is not a right half or the row ends. A right
        // half is orphaned when the cell before it is not a left half.
        const bool orphanLeft = cell.width == 2 && (c + 1 >= int(cells.size()) || cells[size_t(c) + 1].width != 0);
        const bool orphanRight = cell.width == 0 && (c == 0 || cells[size_t(c) - 1].width != 2);
        if (orphanLeft || orphanRight) {
            const uint32_t bg = cell.bg;
            // The orphan becomes a default cell that keeps its background, so the row's colour
            // stays unbroken.
            cell = TerminalCell();
            cell.bg = bg;
            line.clearMarks(c, c + 1);
        }
    }
}

void TerminalEmulator::moveRect(int dstRow, int dstCol, int srcStartRow, int srcEndRow, int srcStartCol, int srcEndCol)
{
    int height = srcEndRow - srcStartRow;
    int width = srcEndCol - srcStartCol;
    auto moveOne = [&](int i) {
        TerminalRow& dst = row(dstRow + i);
        const TerminalRow& src = row(srcStartRow + i);
        copyCells(src, srcStartCol, dst, dstCol, width);
        damageRow(dstRow + i);
    };
    // Copying top-down when moving up, and bottom-up when moving down, reads each overlapping
    // source row before it is overwritten.
    if (dstRow <= srcStartRow) {
        for (int i = 0; i < height; ++i)
            moveOne(i);
    } else {
        for (int i = height - 1; i >= 0; --i)
            moveOne(i);
    }
}

void TerminalEmulator::erase(const VTRect& rect)
{
    settleFresh();
    // Erasing the whole screen records the pen's background as that screen's background.
    if (rect.startRow <= 0 && rect.endRow >= m_rows && rect.startColumn <= 0 && rect.endColumn >= m_columns)
        m_screenBackground[m_altScreen ? 1 : 0] = m_pen.bg;
    for (int r = std::max(rect.startRow, 0); r < std::min(rect.endRow, m_rows); ++r) {
        TerminalRow& line = row(r);
        fillCells(line, rect.startColumn, rect.endColumn);
        // Only a full-width erase returns the row's links. A partial erase leaves them listed.
        if (rect.startColumn <= 0 && rect.endColumn >= m_columns)
            dropLinks(line);
        // Erasing half of a wide character erases all of it.
        if (rect.startColumn > 0 || rect.endColumn < m_columns) {
            repairWideHalves(line, rect.startColumn - 1, rect.startColumn + 1);
            repairWideHalves(line, rect.endColumn - 1, rect.endColumn + 1);
        }
        // An erase reaching the right edge removes what would continue on the next row, so the row
        // no longer counts as wrapped.
        if (rect.endColumn >= m_columns)
            line.wrapped = false;
        damageRow(r);
    }
}

void TerminalEmulator::setPen(const TerminalPen& pen)
{
    // The caller has just written the pen a field at a time: it is read the same way
    // (see TerminalCell::storeDrawnWith), and the copy kept here comes from the cell.
    const uint16_t link = m_pen.link;
    TerminalCell::storeDrawnWith(&m_penCell, pen);
    m_pen.fg = m_penCell.fg;
    m_pen.bg = m_penCell.bg;
    m_pen.link = m_penCell.link;
    m_pen.attrs = m_penCell.attrs;
    // The link table is only told when the open link changes.
    if (m_pen.link != link) [[unlikely]]
        m_links.setOpen(m_pen.link);
}

void TerminalEmulator::penChanged()
{
    // Rebuilds the ready-made cell after m_pen was changed directly.
    TerminalCell::storeDrawnWith(&m_penCell, m_pen);
}

void TerminalEmulator::setCursorVisible(bool visible)
{
    m_cursorVisible = visible;
    damageRow(m_cursorRow);
}

void TerminalEmulator::setCursorBlink(bool blink)
{
    m_cursorBlink = blink;
    damageRow(m_cursorRow);
}

void TerminalEmulator::setCursorShape(VTScreen::CursorShape shape)
{
    // Any other shape becomes a block.
    m_cursorShape = shape == VTScreen::CursorShape::Underline ? CursorShape::Underline
                    : shape == VTScreen::CursorShape::Bar     ? CursorShape::Bar
                                                              : CursorShape::Block;
    damageRow(m_cursorRow);
}

void TerminalEmulator::setMouseMode(VTScreen::MouseMode mode)
{
    // Any other mode becomes None. Mouse modes do not change what is drawn, so no row is damaged.
    m_mouseMode = mode == VTScreen::MouseMode::Click  ? MouseMode::Click
                  : mode == VTScreen::MouseMode::Drag ? MouseMode::Drag
                  : mode == VTScreen::MouseMode::Move ? MouseMode::Move
                                                      : MouseMode::None;
}

void TerminalEmulator::setReverseVideo(bool reverse)
{
    m_reverseVideo = reverse;
    // Reverse video changes every cell's colours, so every row is redrawn.
    damageAll();
}

void TerminalEmulator::setAlternateScreen(bool on)
{
    settleFresh();
    // Asking for the screen already shown changes nothing.
    if (on == m_altScreen)
        return;
    m_altScreen = on;
    rowsMoved();
    // The alternate screen exists only while shown: most terminals never show it.
    if (on) {  // blank in the current background, as an erase would leave it
        // Each time it is shown, the alternate screen is built afresh at the current size.
        m_alt.resize(size_t(m_rows));
        for (auto& r : m_alt)
            blankRow(r);
        m_screenBackground[1] = m_pen.bg;
    } else {
        for (auto& r : m_alt)
            dropLinks(r);
        // Swapping with an empty vector releases the rows' memory as well as removing them.
        std::vector<TerminalRow>().swap(m_alt);
    }
    // The other screen's rows are all different, so the view is marked as scrolled and repainted
    // in full.
    m_scrolled = true;
    damageAll();
    if (m_client)
        m_client->emulatorAlternateScreenChanged(on);
}

void TerminalEmulator::setTitle(const QString& title)
{
    // Pending cells are settled before any client call, so a client that reads the grid sees no
    // stale cells.
    settleFresh();
    m_title = title;
    if (m_client)
        m_client->emulatorTitleChanged(m_title);
}

void TerminalEmulator::bell()
{
    settleFresh();
    if (m_client)
        m_client->emulatorBell();
}

void TerminalEmulator::reply(const char* bytes, size_t length)
{
    settleFresh();
    if (m_client)
        m_client->emulatorReply(bytes, length);
}

void TerminalEmulator::osc(const char* command, size_t length)
{
    settleFresh();
    QByteArray text(command, qsizetype(length));
    qsizetype semicolon = text.indexOf(';');
    // A command with no number before its first ';', or with no ';' at all, is ignored.
    if (semicolon <= 0)
        return;
    QByteArray number = text.left(semicolon);
    QByteArray rest = text.mid(semicolon + 1);
    if (number == "7") {
        // The text after "7;" is kept as received, decoded from UTF-8.
        m_directory = QString::fromUtf8(rest);
        if (m_client)
            m_client->emulatorDirectoryChanged(m_directory);
        return;
    }
    if (number == "52") {
        qsizetype split = rest.indexOf(';');
        if (split < 0)
            return;
        // In command 52 the data is everything after the second ';'. The field between the two is
        // not used.
        QByteArray data = rest.mid(split + 1);
        if (data == "?") {
            if (m_client)
                m_client->emulatorClipboardRead();
            return;
        }
        // Data that is not valid base64 decodes to nothing, so nothing is copied.
        auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && m_client)
            m_client->emulatorClipboardCopy(*decoded);
    }
}
