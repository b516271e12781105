#pragma once

#include <QtGlobal>

#include <cstdint>
#include <vector>

// The set of text offsets already coloured while tokenizing: one bit per UTF-16
// code unit, so testing a candidate costs its length over 64.
class ClaimedOffsets {
public:
    explicit ClaimedOffsets(qsizetype size);

    // True when any offset in [start, end) is claimed.
    bool intersects(qsizetype start, qsizetype end) const;
    void claim(qsizetype start, qsizetype end);

private:
    std::vector<std::uint64_t> m_words;
};
