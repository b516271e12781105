#pragma once

#include "OVTerminal/Text/HighlightHeads.h"
#include "OVTerminal/Text/HighlightRuleTable.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace HighlightDetail {

// The per-rule lists of positions worth trying, reused between calls. Only add(),
// clear() and truncate() change them, so that `listed` tells which are not empty.
struct Candidates {
    std::array<std::vector<qsizetype>, kRuleCount> starts;
    uint32_t listed = 0;          // bit r: starts[r] is not empty
    bool foldsOntoASCII = false;  // the text has a character that folds onto ASCII letters

    bool empty() const { return listed == 0; }
    // The first position listed for any rule, or -1.
    qsizetype first() const
    {
        qsizetype first = -1;
        for (const std::vector<qsizetype>& list : starts) {
            if (!list.empty() && (first < 0 || list.front() < first))
                first = list.front();
        }
        return first;
    }

    void add(size_t rule, qsizetype position)
    {
        std::vector<qsizetype>& list = starts[rule];
        if (list.empty() || list.back() < position) {
            list.push_back(position);
            listed |= 1u << rule;
        }
    }
    void clear(size_t rule)
    {
        starts[rule].clear();
        listed &= ~(1u << rule);
    }
    void clear()
    {
        for (uint32_t left = listed; left; left &= left - 1)
            starts[size_t(__builtin_ctz(left))].clear();
        listed = 0;
    }
    // Drops the positions from `from` on.
    void truncate(qsizetype from)
    {
        for (uint32_t left = listed; left; left &= left - 1) {
            const size_t rule = size_t(__builtin_ctz(left));
            std::vector<qsizetype>& list = starts[rule];
            while (!list.empty() && list.back() >= from)
                list.pop_back();
            if (list.empty())
                listed &= ~(1u << rule);
        }
    }
};

// Lists, per rule, every position of `s` where a match could start: a superset
// (it may hold positions where nothing matches, never the reverse).
// When `s` is ASCII, positions 1 to `from` - 1 are known to start nothing (a look at
// its bytes said so) and are passed over.
void findCandidates(QStringView s, Candidates& c, qsizetype from = 0);

// The same for bytes of ASCII, in one pass over them: the candidates of the text
// these bytes stand for (`from` as there).
void findCandidatesASCII(const char* s, qsizetype n, Candidates& c, qsizetype from = 0);

// For a line that grows at its end: the positions before the returned one list the
// same whatever bytes follow the n bytes of `s`, and nothing the positions from it
// on list lies before it. extendCandidatesASCII() then lists the line grown to n
// bytes from such a point on, keeping what was listed before it.
qsizetype settledCandidatesASCII(const char* s, qsizetype n);
void extendCandidatesASCII(const char* s, qsizetype n, Candidates& c, qsizetype from);

// Whether the walk on bytes may classify them 32 at a time where the processor can
// (it may by default); returns whether it now does. For tests of both ways.
bool useWideByteScan(bool allowed);

// Whether findCandidates() could list any position at all in `s`, which holds only
// ASCII: false means no rule can match anywhere in it, so the text needs neither
// decoding nor matching.
bool mayHaveCandidatesASCII(const char* s, qsizetype n);
// The first position of `s` (ASCII only) that may start a match, or -1.
qsizetype firstCandidateASCII(const char* s, qsizetype n);

// Six pairs of hexadecimal digits joined by ":" or "-" starting at `i`.
template <typename Unit>
bool hasHardwareAddressShape(Units<Unit> s, qsizetype i)
{
    constexpr qsizetype kLength = 17;
    if (i + kLength > s.size)
        return false;
    for (qsizetype k = 0; k < kLength; ++k) {
        const char16_t c = s[i + k];
        if (k % 3 == 2 ? (c != u':' && c != u'-') : !AsciiClass::isHexDigit(c))
            return false;
    }
    return true;
}

// A run of hexadecimal digits and colons starting at `i` that holds "::".
template <typename Unit>
bool hasIPv6GapShape(Units<Unit> s, qsizetype i)
{
    bool colon = false;
    for (; i < s.size; ++i) {
        const char16_t c = s[i];
        if (c == u':') {
            if (colon)
                return true;
            colon = true;
        } else if (AsciiClass::isHexDigit(c)) {
            colon = false;
        } else {
            return false;
        }
    }
    return false;
}

// "[", then characters of an address (a colon among them), then "]".
template <typename Unit>
bool hasBracketedIPv6Shape(Units<Unit> s, qsizetype i)
{
    bool colon = false;
    for (++i; i < s.size; ++i) {
        const char16_t c = s[i];
        if (c == u']')
            return colon;
        if (!isBracketedIPv6Char(c))
            return false;
        colon = colon || c == u':';
    }
    return false;
}

}  // namespace HighlightDetail
