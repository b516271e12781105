/*
 * Keeps buffers smaller than pagedBytes on the malloc heap and larger ones in private anonymous
 * mappings rounded up to whole pages. Callers pass the buffer's current length back on every
 * resize and release, because that length alone decides which allocator owns it.
 */
#include "OVSFTP/PageArray.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace PageMemory {

namespace {

size_t pageBytes()
{
    // Asked of the system once, on the first call.
    static const size_t bytes = size_t(::sysconf(_SC_PAGESIZE));
    return bytes;
}

// The length of the mapping that holds a paged buffer of `bytes`.
size_t mappedBytes(size_t bytes)
{
    const size_t page = pageBytes();
    // Rounds up to whole pages: with 4096-byte pages, 65537 bytes gives 69632, seventeen pages.
    return (bytes + page - 1) / page * page;
}

bool isPaged(size_t bytes)
{
    return bytes >= pagedBytes;
}

void* map(size_t bytes)
{
    void* pages = ::mmap(nullptr, mappedBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    return pages;
}

}  // namespace

void* allocate(size_t bytes)
{
    if (isPaged(bytes))
        return map(bytes);
    // Asks for at least one byte so that a null result can only mean failure.
    void* buffer = std::malloc(bytes > 0 ? bytes : 1);
    if (!buffer)
        throw std::bad_alloc();
    return buffer;
}

void* resize(void* buffer, size_t oldBytes, size_t newBytes, size_t keptBytes)
{
    if (!buffer)
        return allocate(newBytes);
    if (isPaged(oldBytes) && isPaged(newBytes)) {
        // Both lengths round to the same page count, so the mapping already fits.
        if (mappedBytes(oldBytes) == mappedBytes(newBytes))
            return buffer;
        void* moved = ::mremap(buffer, mappedBytes(oldBytes), mappedBytes(newBytes), MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throw std::bad_alloc();
        return moved;
    }
    if (!isPaged(oldBytes) && !isPaged(newBytes)) {
        void* moved = std::realloc(buffer, newBytes > 0 ? newBytes : 1);
        if (!moved)
            throw std::bad_alloc();
        return moved;
    }
    // Between the heap and pages: the one copy, of a buffer still small.
    void* moved = allocate(newBytes);
    // Only the kept prefix is copied; the rest of the new buffer stays uninitialised.
    if (keptBytes > 0)
        std::memcpy(moved, buffer, keptBytes);
    release(buffer, oldBytes);
    return moved;
}

void release(void* buffer, size_t bytes) noexcept
{
    if (!buffer)
        return;
    if (isPaged(bytes))
        ::munmap(buffer, mappedBytes(bytes));
    else
        std::free(buffer);
}

}  // namespace PageMemory
