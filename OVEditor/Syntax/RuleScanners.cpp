#include "OVEditor/Syntax/RuleScanners.h"

#include <algorithm>
#include <optional>

namespace {

bool isAsciiLetterOrUnderscore(char16_t c)
{
    return AsciiClass::isLetter(c) || c == u'_';
}

// Stops long hand-written scans when the result has gone stale.
class CancelCheck {
public:
    explicit CancelCheck(const CancellationToken* cancel) : m_cancel(cancel) {}
    void tick()
    {
        if (m_cancel && ++m_count >= 4096) {
            m_count = 0;
            m_cancel->throwIfCancelled();
        }
    }

private:
    const CancellationToken* m_cancel;
    int m_count = 0;
};

// The rule's own expression over stretches of the text that the hand-written
// scanners leave to it. One matcher serves every stretch of a scan, so a text
// with many such stretches does not set up a search for each.
class RegexStretches {
public:
    RegexStretches(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel)
        : m_rule(rule), m_text(text), m_cancel(cancel)
    {
    }

    void scan(qsizetype start, qsizetype end, const std::function<void(const RuleHit&)>& visit)
    {
        if (!m_matcher)
            m_matcher.emplace(*m_rule.regex, m_cancel);
        m_matcher->reset(m_text, start, end);
        const int group = m_rule.group;
        while (m_matcher->findNext(m_match)) {
            if (m_match.hasGroup(group))
                visit({m_match.groupStart(group), m_match.groupEnd(group), m_match.end()});
            else
                visit({m_match.end(), m_match.end(), m_match.end()});
        }
    }

private:
    const Grammar::Rule& m_rule;
    QStringView m_text;
    const CancellationToken* m_cancel;
    std::optional<OVRegex::Matcher> m_matcher;
    RegexMatch m_match;
};

// The end of the run from i of characters that pass `inRun` or are not ASCII.
template <typename InRun>
qsizetype runEnd(const char16_t* data, qsizetype n, qsizetype i, bool& ascii, InRun&& inRun)
{
    ascii = true;
    while (i < n && (data[i] >= 0x80 || inRun(data[i]))) {
        ascii = ascii && data[i] < 0x80;
        ++i;
    }
    return i;
}

// \b(?:w1|w2|...)\b. Every match lies in one run of ASCII word characters and
// non-ASCII characters. In a run of ASCII word characters only, both ends are
// word boundaries and no boundary lies inside, so the one possible match is the
// whole run, when it is one of the words.
void scanWordList(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                  const std::function<void(const RuleHit&)>& visit)
{
    const Grammar::WordList& list = *rule.wordList;
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    auto isWord = [](char16_t c) { return AsciiClass::isWord(c); };
    char16_t folded[64];
    CancelCheck check(cancel);
    RegexStretches stretches(rule, text, cancel);
    qsizetype i = 0;
    while (i < n) {
        if (data[i] < 0x80 && !AsciiClass::isWord(data[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool pureAscii = true;
        i = runEnd(data, n, i, pureAscii, isWord);
        const qsizetype length = i - start;
        if (!pureAscii || list.maxLength > qsizetype(std::size(folded))) {
            stretches.scan(start, i, visit);
        } else if (length <= list.maxLength) {
            QStringView word(data + start, length);
            if (list.caseInsensitive) {
                for (qsizetype k = 0; k < length; ++k) {
                    const char16_t c = data[start + k];
                    folded[k] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
                }
                word = QStringView(folded, length);
            }
            if (list.words.contains(word))
                visit({start, i, i});
        }
        check.tick();
    }
}

// (?<=\bWORD\s)[A-Za-z_]\w*. Every match starts one character after an
// occurrence of WORD.
void scanNameAfterWord(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                       const std::function<void(const RuleHit&)>& visit)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    const qsizetype wordLength = rule.scannerWord.size();
    auto isWord = [](char16_t c) { return AsciiClass::isWord(c); };
    CancelCheck check(cancel);
    RegexStretches stretches(rule, text, cancel);
    qsizetype resume = 0;  // where the next match may start, as in a left-to-right search
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(rule.scannerWord, from);
        if (at < 0)
            break;
        from = at + 1;
        const qsizetype start = at + wordLength + 1;
        if (start >= n)
            break;
        if (start < resume)
            continue;
        check.tick();
        bool unsure = false;
        if (at > 0) {
            const char16_t before = data[at - 1];
            if (before >= 0x80)
                unsure = true;
            else if (AsciiClass::isWord(before))
                continue;  // no word boundary before WORD
        }
        const char16_t blank = data[at + wordLength];
        if (blank >= 0x80)
            unsure = true;
        else if (!AsciiClass::isSpace(blank))
            continue;
        if (!isAsciiLetterOrUnderscore(data[start]))
            continue;
        qsizetype end = start + 1;
        while (end < n && data[end] < 0x80 && AsciiClass::isWord(data[end]))
            ++end;
        if (end < n && data[end] >= 0x80)
            unsure = true;
        if (unsure) {
            bool pureAscii = true;
            const qsizetype stretchEnd = runEnd(data, n, start, pureAscii, isWord);
            stretches.scan(start, stretchEnd, visit);
            resume = stretchEnd;
        } else {
            visit({start, end, end});
            resume = end;
        }
    }
}

// ([\w-]+)(?=\s*:). A match is a whole run of word characters and dashes, when
// blanks and a colon follow it: inside the run the look-ahead fails as well.
void scanNameBeforeColon(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                         const std::function<void(const RuleHit&)>& visit)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    auto isName = [](char16_t c) { return AsciiClass::isWord(c) || c == u'-'; };
    CancelCheck check(cancel);
    RegexStretches stretches(rule, text, cancel);
    qsizetype i = 0;
    while (i < n) {
        if (data[i] < 0x80 && !isName(data[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool pureAscii = true;
        i = runEnd(data, n, i, pureAscii, isName);
        qsizetype k = i;
        while (k < n && data[k] < 0x80 && AsciiClass::isSpace(data[k]))
            ++k;
        if (!pureAscii || (k < n && data[k] >= 0x80))
            stretches.scan(start, i, visit);
        else if (k < n && data[k] == u':')
            visit({start, i, i});
        check.tick();
    }
}

// \b([a-z_][A-Za-z0-9_]*)\s*(?=\(). Inside a run of ASCII word characters no
// word boundary lies, so a match can only start where such a run starts, and
// backing off from the run's end never helps (a word character would follow).
void scanCallName(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                  const std::function<void(const RuleHit&)>& visit)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    auto isSpaceOrWide = [](char16_t c) { return c >= 0x80 || AsciiClass::isSpace(c); };
    CancelCheck check(cancel);
    RegexStretches stretches(rule, text, cancel);
    qsizetype i = 0;
    while (i < n) {
        if (data[i] >= 0x80 || !AsciiClass::isWord(data[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && data[i] < 0x80 && AsciiClass::isWord(data[i]))
            ++i;
        const char16_t first = data[start];
        if (!((first >= u'a' && first <= u'z') || first == u'_'))
            continue;
        qsizetype k = i;
        while (k < n && data[k] < 0x80 && AsciiClass::isSpace(data[k]))
            ++k;
        const bool unsure = (start > 0 && data[start - 1] >= 0x80) || (k < n && data[k] >= 0x80);
        if (unsure) {
            // Unicode decides the boundary before the name and what counts as a
            // blank after it: let the expression look, over the name and the
            // blanks or non-ASCII text after it.
            qsizetype stretchEnd = i;
            while (stretchEnd < n && isSpaceOrWide(data[stretchEnd]))
                ++stretchEnd;
            stretches.scan(start, stretchEnd, visit);
        } else if (k < n && data[k] == u'(') {
            visit({start, i, k});
        }
        check.tick();
    }
}

// Asks the rule's expression whether a match starts at one position, where a
// scanner meets text (non-ASCII characters, rare line ends) whose classes it does
// not decide by hand.
class AskAt {
public:
    AskAt(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel)
        : m_rule(rule), m_text(text), m_cancel(cancel)
    {
    }

    bool at(qsizetype position, RuleHit& hit)
    {
        if (!m_matcher) {
            m_matcher.emplace(*m_rule.regex, m_cancel);
            m_matcher->reset(m_text);
        }
        if (!m_matcher->matchAt(position, m_match))
            return false;
        const int group = m_rule.group;
        if (m_match.hasGroup(group))
            hit = {m_match.groupStart(group), m_match.groupEnd(group), m_match.end()};
        else
            hit = {m_match.end(), m_match.end(), m_match.end()};
        return true;
    }

private:
    const Grammar::Rule& m_rule;
    QStringView m_text;
    const CancellationToken* m_cancel;
    std::optional<OVRegex::Matcher> m_matcher;
    RegexMatch m_match;
};

bool isMarkupNameChar(char16_t c)
{
    return c < 0x80 && (AsciiClass::isWord(c) || c == u':' || c == u'.' || c == u'-');
}

enum class Decision { no, hit, unsure };

// Where the search goes on after a match ending at end that started at start.
qsizetype after(qsizetype start, qsizetype end)
{
    return end > start ? end : start + 1;
}

// </?\s*([\w:.-]+). Only a '<' starts a match; the optional '/' is taken when
// there (without it, \s* and the name would have to start at the '/'), and the
// name run is taken whole (the expression never needs to back off from it).
void scanTagName(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                 const std::function<void(const RuleHit&)>& visit)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    AskAt ask(rule, text, cancel);
    CancelCheck check(cancel);
    qsizetype i = 0;
    while ((i = text.indexOf(u'<', i)) >= 0) {
        check.tick();
        qsizetype j = i + 1;
        if (j < n && data[j] == u'/')
            ++j;
        while (j < n && data[j] < 0x80 && AsciiClass::isSpace(data[j]))
            ++j;
        Decision decision = Decision::no;
        qsizetype end = j;
        if (j < n && data[j] >= 0x80) {
            decision = Decision::unsure;
        } else if (j < n && isMarkupNameChar(data[j])) {
            while (end < n && isMarkupNameChar(data[end]))
                ++end;
            decision = end < n && data[end] >= 0x80 ? Decision::unsure : Decision::hit;
        }
        RuleHit hit;
        if (decision == Decision::hit) {
            visit({j, end, end});
            i = end;
        } else if (decision == Decision::unsure && ask.at(i, hit)) {
            visit(hit);
            i = after(i, hit.matchEnd);
        } else {
            ++i;
        }
    }
}

// \s([\w:.-]+)(?=\s*=). A match is a blank and the whole name run after it,
// when blanks and '=' follow the run; backing off inside the run never helps (a
// name character is neither a blank nor '=').
void scanNameBeforeEquals(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                          const std::function<void(const RuleHit&)>& visit)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    AskAt ask(rule, text, cancel);
    CancelCheck check(cancel);
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = data[i];
        // Every blank of the expression is a space to Qt too (or U+0085), so
        // anything else cannot start a match.
        if (c < 0x80 ? !AsciiClass::isSpace(c) : !(QChar::isSpace(c) || c == 0x85)) {
            ++i;
            continue;
        }
        check.tick();
        Decision decision = Decision::no;
        qsizetype end = i + 1;
        if (c >= 0x80 || (i + 1 < n && data[i + 1] >= 0x80)) {
            decision = Decision::unsure;
        } else if (i + 1 < n && isMarkupNameChar(data[i + 1])) {
            while (end < n && isMarkupNameChar(data[end]))
                ++end;
            qsizetype k = end;
            while (k < n && data[k] < 0x80 && AsciiClass::isSpace(data[k]))
                ++k;
            if ((end < n && data[end] >= 0x80) || (k < n && data[k] >= 0x80))
                decision = Decision::unsure;
            else if (k < n && data[k] == u'=')
                decision = Decision::hit;
        }
        RuleHit hit;
        if (decision == Decision::hit) {
            visit({i + 1, end, end});
            i = end;
        } else if (decision == Decision::unsure) {
            if (ask.at(i, hit)) {
                visit(hit);
                i = after(i, hit.matchEnd);
            } else {
                ++i;
            }
        } else {
            // The name characters after a blank cannot start a match.
            i = end;
        }
    }
}

// (?<==)\s*("[^"]*"|'[^']*'). A match starts right after an '='; the blanks are
// taken whole (giving one back leaves a blank where the quote must be), and a
// quoted value runs to the first matching quote.
void scanQuotedAfterEquals(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                           const std::function<void(const RuleHit&)>& visit)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    AskAt ask(rule, text, cancel);
    CancelCheck check(cancel);
    // The next of each quote at or after a position, remembered so that many
    // values without a closing quote do not each search to the end.
    qsizetype nextQuote[2] = {-2, -2};
    auto closing = [&](int which, qsizetype from) {
        qsizetype& cached = nextQuote[which];
        if (cached == -2 || (cached >= 0 && cached < from))
            cached = text.indexOf(which == 0 ? u'"' : u'\'', from);
        return cached;
    };
    qsizetype pos = 0;  // where the search goes on
    while (pos < n) {
        const qsizetype equals = text.indexOf(u'=', std::max<qsizetype>(pos - 1, 0));
        if (equals < 0 || equals + 1 >= n)
            break;
        const qsizetype p = equals + 1;
        check.tick();
        qsizetype k = p;
        while (k < n && data[k] < 0x80 && AsciiClass::isSpace(data[k]))
            ++k;
        RuleHit hit;
        if (k < n && data[k] >= 0x80) {
            if (ask.at(p, hit)) {
                visit(hit);
                pos = after(p, hit.matchEnd);
                continue;
            }
        } else if (k < n && (data[k] == u'"' || data[k] == u'\'')) {
            const qsizetype close = closing(data[k] == u'"' ? 0 : 1, k + 1);
            if (close >= 0) {
                visit({k, close + 1, close + 1});
                pos = close + 1;
                continue;
            }
        }
        pos = p + 1;
    }
}

bool isLineEnd(char16_t c)
{
    return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Calls decide(p) for every line start p at or after the end of the previous
// match, as a search for an expression starting with ^ would try them. A line
// start after a character other than '\n' is left to the expression, which
// knows exactly where its ^ matches (between "\r" and "\n", say).
template <typename Decide>
void forEachLineStart(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                      const std::function<void(const RuleHit&)>& visit, Decide&& decide)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    AskAt ask(rule, text, cancel);
    CancelCheck check(cancel);
    qsizetype p = 0;
    while (p < n) {
        check.tick();
        qsizetype resume = p + 1;
        RuleHit hit;
        const Decision decision = p > 0 && data[p - 1] != u'\n' ? Decision::unsure : decide(p, hit);
        if (decision == Decision::hit) {
            visit(hit);
            resume = after(p, hit.matchEnd);
        } else if (decision == Decision::unsure && ask.at(p, hit)) {
            visit(hit);
            resume = after(p, hit.matchEnd);
        }
        // On to the next line start at or after resume.
        qsizetype q = std::max(resume, p + 1);
        if (!isLineEnd(data[q - 1])) {
            while (q < n && !isLineEnd(data[q]))
                ++q;
            ++q;  // just after the line end
        }
        p = q;
    }
}

// ^[ \t]*([A-Za-z_][\w.\-]*)(?=[ \t]*[=:]|[ \t]+\S). The blanks and the name run
// are taken whole: backing off leaves a blank or name character where a
// letter, '=', ':' or a blank must be.
void scanKeyAtLineStart(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                        const std::function<void(const RuleHit&)>& visit)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    auto blank = [&](qsizetype k) { return k < n && (data[k] == u' ' || data[k] == u'\t'); };
    forEachLineStart(rule, text, cancel, visit, [&](qsizetype p, RuleHit& hit) {
        qsizetype k = p;
        while (blank(k))
            ++k;
        if (!(k < n && data[k] < 0x80 && isAsciiLetterOrUnderscore(data[k])))
            return Decision::no;
        qsizetype end = k + 1;
        while (end < n && data[end] < 0x80 && (AsciiClass::isWord(data[end]) || data[end] == u'.' || data[end] == u'-'))
            ++end;
        qsizetype b = end;
        while (blank(b))
            ++b;
        if ((end < n && data[end] >= 0x80) || (b > end && b < n && data[b] >= 0x80))
            return Decision::unsure;
        if ((b < n && (data[b] == u'=' || data[b] == u':')) || (b > end && b < n && !AsciiClass::isSpace(data[b]))) {
            hit = {k, end, end};
            return Decision::hit;
        }
        return Decision::no;
    });
}

