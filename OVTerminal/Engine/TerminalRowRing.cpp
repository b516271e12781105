/*
 * Keeps a terminal's rows in a ring whose cells come from a pool of mmap'd blocks.
 * TerminalCellPool hands out fixed-size slots carved from blocks of one slot size, recycles
 * returned slots through a free list, and unmaps a block once no slot in it is live and its width
 * is no longer current. TerminalRowRing holds TerminalRow objects built on that pool in m_buf,
 * addressed from m_head through wrap(), growing the buffer up to its limit and, once full,
 * recycling the oldest row. m_dropped counts every row that leaves the front.
 */
#include "OVTerminal/Engine/TerminalRowRing.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Slots not handed out are poisoned, so an overrun past a row's cells is still caught.
#define ORV_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ORV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ORV_POISON(p, n) ((void)(p), (void)(n))
#define ORV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// The first block holds 64 slots; later ones match the slots already held of the current width,
// capped at MaxBlockBytes (2 MiB) and rounded up to whole 4096-byte pages.
constexpr size_t FirstBlockSlots = 64;
constexpr size_t MaxBlockBytes = size_t(2) << 20;
constexpr size_t PageBytes = 4096;

}  // namespace

TerminalCellPool::~TerminalCellPool()
{
    for (const Block& b : m_blocks) {
        ORV_UNPOISON(b.base, b.size);
        munmap(b.base, b.size);
    }
}

size_t TerminalCellPool::blockBytes() const
{
    size_t total = 0;
    for (const Block& b : m_blocks)
        total += b.size;
    return total;
}

// Linear search over the blocks; null means the pointer came from the heap fallback, which is how
// do_deallocate routes it back there.
TerminalCellPool::Block* TerminalCellPool::blockOf(const void* p)
{
    const auto* c = static_cast<const char*>(p);
    for (Block& b : m_blocks)
        if (c >= b.base && c < b.base + b.size)
            return &b;
    return nullptr;
}

// Erasing shifts the later blocks down, so indexes and Block pointers past `index` go stale;
// callers walk backwards or stop after one release.
void TerminalCellPool::release(size_t index)
{
    ORV_UNPOISON(m_blocks[index].base, m_blocks[index].size);
    munmap(m_blocks[index].base, m_blocks[index].size);
    m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(index));
}

void* TerminalCellPool::do_allocate(size_t bytes, size_t alignment)
{
    // Zero-sized, over-aligned, odd-sized or large requests (over a quarter of MaxBlockBytes, 512
    // KiB) skip the pool, so every block holds at least four slots.
    if (bytes == 0 || alignment > alignof(TerminalCell) || bytes % alignof(TerminalCell) != 0
        || bytes > MaxBlockBytes / 4)
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    if (bytes != m_slotBytes) {
        // A new width: slots of the old one are no longer handed out, and blocks that
        // no row uses any more go at once.
        m_slotBytes = bytes;
        m_free.clear();
        // Backwards, because release() erases and shifts the entries after i.
        for (size_t i = m_blocks.size(); i-- > 0;)
            if (m_blocks[i].live == 0)
                release(i);
        // Blocks of this width kept from before count too (a width can come back):
        // their slots may all be given back, and giving back never allocates.
        m_slotsInBlocks = 0;
        for (const Block& b : m_blocks)
            if (b.slotBytes == bytes)
                m_slotsInBlocks += b.size / bytes;
        m_free.reserve(m_slotsInBlocks);
    }
    if (!m_free.empty()) {
        void* p = m_free.back();
        m_free.pop_back();
        // The free list holds only slots of the current width, whose blocks are never released
        // while it does.
        ++blockOf(p)->live;
        ORV_UNPOISON(p, bytes);
        return p;
    }
    Block* block = m_blocks.empty() ? nullptr : &m_blocks.back();
    // A new block is needed when there is none, the last one has another width, or it has no
    // uncarved room; earlier blocks of this width are not carved further and their slots return
    // only through m_free.
    if (!block || block->slotBytes != bytes || block->carved + bytes > block->size) {
        // As many rows as there are already, so blocks stay few while a new terminal
        // does not fault in a whole scrollback's worth at once.
        const size_t slots = std::max(FirstBlockSlots, m_slotsInBlocks);
        size_t size = std::min(slots * bytes, MaxBlockBytes);
        // Example: with 1000-byte slots, 64 slots make 64000 bytes, rounded up to 65536, which
        // holds 65 slots.
        size = (std::max(size, bytes) + PageBytes - 1) / PageBytes * PageBytes;
        void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        m_slotsInBlocks += size / bytes;
        // If reserve or push_back throws, the fresh mapping is unmapped before the exception
        // leaves.
        try {
            // Giving a slot back never allocates.
            m_free.reserve(m_slotsInBlocks);
            m_blocks.push_back({static_cast<char*>(base), size, bytes, 0, 0});
        } catch (...) {
            munmap(base, size);
            throw;
        }
        // The whole block is poisoned; each slot is unpoisoned only while it is handed out.
        ORV_POISON(base, size);
        block = &m_blocks.back();
    }
    void* p = block->base + block->carved;
    block->carved += bytes;
    ++block->live;
    ORV_UNPOISON(p, bytes);
    return p;
}

