#include "OVTerminal/Engine/TerminalRowRing.h"

#include <algorithm>
#include <utility>

void TerminalRowRing::grow()
{
    size_t newSize = std::min(m_limit, std::max<size_t>(64, m_buf.size() * 2));
    std::vector<TerminalRow> fresh(newSize);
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
    if (m_count == m_buf.size() && m_buf.size() < m_limit)
        grow();
    if (m_count == m_buf.size()) {
        // Full: the oldest row leaves the scrollback and its storage is reused.
        m_head = wrap(m_head + 1);
        --m_count;
        ++m_dropped;
    }
    TerminalRow& row = m_buf[wrap(m_head + m_count)];
    ++m_count;
    row.resizeUnfilled(columns);
    return row;
}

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

void TerminalRowRing::setLimit(size_t limit)
{
    m_limit = std::max<size_t>(limit, 1);
    while (m_count > m_limit)
        popFront();
    if (m_buf.size() > m_limit) {
        std::vector<TerminalRow> fresh(m_limit);
        for (size_t i = 0; i < m_count; ++i)
            fresh[i] = std::move((*this)[i]);
        m_buf = std::move(fresh);
        m_head = 0;
    }
}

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
