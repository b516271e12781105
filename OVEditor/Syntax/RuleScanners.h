#pragma once

#include "Grammar.h"

#include <functional>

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
