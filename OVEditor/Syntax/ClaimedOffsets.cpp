/*
 * Keeps claimed offsets as bits in 64-bit words. eachWord walks a half-open range word by word and
 * masks the partial first and last words. intersects stops at the first word that shares a bit,
 * while claim sets bits in every word.
 */
#include "OVEditor/Syntax/ClaimedOffsets.h"

namespace {

constexpr std::uint64_t maskFrom(qsizetype bit)
{
    return ~std::uint64_t(0) << bit;
}

constexpr std::uint64_t maskBelow(qsizetype bit)
{
    return bit == 0 ? 0 : ~std::uint64_t(0) >> (64 - bit);
}

// Calls f(wordIndex, mask) for every word the range [start, end) touches.
template <typename F>
bool eachWord(qsizetype start, qsizetype end, F&& f)
{
    if (start >= end)
        return false;
    const qsizetype first = start / 64;
    const qsizetype last = (end - 1) / 64;
    for (qsizetype w = first; w <= last; ++w) {
        std::uint64_t mask = ~std::uint64_t(0);
        if (w == first)
            mask &= maskFrom(start % 64);
        if (w == last)
            mask &= (end % 64 == 0) ? ~std::uint64_t(0) : maskBelow(end % 64);
        if (f(std::size_t(w), mask))
            return true;
    }
    return false;
}

}  // namespace

// (size + 63) / 64 rounds up, so 65 offsets take two words.
ClaimedOffsets::ClaimedOffsets(qsizetype size) : m_words(std::size_t((size + 63) / 64), 0) {}

bool ClaimedOffsets::intersects(qsizetype start, qsizetype end) const
{
    return eachWord(start, end, [&](std::size_t w, std::uint64_t mask) { return (m_words[w] & mask) != 0; });
}

void ClaimedOffsets::claim(qsizetype start, qsizetype end)
{
    eachWord(start, end, [&](std::size_t w, std::uint64_t mask) {
        m_words[w] |= mask;
        return false;
    });
}
