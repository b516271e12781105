#pragma once

#include "OVTerminal/HighlightRuleTable.h"

#include <QStringView>

#include <array>
#include <vector>

namespace HighlightDetail {

// The per-rule lists of positions worth trying, reused between calls.
struct Candidates {
    std::array<std::vector<qsizetype>, kRuleCount> starts;
    bool foldsOntoASCII = false;  // the text has a character that folds onto ASCII letters

    void add(size_t rule, qsizetype position)
    {
        std::vector<qsizetype>& list = starts[rule];
        if (list.empty() || list.back() < position)
            list.push_back(position);
    }
};

// Lists, per rule, every position of `s` where a match could start: a superset
// (it may hold positions where nothing matches, never the reverse).
// When `s` is ASCII, positions 1 to `from` - 1 are known to start nothing (a look at
// its bytes said so) and are passed over.
void findCandidates(QStringView s, Candidates& c, qsizetype from = 0);

// Whether findCandidates() could list any position at all in `s`, which holds only
// ASCII: false means no rule can match anywhere in it, so the text needs neither
// decoding nor matching. Looks at the bytes themselves, and returns at the first
// position that may start a match.
bool mayHaveCandidatesASCII(const char* s, qsizetype n);
// The first position of `s` (ASCII only) that may start a match, or -1. A position
// is judged by the byte before it and the bytes after it up to the end of `s`.
qsizetype firstCandidateASCII(const char* s, qsizetype n);

// The positions of `s` (ASCII only) where findCandidates() may list something, in
// order (a superset): the starts of words and of runs of digits, ':', '[' and '-',
// less those whose next bytes cannot begin anything.
// Positions 1 to `from` - 1 are left out: the caller knows they start nothing.
void candidatePositionsASCII(const char* s, qsizetype n, std::vector<qsizetype>& out, qsizetype from = 0);

// Six pairs of hexadecimal digits joined by ":" or "-" starting at `i`.
bool hasHardwareAddressShape(QStringView s, qsizetype i);

// "[", then characters of an address (a colon among them), then "]".
bool hasBracketedIPv6Shape(QStringView s, qsizetype i);

}  // namespace HighlightDetail
