#include "OVTerminal/Text/HighlightRules.h"

#include "OVPlatform/Core/AsciiClass.h"
#include "OVTerminal/Text/HighlightAsciiMatcher.h"
#include "OVTerminal/Text/HighlightCandidates.h"
#include "OVTerminal/Text/HighlightRuleTable.h"

#include <QChar>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

using namespace HighlightDetail;

namespace {

std::vector<HighlightRules::Rule> makeRules()
{
    std::vector<HighlightRules::Rule> rules;
    for (const Definition& definition : kDefinitions) {
        RegexOptions options;
        options.caseInsensitive = definition.caseInsensitive;
        // The patterns are constants: one that fails to compile is a programming
        // error and the exception ends the program.
        rules.push_back({std::make_shared<const OVRegex>(QString::fromUtf16(definition.pattern), options),
                         definition.style, definition.group, nullptr});
    }
    rules[kIPv4].skip = [](QStringView text) { return text == u"0.0.0.0"; };
    return rules;
}

// ---------------------------------------------------------------------------
// Matching. The result must be exactly that of searching the whole text with each
// rule's ICU expression, but that search is slow: ICU tries every position of a
// line against fifteen expressions, most of them long word lists. Instead:
//
// 1. One cheap pass over the text lists, per rule, every position where a match
//    could start (a superset: it may hold positions where nothing matches, never
//    the reverse).
// 2. A search from position p finds the first position at or after p where the
//    pattern matches; so trying the listed positions in order, each from the end of
//    the previous match on, finds exactly the matches of a whole-text search.
// 3. At a listed position, the expression is worked out by hand when the characters
//    it has to look at are plain ASCII (AsciiMatcher); otherwise ICU answers for
//    that position (OVRegex::Matcher::matchAt).
// 4. Text holding a character that case-insensitive matching takes for ASCII
//    letters (the Kelvin sign, the long s, ß, ligatures) finds the word rules'
//    candidates on its case-folded form, and ICU answers at each of them.
//
// The tests compare the result with the plain whole-text search on many random
// texts built from near misses of every rule.

// Runs of spaces and punctuation cannot match any rule.
bool mayMatch(QStringView text)
{
    for (QChar c : text) {
        if (c.isLetterOrNumber() || c == u'[' || c == u'-')
            return true;
    }
    // A letter or number outside the BMP arrives as a surrogate pair.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            const char32_t scalar = QChar::surrogateToUcs4(text[i], text[i + 1]);
            if (QChar::isLetterOrNumber(scalar))
                return true;
        }
    }
    return false;
}

struct Accepted {
    qsizetype start;
    qsizetype end;
    Style style;
};

// The accepted ranges, pairwise disjoint: those of earlier rules ordered by position
// (so a new range is checked by binary search, which keeps a long run with many
// matches linear rather than quadratic), and the current rule's in the order found.
class AcceptedRanges {
public:
    void clear()
    {
        m_earlier.clear();
        m_current.clear();
    }

    bool overlaps(qsizetype start, qsizetype end) const
    {
        // A rule's own matches come in order, so only its last one can reach this far.
        if (!m_current.empty() && start < m_current.back().end && m_current.back().start < end)
            return true;
        const auto after = std::partition_point(m_earlier.begin(), m_earlier.end(),
                                                [start](const Accepted& range) { return range.end <= start; });
        return after != m_earlier.end() && after->start < end;
    }

    void add(const Accepted& range) { m_current.push_back(range); }

    // The current rule is done: its ranges join the ordered ones.
    void finishRule()
    {
        if (m_current.empty())
            return;
        // Mostly one rule finds anything on a line, or the later one's matches come
        // after the earlier ones: no merge then.
        if (m_earlier.empty()) {
            m_earlier.swap(m_current);
            return;
        }
        if (m_earlier.back().start < m_current.front().start) {
            m_earlier.insert(m_earlier.end(), m_current.begin(), m_current.end());
            m_current.clear();
            return;
        }
        m_merged.clear();
        std::merge(m_earlier.begin(), m_earlier.end(), m_current.begin(), m_current.end(), std::back_inserter(m_merged),
                   [](const Accepted& a, const Accepted& b) { return a.start < b.start; });
        m_earlier.swap(m_merged);
        m_current.clear();
    }

    // Every range, ordered, once the last rule is done.
    const std::vector<Accepted>& ordered() const { return m_earlier; }

private:
    std::vector<Accepted> m_earlier;
    std::vector<Accepted> m_current;
    std::vector<Accepted> m_merged;
};

// Takes a match of `rule` whose decorated range is [start, end), by the rule's terms.
template <typename Unit>
void consider(size_t rule, qsizetype start, qsizetype end, Units<Unit> s, AcceptedRanges& accepted)
{
    if (start < 0 || end <= start)
        return;  // the group did not take part, or is empty
    if (rule == kIPv4 && end - start == 7 && hasLiteral(s, start, "0.0.0.0"))
        return;
    if (accepted.overlaps(start, end))
        return;  // earlier rules and earlier matches win; never trimmed
    accepted.add({start, end, kDefinitions[rule].style});
}

// Each thread keeps one matcher per rule, set up once from the rule's compiled
// expression: a matcher carries its search state.
OVRegex::Matcher& ruleMatcher(size_t rule)
{
    thread_local std::vector<OVRegex::Matcher> perRule = [] {
        std::vector<OVRegex::Matcher> matchers;
        for (const HighlightRules::Rule& definition : HighlightRules::rules())
            matchers.emplace_back(*definition.regex);
        return matchers;
    }();
    return perRule[rule];
}

