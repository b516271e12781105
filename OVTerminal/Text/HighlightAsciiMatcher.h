#pragma once

#include <QStringView>

#include <cstddef>

namespace HighlightDetail {

// The rules' expressions worked out by hand for plain ASCII, where \w, \d, \s and
// \b mean the obvious. Each one answers at one position exactly as ICU would (the
// same alternatives in the same backtracking order), or says it cannot tell when
// it would have to classify a character beyond ASCII (or an ASCII control other
// than TAB, which the runs never hold): ICU then decides.

enum class Verdict { noMatch, match, undecided };

struct Found {
    qsizetype end = 0;         // end of the whole match
    qsizetype groupStart = 0;  // the decorated range
    qsizetype groupEnd = 0;
};

// Whether rule `rule` matches at position p of s, worked out by hand.
Verdict matchByHand(QStringView s, size_t rule, qsizetype p, Found& found);
// The same on bytes of plain ASCII.
Verdict matchByHand(const char* s, qsizetype n, size_t rule, qsizetype p, Found& found);

}  // namespace HighlightDetail
