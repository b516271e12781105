#pragma once

#include "OVTerminal/Engine/TerminalCell.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The rows of the main screen and its scrollback in one ring: the screen is the last
// rows of the ring, everything before it is scrollback. Appending a row moves the
// screen down by one in O(1); once the ring is at its limit the oldest row is recycled.
class TerminalRowRing {
public:
    explicit TerminalRowRing(size_t limit = 1) : m_limit(limit ? limit : 1) {}

    size_t size() const { return m_count; }
    size_t limit() const { return m_limit; }
    // Rows dropped off the front so far; index + dropped() is a line number that stays
    // put while output scrolls.
    uint64_t dropped() const { return m_dropped; }

    // Indexes are below size(), so one subtraction replaces a division on this hot path.
    TerminalRow& operator[](size_t i) { return m_buf[wrap(m_head + i)]; }
    const TerminalRow& operator[](size_t i) const { return m_buf[wrap(m_head + i)]; }

    // A new row at the end, blank with `fill`. Reuses the storage of a dropped row.
    TerminalRow& pushBack(int columns, const TerminalCell& fill);
    // The same without the blanking: its cells keep whatever the reused row held, for
    // a caller that writes every one of them before the row is read.
    TerminalRow& pushBackUnfilled(int columns);
    void popBack();
    void popFront();
    // Drops every row; their numbers are not given out again.
    void clear()
    {
        m_dropped += m_count;
        m_count = 0;
        m_head = 0;
    }
    // Changes the limit; drops the oldest rows that no longer fit.
    void setLimit(size_t limit);
    // Moves the row at `from` to `to`, shifting the rows between by one.
    void rotate(size_t from, size_t to);

private:
    size_t wrap(size_t i) const { return i >= m_buf.size() ? i - m_buf.size() : i; }
    void grow();

    std::vector<TerminalRow> m_buf;
    size_t m_head = 0;
    size_t m_count = 0;
    size_t m_limit;
    uint64_t m_dropped = 0;
};
