#pragma once

#include "OVEditor/Syntax/Grammar.h"

#include <functional>
#include <vector>

// The expression engine's own \w, \s and . on ASCII, asked of the engine once,
// so the hand-written scanners agree with it by construction.
struct AsciiClasses {
    bool word[128] = {};
    bool space[128] = {};
    bool dot[128] = {};
    std::vector<char16_t> wideLineEnds;  // non-ASCII characters . does not match

    // Whether . matches the UTF-16 unit c (a surrogate counts as matching).
    bool dotMatches(char16_t c) const { return c < 0x80 ? dot[c] : wideDotMatches(c); }
    bool wideDotMatches(char16_t c) const;
};

const AsciiClasses& asciiClasses();

// One match of a rule: the range of its coloured group (start == end when the
// group took no part) and the end of the whole match.
struct RuleHit {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype matchEnd = 0;
};

// Calls visit for every match of the rule over the whole text, in text order,
// exactly as enumerating the rule's expression would. Throws CancelledError when
// cancel is cancelled.
void forEachRuleMatch(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                      const std::function<void(const RuleHit&)>& visit);
