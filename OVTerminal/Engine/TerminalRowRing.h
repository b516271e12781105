#pragma once

#include "OVTerminal/Engine/TerminalCell.h"

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

// The cell storage of one ring's rows. Rows of one width are cut from large blocks
// whose pages are all faulted in by one call, so a terminal filling its scrollback
// neither allocates nor takes a page fault per row; a row given back is reused for
// the next one. Blocks grow with the ring (the first is small, so an idle terminal
// costs little) and are returned once no row uses them, so after a change of width
// the old width's blocks go as their rows are rebuilt. Requests of other shapes go to
// the heap.
class TerminalCellPool final : public std::pmr::memory_resource {
public:
    TerminalCellPool() = default;
    ~TerminalCellPool() override;
    TerminalCellPool(const TerminalCellPool&) = delete;
    TerminalCellPool& operator=(const TerminalCellPool&) = delete;

    // Bytes held in blocks, used or not.
    size_t blockBytes() const;

private:
    struct Block {
        char* base = nullptr;
        size_t size = 0;
        size_t slotBytes = 0;
        size_t carved = 0;  // bytes handed out from the start at least once
        size_t live = 0;    // slots in use
    };

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    Block* blockOf(const void* p);
    void release(size_t index);

    std::vector<Block> m_blocks;
    std::vector<void*> m_free;  // slots of m_slotBytes given back
    size_t m_slotBytes = 0;
    size_t m_slotsInBlocks = 0;  // of m_slotBytes, so the next block can be as large
};

// The rows of the main screen and its scrollback in one ring: the screen is the last
// rows of the ring, everything before it is scrollback. Appending a row moves the
// screen down by one in O(1); once the ring is at its limit the oldest row is recycled.
class TerminalRowRing {
public:
    explicit TerminalRowRing(size_t limit = 1) : m_limit(limit ? limit : 1) {}
    // Rows point into the ring's own pool.
    TerminalRowRing(const TerminalRowRing&) = delete;
    TerminalRowRing& operator=(const TerminalRowRing&) = delete;

    size_t size() const { return m_count; }
    size_t limit() const { return m_limit; }
    // The next row pushed takes the oldest one's place.
    bool full() const { return m_count >= m_limit; }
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
    // Memory held for the cells of the rows, whether in use or kept for reuse.
    size_t cellBlockBytes() const { return m_cells.blockBytes(); }
    // Moves the row at `from` to `to`, shifting the rows between by one.
    void rotate(size_t from, size_t to);

private:
    size_t wrap(size_t i) const { return i >= m_buf.size() ? i - m_buf.size() : i; }
    void grow();

    std::vector<TerminalRow> rows(size_t count);

    // Before the rows, so it outlives them.
    TerminalCellPool m_cells;
    std::vector<TerminalRow> m_buf;
    size_t m_head = 0;
    size_t m_count = 0;
    size_t m_limit;
    uint64_t m_dropped = 0;
};
