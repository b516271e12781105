#pragma once

#include "OVEditor/Syntax/Grammar.h"
#include "OVPlatform/Core/AsciiClass.h"

#include <functional>
#include <vector>

// The scanners read \w, \s and . on ASCII from AsciiClass, which the platform
// tests hold to the expression engine's own classes.
// Whether . matches the UTF-16 unit c (a surrogate counts as matching).
inline bool dotMatches(char16_t c)
{
    return c < 0x80 ? AsciiClass::matchesDot(c) : !(c == 0x85 || c == 0x2028 || c == 0x2029);
}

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