void TerminalCellPool::do_deallocate(void* p, size_t bytes, size_t alignment)
{
    Block* block = blockOf(p);
    if (!block) {
        std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        return;
    }
    --block->live;
    ORV_POISON(p, bytes);
    // Slots of the current width go back on the free list; those of an older width are not reused,
    // and their block goes when its last slot returns.
    if (block->slotBytes == m_slotBytes) {
        m_free.push_back(p);
    } else if (block->live == 0) {
        release(size_t(block - m_blocks.data()));
    }
}

std::vector<TerminalRow> TerminalRowRing::rows(size_t count)
{
    std::vector<TerminalRow> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.emplace_back(&m_cells);
    return out;
}

// Example: an empty buffer with limit 10000 becomes 64 rows, then 128, 256 and so on until capped
// at 10000. Live rows move to the front in order, so m_head restarts at 0.
void TerminalRowRing::grow()
{
    size_t newSize = std::min(m_limit, std::max<size_t>(64, m_buf.size() * 2));
    std::vector<TerminalRow> fresh = rows(newSize);
    for (size_t i = 0; i < m_count; ++i)
        fresh[i] = std::move((*this)[i]);
    m_buf = std::move(fresh);
    m_head = 0;
}

TerminalRow& TerminalRowRing::pushBack(int columns, const TerminalCell& fill)
{
    TerminalRow& row = pushBackUnfilled(columns);
    TerminalCell::fill(row.cells.data(), row.cells.size(), fill);
    return row;
}

TerminalRow& TerminalRowRing::pushBackUnfilled(int columns)
{
    // Grows first while below the limit; only a buffer already at the limit reaches the recycling
    // branch.
    if (m_count == m_buf.size() && m_buf.size() < m_limit)
        grow();
    if (m_count == m_buf.size()) {
        // Full: the oldest row leaves the scrollback and its storage is reused.
        m_head = wrap(m_head + 1);
        --m_count;
        ++m_dropped;
    }
    // The slot just past the last live row, which may still hold a popped or dropped row.
    TerminalRow& row = m_buf[wrap(m_head + m_count)];
    ++m_count;
    row.resizeUnfilled(columns);
    return row;
}

// Only the count shrinks; the row stays in m_buf for the next push to reuse. Nothing happens on an
// empty ring.
void TerminalRowRing::popBack()
{
    if (m_count)
        --m_count;
}

void TerminalRowRing::popFront()
{
    if (!m_count)
        return;
    m_head = wrap(m_head + 1);
    --m_count;
    ++m_dropped;
}

// A limit of 0 becomes 1. The oldest rows go first and count as dropped, then a buffer larger than
// the limit is rebuilt at exactly the limit with the survivors at the front; a larger limit leaves
// the buffer for grow() to widen.
void TerminalRowRing::setLimit(size_t limit)
{
    m_limit = std::max<size_t>(limit, 1);
    while (m_count > m_limit)
        popFront();
    if (m_buf.size() > m_limit) {
        std::vector<TerminalRow> fresh = rows(m_limit);
        for (size_t i = 0; i < m_count; ++i)
            fresh[i] = std::move((*this)[i]);
        m_buf = std::move(fresh);
        m_head = 0;
    }
}

// Adjacent swaps carry one row across: rotate(1, 4) on A B C D E gives A C D E B. Both indexes
// must be below size().
void TerminalRowRing::rotate(size_t from, size_t to)
{
    if (from == to)
        return;
    if (from < to) {
        for (size_t i = from; i < to; ++i)
            std::swap((*this)[i], (*this)[i + 1]);
    } else {
        for (size_t i = from; i > to; --i)
            std::swap((*this)[i], (*this)[i - 1]);
    }
}