// ^[ \t]*\[{1,2}[^\]\n]+\]{1,2}. Only explicit characters are involved. Whether
// one or two '[' are taken, the body ends at the first ']' or line feed after
// the first '[' (a second '[' can be the body's first character), so a match
// exists exactly when something lies between the first '[' and a ']'.
void scanSectionAtLineStart(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                            const std::function<void(const RuleHit&)>& visit)
{
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    forEachLineStart(rule, text, cancel, visit, [&](qsizetype p, RuleHit& hit) {
        qsizetype k = p;
        while (k < n && (data[k] == u' ' || data[k] == u'\t'))
            ++k;
        if (k >= n || data[k] != u'[')
            return Decision::no;
        // The body starts after one '[' and is not empty: it holds at least the
        // second '[' when there is one, or some other character.
        qsizetype stop = k + 1;
        while (stop < n && data[stop] != u']' && data[stop] != u'\n')
            ++stop;
        if (stop == k + 1 || stop >= n || data[stop] != u']')
            return Decision::no;
        const qsizetype end = stop + 1 < n && data[stop + 1] == u']' ? stop + 2 : stop + 1;
        hit = {p, end, end};
        return Decision::hit;
    });
}

}  // namespace

void forEachRuleMatch(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                      const std::function<void(const RuleHit&)>& visit)
{
    if (text.isEmpty())
        return;
    switch (rule.scanner) {
    case RuleScanner::wordList:
        if (rule.wordList)
            return scanWordList(rule, text, cancel, visit);
        break;
    case RuleScanner::nameAfterWord:
        if (!rule.scannerWord.isEmpty())
            return scanNameAfterWord(rule, text, cancel, visit);
        break;
    case RuleScanner::nameBeforeColon:
        return scanNameBeforeColon(rule, text, cancel, visit);
    case RuleScanner::callName:
        return scanCallName(rule, text, cancel, visit);
    case RuleScanner::tagName:
        return scanTagName(rule, text, cancel, visit);
    case RuleScanner::nameBeforeEquals:
        return scanNameBeforeEquals(rule, text, cancel, visit);
    case RuleScanner::quotedAfterEquals:
        return scanQuotedAfterEquals(rule, text, cancel, visit);
    case RuleScanner::keyAtLineStart:
        return scanKeyAtLineStart(rule, text, cancel, visit);
    case RuleScanner::sectionAtLineStart:
        return scanSectionAtLineStart(rule, text, cancel, visit);
    case RuleScanner::regex:
        break;
    }
    RegexStretches(rule, text, cancel).scan(0, text.size(), visit);
}
