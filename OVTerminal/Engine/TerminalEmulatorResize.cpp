#include "OVTerminal/Engine/TerminalEmulator.h"

#include <algorithm>

namespace {

bool rowIsBlank(const TerminalRow& row)
{
    return std::all_of(row.cells.begin(), row.cells.end(),
                       [](const TerminalCell& c) { return c.ch == 0 && TerminalColor::isDefault(c.bg); });
}

}  // namespace

void TerminalEmulator::resizeGrid(int rows, int columns, int& rowDelta, int& columnDelta)
{
    settleFresh();
    rowsMoved();
    // Rows of the scrollback may come back onto the screen, or all be built anew.
    m_linkFloor = 0;
    // Where the main screen's cursor is: while the alternate screen is shown (the
    // cursor is its own), the last line of text stands in for it.
    int mainCursor = m_cursorRow;
    int mainColumn = m_cursorColumn;
    if (m_altScreen) {
        mainCursor = m_rows - 1;
        while (mainCursor > 0 && rowIsBlank(m_ring[m_ring.size() - size_t(m_rows) + size_t(mainCursor)]))
            --mainCursor;
        mainColumn = 0;
    }
    int newRow = mainCursor;
    int newColumn = mainColumn;
    if (columns != m_columns)
        reflowMain(rows, columns, mainCursor, mainColumn, newRow, newColumn);
    else
        resizeMainRows(rows, columns, mainCursor, newRow);

    // The alternate screen's program draws it again for the new size.
    if (m_altScreen) {
        for (auto& line : m_alt)
            dropLinks(line);
        m_alt.resize(size_t(rows));
        for (auto& line : m_alt)
            line.reset(columns, TerminalCell());
        m_screenBackground[1] = TerminalColor::Default;
    }

    if (m_altScreen) {
        m_cursorRow = std::min(m_cursorRow, rows - 1);
        m_cursorColumn = std::min(m_cursorColumn, columns - 1);
    } else {
        newRow = std::clamp(newRow, 0, rows - 1);
        newColumn = std::clamp(newColumn, 0, columns - 1);
        rowDelta = newRow - m_cursorRow;
        columnDelta = newColumn - m_cursorColumn;
        m_cursorRow = newRow;
        m_cursorColumn = newColumn;
    }
    m_rows = rows;
    m_columns = columns;
    m_dirty.assign(size_t(m_rows), 1);
    m_scrolled = true;
    m_damaged = true;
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
        while (dropped < excess && m_rows - 1 - dropped > cursor && rowIsBlank(m_ring[m_ring.size() - 1])) {
            dropLinks(m_ring[m_ring.size() - 1]);
            m_ring.popBack(), ++dropped;
        }
        newCursor = cursor - (excess - dropped);
        limitRing(size_t(m_scrollbackLimit + rows));
    } else {
        limitRing(size_t(m_scrollbackLimit + rows));
        int extra = rows - m_rows;
        int pulled = std::min(extra, int(m_ring.size()) - m_rows);
        const TerminalCell blank;
        for (int i = pulled; i < extra; ++i)
            appendRow(columns, &blank);
        newCursor = cursor + pulled;
    }
    const TerminalCell blank;
    while (int(m_ring.size()) < rows)
        appendRow(columns, &blank);
}

namespace {

bool isPlainBlank(const TerminalCell& c)
{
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
    for (size_t i = total; i-- > cursorIndex + 1;) {
        if (!rowIsBlank(m_ring[i])) {
            last = i;
            break;
        }
    }

    // Our own laid-out text takes its layout for the new width instead.
    std::optional<size_t> laidOutFirst = laidOutStart(cursorIndex);
    std::optional<std::vector<TerminalRow>> laidOutRows;
    if (laidOutFirst)
        laidOutRows = layOut(m_laidOut->layout, columns);
    if (!laidOutRows) {
        laidOutFirst.reset();
        m_laidOut.reset();
    }
    size_t laidOutAt = 0;  // the index of its first row in `out`

    std::vector<TerminalRow> out;
    out.reserve(last + 1);
    std::vector<TerminalCell> cells;
    std::vector<std::pair<int, std::u32string>> marks;
    std::vector<std::pair<int, int>> placed;  // row in `out` and column of each cell
    int newCursorIndex = -1;
    newColumn = 0;

    for (size_t i = 0; i <= last;) {
        if (laidOutFirst && i == *laidOutFirst) {
            laidOutAt = out.size();
            out.insert(out.end(), laidOutRows->begin(), laidOutRows->end());
            i += m_laidOut->rows.size();
            continue;
        }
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
            more = r.wrapped && i < last;
            ++i;
        }
        auto length = int(cells.size());
        while (length > 0 && isPlainBlank(cells[size_t(length) - 1]))
            --length;
        if (cursorOffset >= 0) {
            if (cursorOffset >= int(cells.size()))
                cells.resize(size_t(cursorOffset) + 1);
            length = std::max(length, cursorOffset + 1);
        }

        placed.assign(size_t(length), {0, 0});
        int pos = 0;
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
                if (c.width == 2 && columns > 1 && col + 1 >= columns)
                    break;  // to the next row, like the program's own output
                placed[size_t(pos)] = {rowIndex, col};
                if (c.width == 2 && columns == 1)
                    c.width = 1;
                row.cells[size_t(col)] = c;
                if (c.width == 2) {
                    TerminalCell tail = c;
                    tail.ch = 0;
                    tail.width = 0;
                    row.cells[size_t(col) + 1] = tail;
                    if (pos + 1 < length && cells[size_t(pos) + 1].width == 0)
                        placed[size_t(pos) + 1] = {rowIndex, col}, ++pos;
                    ++col;
                }
                ++col;
                ++pos;
            }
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

    // Counted from the end: the ring may drop rows from its start.
    const size_t laidOutFromEnd = out.size() - laidOutAt;
    // The new rows take their links before the old ones give theirs back, so no id
    // both carry goes back on the way.
    for (auto& r : out)
        listCells(r);
    for (size_t i = 0; i < m_ring.size(); ++i)
        dropLinks(m_ring[i]);
    m_ring.clear();
    m_ring.setLimit(size_t(m_scrollbackLimit + rows));
    const TerminalCell blank;
    for (auto& r : out)
        appendRow(0, &blank) = std::move(r);
    newCursor = rows - 1 - fromEnd;

    if (laidOutFirst && laidOutFromEnd <= m_ring.size()) {
        m_laidOut->firstLine = m_ring.dropped() + (m_ring.size() - laidOutFromEnd);
        m_laidOut->rows = std::move(*laidOutRows);
    } else {
        m_laidOut.reset();  // gone from the scrollback's start
    }
}
