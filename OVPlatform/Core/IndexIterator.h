#pragma once

#include <cstddef>
#include <iterator>

// Walks a container that makes its elements when asked (`container[index]` returns a
// value, not a reference), by index: for range-for over lists whose rows are made
// on demand instead of stored.
template <typename Container, typename Value>
class IndexIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    IndexIterator(const Container* container, size_t index) : m_container(container), m_index(index) {}
    Value operator*() const { return (*m_container)[m_index]; }
    IndexIterator& operator++()
    {
        ++m_index;
        return *this;
    }
    IndexIterator operator++(int)
    {
        IndexIterator before = *this;
        ++m_index;
        return before;
    }
    bool operator==(const IndexIterator& other) const { return m_index == other.m_index; }

private:
    const Container* m_container;
    size_t m_index;
};
