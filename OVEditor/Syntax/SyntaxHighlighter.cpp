/*
 * Turns a text into sorted, non-overlapping tokens in two passes over a shared set of claimed
 * offsets. First the grammar's regions (comments and strings) are found, either by the region
 * scanner over its alternatives or by one expression whose numbered groups stand for the kinds,
 * and each claims its span. Then every rule, in grammar order, adds only those matches that touch
 * no claimed offset. A rule with follow stops also needs the first stop character after its match
 * to be the wanted one. NextStopFinder answers that search for one rule's matches without
 * rescanning.
 */
#include "OVEditor/Syntax/SyntaxHighlighter.h"

#include "OVEditor/Syntax/ClaimedOffsets.h"
#include "OVEditor/Syntax/Grammar.h"
#include "OVEditor/Syntax/RegionScanner.h"
#include "OVEditor/Syntax/RuleScanners.h"

#include <algorithm>

namespace {

// Answers "which of these characters comes first at or after p" for positions
// that only grow, as a rule's matches do, in one pass over the text in total.
class NextStopFinder {
public:
    NextStopFinder(QStringView text, const QString& stops) : m_text(text), m_stops(stops) {}

    // The offset of the first stop character at or after p, or the text's length.
    qsizetype find(qsizetype p)
    {
        // No stop lies in [m_query, m_answer), so any p in that range has the same answer. For
        // example, after find(3) returned 10, find(7) returns 10 without scanning. A p below
        // m_query simply scans again.
        if (p >= m_query && p <= m_answer)
            return m_answer;
        m_query = p;
        m_answer = p;
        while (m_answer < m_text.size() && !m_stops.contains(m_text[m_answer]))
            ++m_answer;
        return m_answer;
    }

private:
    QStringView m_text;
    // A reference to the rule's own string, so the finder must not outlive the rule it serves.
    const QString& m_stops;
    qsizetype m_query = 0;
    // Starting below any p makes the first call always scan.
    qsizetype m_answer = -1;
};

}  // namespace

SyntaxHighlighter::SyntaxHighlighter(SyntaxLanguage language)
    : m_language(language), m_grammar(Grammar::cached(language))
{
}

std::vector<SyntaxToken> SyntaxHighlighter::tokens(QStringView text, const CancellationToken* cancel) const
{
    return tokenize(*m_grammar, text, cancel);
}

std::vector<SyntaxToken> SyntaxHighlighter::tokenize(const Grammar& grammar, QStringView text,
                                                     const CancellationToken* cancel)
{
    std::vector<SyntaxToken> tokens;
    if (text.isEmpty())
        return tokens;
    ClaimedOffsets claimed(text.size());

    // An empty alternatives list means the grammar uses the single-expression form.
    if (const auto& regions = grammar.regions(); regions && !regions->alternatives.empty()) {
        forEachRegionMatch(*regions, text, cancel, [&](std::size_t region, qsizetype start, qsizetype end) {
            tokens.push_back({{start, end - start}, regions->kinds[region]});
            claimed.claim(start, end);
        });
    } else if (regions) {
        regions->regex->forEachMatch(
            text, 0, text.size(),
            [&](const RegexMatch& match) {
                // The first alternative that took part with some text decides the
                // kind; the others are not looked at.
                for (std::size_t i = 0; i < regions->kinds.size(); ++i) {
                    const int group = regions->groups[i];
                    // A group that took no part, or captured nothing, cannot give a token.
                    if (!match.hasGroup(group) || match.groupEnd(group) <= match.groupStart(group))
                        continue;
                    const qsizetype start = match.groupStart(group);
                    const qsizetype end = match.groupEnd(group);
                    tokens.push_back({{start, end - start}, regions->kinds[i]});
                    claimed.claim(start, end);
                    break;
                }
                return true;
            },
            cancel);
    }

    for (const Grammar::Rule& rule : grammar.rules()) {
        if (cancel)
            cancel->throwIfCancelled();
        // Built anew for each rule, because the cached answer only holds for positions that grow
        // within one rule's matches.
        std::optional<NextStopFinder> follow;
        if (!rule.followStops.isEmpty())
            follow.emplace(text, rule.followStops);
        forEachRuleMatch(rule, text, cancel, [&](const RuleHit& hit) {
            if (hit.end <= hit.start || claimed.intersects(hit.start, hit.end))
                return;
            if (follow) {
                // The search starts at the end of the whole match, not of the coloured group, so
                // text the match consumed after the group is skipped.
                const qsizetype stop = follow->find(hit.matchEnd);
                // Reaching the end of the text without a stop rejects the match.
                if (stop >= text.size() || text[stop] != rule.followWanted)
                    return;
            }
            tokens.push_back({{hit.start, hit.end - hit.start}, rule.kind});
            claimed.claim(hit.start, hit.end);
        });
    }

    // Region tokens come first and rule tokens after them, each rule in its own order, so the
    // result is sorted only here.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const SyntaxToken& a, const SyntaxToken& b) { return a.range.location < b.range.location; });
    return tokens;
}
