/*
 * Keeps terminal rows in a circular buffer whose capacity grows by doubling, from 64 up to limit_.
 * Rows are reached from the oldest through head_, and wrap() folds positions back into the buffer.
 * Once the buffer is full at the limit, pushing a row drops the oldest one, reuses its storage and
 * counts it in dropped_.
 */
#include "OVPlatform/Terminal/TerminalRowRing.h"

#include <algorithm>
#include <utility>

void TerminalRowRing::grow()
{
    // Example: with a limit of 1000, capacity goes 64, 128, 256, 512, then 1000 rather than 1024.
    size_t newSize = std::min(limit_, std::max<size_t>(64, buf_.size() * 2));
    std::vector<TerminalRow> fresh(newSize);
    for (size_t i = 0; i < count_; ++i)
        fresh[i] = std::move((*this)[i]);
    buf_ = std::move(fresh);
    head_ = 0;
}

TerminalRow& TerminalRowRing::pushBack(int columns, const TerminalCell& fill)
{
    if (count_ == buf_.size() && buf_.size() < limit_)
        grow();
    if (count_ == buf_.size()) {
        // Full: the oldest row leaves the scrollback and its storage is reused.
        head_ = wrap(head_ + 1);
        --count_;
        ++dropped_;
    }
    TerminalRow& row = buf_[wrap(head_ + count_)];
    ++count_;
    row.reset(columns, fill);
    return row;
}

void TerminalRowRing::popBack()
{
    if (count_)
        --count_;
}

void TerminalRowRing::popFront()
{
    if (!count_)
        return;
    head_ = wrap(head_ + 1);
    --count_;
    ++dropped_;
}

void TerminalRowRing::setLimit(size_t limit)
{
    limit_ = std::max<size_t>(limit, 1);
    // Lowering the limit first drops the oldest rows, then copies the rest into smaller storage
    // starting at index 0.
    while (count_ > limit_)
        popFront();
    if (buf_.size() > limit_) {
        std::vector<TerminalRow> fresh(limit_);
        for (size_t i = 0; i < count_; ++i)
            fresh[i] = std::move((*this)[i]);
        buf_ = std::move(fresh);
        head_ = 0;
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