// Tries the rule at each listed position from the end of the last match on: by hand
// where that is exact, else with ICU.
void matchAt(size_t rule, QStringView s, bool byHand, const std::vector<qsizetype>& starts, AcceptedRanges& accepted)
{
    OVRegex::Matcher* matcher = nullptr;
    RegexMatch match;
    qsizetype from = 0;  // where the search stands: the end of the last match
    for (const qsizetype start : starts) {
        if (start < from)
            continue;
        Found found;
        const Verdict verdict = byHand ? matchByHand(s, rule, start, found) : Verdict::undecided;
        if (verdict == Verdict::noMatch)
            continue;
        if (verdict == Verdict::match) {
            consider(rule, found.groupStart, found.groupEnd, unitsOf(s), accepted);
            from = found.end;
            continue;
        }
        if (!matcher) {
            matcher = &ruleMatcher(rule);
            matcher->reset(s);
        }
        if (!matcher->matchAt(start, match))
            continue;
        const int group = kDefinitions[rule].group;
        consider(rule, match.groupStart(group), match.groupEnd(group), unitsOf(s), accepted);
        from = match.end();
    }
}

// The same on bytes of plain ASCII, where the hand-worked matching always answers;
// false should it not.
bool matchAtASCII(size_t rule, ByteUnits s, const std::vector<qsizetype>& starts, AcceptedRanges& accepted)
{
    qsizetype from = 0;
    for (const qsizetype start : starts) {
        if (start < from)
            continue;
        Found found;
        const Verdict verdict = matchByHand(reinterpret_cast<const char*>(s.data), s.size, rule, start, found);
        if (verdict == Verdict::noMatch)
            continue;
        if (verdict == Verdict::undecided)
            return false;
        consider(rule, found.groupStart, found.groupEnd, s, accepted);
        from = found.end;
    }
    return true;
}

// The accepted ranges as decorations of the text after `contextLength` units:
// matches wholly in the context only blocked later ones; one that began there is
// decorated from the new text on.
void decorationsOfText(const AcceptedRanges& accepted, qsizetype contextLength,
                       std::vector<HighlightRules::Decoration>& out)
{
    for (const Accepted& match : accepted.ordered()) {
        const qsizetype start = std::max(match.start, contextLength);
        if (match.end > start)
            out.push_back({start - contextLength, match.end - contextLength, match.style});
    }
}

bool isCaseInsensitive(size_t rule)
{
    return kDefinitions[rule].caseInsensitive;
}

}  // namespace

const std::vector<HighlightRules::Rule>& HighlightRules::rules()
{
    static const std::vector<Rule> table = makeRules();
    return table;
}

void HighlightRules::decorations(QStringView text, QStringView context, std::vector<Decoration>& out,
                                 qsizetype quietHead)
{
    out.clear();
    if (!mayMatch(text))
        return;

    // The search text: the context followed by the new text.
    thread_local QString searched;
    searched.resize(0);
    searched.reserve(context.size() + text.size());
    searched.append(context);
    searched.append(text);
    const QStringView s(searched);
    const qsizetype contextLength = context.size();

    thread_local Candidates candidates;
    thread_local AcceptedRanges accepted;
    findCandidates(s, candidates, quietHead);
    accepted.clear();
    for (size_t rule = 0; rule < kRuleCount; ++rule) {
        // The hand-worked matching folds ASCII letters only.
        const bool byHand = !(candidates.foldsOntoASCII && isCaseInsensitive(rule));
        matchAt(rule, s, byHand, candidates.starts[rule], accepted);
        accepted.finishRule();
    }

    decorationsOfText(accepted, contextLength, out);
}

bool HighlightRules::decorationsASCII(const char* line, qsizetype n, qsizetype textStart, const Candidates& candidates,
                                      std::vector<Decoration>& out)
{
    out.clear();
    // As decorations(): text with no letter, digit, '[' or '-' gets nothing.
    const auto* text = reinterpret_cast<const unsigned char*>(line) + textStart;
    if (std::none_of(text, reinterpret_cast<const unsigned char*>(line) + n, [](unsigned char c) {
            return AsciiClass::has(c, AsciiClass::letter | AsciiClass::digit) || c == '[' || c == '-';
        }))
        return true;
    thread_local AcceptedRanges accepted;
    accepted.clear();
    const ByteUnits s = unitsOf(line, n);
    for (uint32_t left = candidates.listed; left; left &= left - 1) {
        const size_t rule = size_t(__builtin_ctz(left));
        if (!matchAtASCII(rule, s, candidates.starts[rule], accepted))
            return false;
        accepted.finishRule();
    }
    decorationsOfText(accepted, textStart, out);
    return true;
}

QString HighlightRules::apply(const QString& text, const QString& context)
{
    thread_local std::vector<Decoration> found;
    decorations(text, context, found);
    if (found.empty())
        return text;

    QString result;
    result.reserve(text.size() + qsizetype(found.size()) * 10);
    char sequence[kMaxSequenceLength];
    qsizetype cursor = 0;
    for (const Decoration& decoration : found) {
        result.append(QStringView(text).sliced(cursor, decoration.start - cursor));
        result.append(QLatin1StringView(sequence, writeOpening(sequence, decoration.style)));
        result.append(QStringView(text).sliced(decoration.start, decoration.end - decoration.start));
        result.append(QLatin1StringView(sequence, writeClosing(sequence, decoration.style)));
        cursor = decoration.end;
    }
    result.append(QStringView(text).sliced(cursor));
    return result;
}
