#pragma once

// The storage of a large listing's arrays. A folder of a hundred thousand entries
// fills arrays of megabytes whose final size is known only at the end. A vector
// grows by copying into one twice as large, holding both at once, and what the
// allocator takes back stays in its arenas (and moves its thresholds), so the
// next listing comes on top of it. Here a large buffer is pages of its own: it
// grows by remapping (the kernel moves the pages, nothing is copied), only the
// pages written to are resident, and freeing it gives them back to the system at
// once. Small buffers stay on the heap, where a page each would cost more.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace PageMemory {

// From this size on a buffer is pages of its own.
constexpr size_t pagedBytes = 64 * 1024;

// A buffer of `bytes` (at least one), uninitialised; throws std::bad_alloc.
void* allocate(size_t bytes);
// The buffer of `oldBytes` made `newBytes` long, its first `keptBytes` kept; the
// buffer may move. Throws std::bad_alloc, leaving the old buffer as it was.
void* resize(void* buffer, size_t oldBytes, size_t newBytes, size_t keptBytes);
// Gives back a buffer made `bytes` long (null does nothing).
void release(void* buffer, size_t bytes) noexcept;

}  // namespace PageMemory

// A growable array of plain values in such storage, with the few operations the
// listings use.
template <typename T>
class PageArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    PageArray() = default;
    PageArray(const PageArray& other) { append(other.data(), other.size()); }
    PageArray& operator=(const PageArray& other)
    {
        if (this != &other) {
            clear();
            append(other.data(), other.size());
        }
        return *this;
    }
    PageArray(PageArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    PageArray& operator=(PageArray&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    ~PageArray() { clear(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](size_t index) { return m_data[index]; }
    const T& operator[](size_t index) const { return m_data[index]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }

    void reserve(size_t count)
    {
        if (count <= m_capacity)
            return;
        m_data = static_cast<T*>(
            PageMemory::resize(m_data, m_capacity * sizeof(T), count * sizeof(T), m_size * sizeof(T)));
        m_capacity = count;
    }
    void push_back(const T& value)
    {
        makeRoom(1);
        m_data[m_size++] = value;
    }
    void append(const T* values, size_t count)
    {
        if (count == 0)
            return;
        makeRoom(count);
        std::memcpy(static_cast<void*>(m_data + m_size), values, count * sizeof(T));
        m_size += count;
    }
    // Grows with zero values, or drops from the end.
    void resize(size_t count)
    {
        if (count > m_size) {
            makeRoom(count - m_size);
            std::memset(static_cast<void*>(m_data + m_size), 0, (count - m_size) * sizeof(T));
        }
        m_size = count;
    }
    // Gives everything back.
    void clear() noexcept
    {
        PageMemory::release(m_data, m_capacity * sizeof(T));
        m_data = nullptr;
        m_size = 0;
        m_capacity = 0;
    }
    // Gives back the room beyond the values (of a heap buffer; the pages of a
    // large one not written to are not resident anyway).
    void shrink_to_fit()
    {
        if (m_capacity * sizeof(T) >= PageMemory::pagedBytes || m_capacity == m_size)
            return;
        if (m_size == 0) {
            clear();
            return;
        }
        m_data = static_cast<T*>(
            PageMemory::resize(m_data, m_capacity * sizeof(T), m_size * sizeof(T), m_size * sizeof(T)));
        m_capacity = m_size;
    }

private:
    void makeRoom(size_t more)
    {
        if (m_capacity - m_size >= more)
            return;
        // Doubling costs nothing once the buffer is pages: only what is written
        // becomes resident.
        reserve(std::max(m_size + more, std::max<size_t>(m_capacity * 2, 16)));
    }

    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};
