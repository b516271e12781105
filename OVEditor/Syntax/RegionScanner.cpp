#include "OVEditor/Syntax/RegionScanner.h"

#include "OVEditor/Syntax/RuleScanners.h"

#include <algorithm>
#include <optional>

namespace {

using Alternative = Grammar::RegionAlternative;

// The top-level alternatives of a pattern, or nothing when its brackets do not
// pair up the simple way this reads them.
std::optional<QStringList> topLevelAlternatives(const QString& pattern)
{
    QStringList alternatives;
    int depth = 0;
    bool inClass = false;
    qsizetype alternativeStart = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (inClass) {
            if (c == u'[')
                return std::nullopt;  // nested sets: not worth reading here
            if (c == u']')
                inClass = false;
            continue;
        }
        if (c == u'[') {
            inClass = true;
            // A ']' right after the opening (or after '^') would be literal in some
            // dialects; leave such patterns whole.
            if (i + 1 < pattern.size()
                && (pattern[i + 1] == u']'
                    || (pattern[i + 1] == u'^' && i + 2 < pattern.size() && pattern[i + 2] == u']')))
                return std::nullopt;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            if (--depth < 0)
                return std::nullopt;
        } else if (c == u'|' && depth == 0) {
            alternatives << pattern.mid(alternativeStart, i - alternativeStart);
            alternativeStart = i + 1;
        }
    }
    if (depth != 0 || inClass)
        return std::nullopt;
    alternatives << pattern.mid(alternativeStart);
    return alternatives;
}

// Reads a run of literal characters (plain or backslash-escaped punctuation) at
// the start of text; returns the characters and how much of text they took.
std::pair<QString, qsizetype> literalPrefix(QStringView text)
{
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'\\') {
            if (i + 1 >= text.size())
                break;
            const QChar next = text[i + 1];
            if (next.unicode() >= 0x80 || next.isLetterOrNumber() || next.isSpace())
                break;
            literal += next;
            i += 2;
        } else if (special.contains(c) || c.unicode() >= 0x80 || c.isSpace()) {
            break;
        } else {
            literal += c;
            ++i;
        }
    }
    return {literal, i};
}

void recogniseUnprefixed(Alternative& alt, const QString& pattern);

void recognise(Alternative& alt, const QString& pattern)
{
    // "[letters]{0,2}" before one of the simple forms.
    static const QString optionalPair = QStringLiteral("]{0,2}");
    if (pattern.startsWith(u'[')) {
        const qsizetype close = pattern.indexOf(optionalPair);
        if (close > 1) {
            const QString letters = pattern.mid(1, close - 1);
            const bool allLetters = std::all_of(letters.begin(), letters.end(), [](QChar c) {
                return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
            });
            if (allLetters) {
                recogniseUnprefixed(alt, pattern.mid(close + optionalPair.size()));
                if (alt.form != Alternative::Form::regex)
                    alt.prefixLetters = letters;
            }
        }
        return;
    }
    recogniseUnprefixed(alt, pattern);
}

void recogniseUnprefixed(Alternative& alt, const QString& pattern)
{
    static const QString lazyAny = QStringLiteral("[\\s\\S]*?");
    static const QString restOfLine = QStringLiteral("[^\\n]*");
    static const QString colon = QStringLiteral("(?=\\s*:)");
    for (QChar q : {QChar(u'"'), QChar(u'\''), QChar(u'`')}) {
        const QString withNewline = q + QStringLiteral("(?:[^") + q + QStringLiteral("\\\\\\n]|\\\\.)*") + q;
        const QString withoutNewline = q + QStringLiteral("(?:[^") + q + QStringLiteral("\\\\]|\\\\.)*") + q;
        for (bool withColon : {false, true}) {
            const QString suffix = withColon ? colon : QString();
            if (pattern == withNewline + suffix || pattern == withoutNewline + suffix) {
                alt.form = Alternative::Form::escapedQuote;
                alt.quote = q;
                alt.open = QString(q);
                alt.newlineEnds = pattern.startsWith(withNewline);
                alt.colonAfter = withColon;
                return;
            }
        }
        if (pattern == q + QStringLiteral("[^") + q + QStringLiteral("]*") + q) {
            alt.form = Alternative::Form::block;
            alt.open = alt.close = QString(q);
            return;
        }
    }
    const auto [open, openLength] = literalPrefix(pattern);
    if (open.isEmpty())
        return;
    const QStringView rest = QStringView(pattern).mid(openLength);
    if (rest == restOfLine) {
        alt.form = Alternative::Form::lineComment;
        alt.open = open;
    } else if (rest.startsWith(lazyAny)) {
        const QStringView closeText = rest.mid(lazyAny.size());
        const auto [close, closeLength] = literalPrefix(closeText);
        if (!close.isEmpty() && closeLength == closeText.size()) {
            alt.form = Alternative::Form::block;
            alt.open = open;
            alt.close = close;
        }
    }
}

// "The first occurrence of needle at or after p", for p that mostly grow:
// remembers the last answer, so a needle missing from the rest of the text is
// looked for once, not once per candidate.
class NextOccurrence {
public:
    qsizetype find(QStringView text, const QString& needle, qsizetype p)
    {
        if (m_valid && p >= m_from && (m_at < 0 || m_at >= p))
            return m_at;
        m_valid = true;
        m_from = p;
        m_at = needle.size() == 1 ? text.indexOf(needle.front(), p) : text.indexOf(needle, p);
        return m_at;
    }

private:
    bool m_valid = false;
    qsizetype m_from = 0;
    qsizetype m_at = -1;
};

struct Found {
    qsizetype start = 0;
    qsizetype end = 0;
};

// Where the body of a quoted string starting at start stops: at its closing
// quote (closed) or where it cannot go on (a line end, a backslash before a line
// end, the end of the text).
struct Body {
    qsizetype start = -1;
    qsizetype stop = -1;
    bool closed = false;
};

class AlternativeScanner {
public:
    // body: the last quoted body looked at, shared by the alternatives with the
    // same quote and line rule (a JSON key and a JSON string read the same body).
    AlternativeScanner(const Alternative& alt, QStringView text, const CancellationToken* cancel, Body* body)
        : m_alt(alt), m_text(text), m_cancel(cancel), m_body(body)
    {
    }

    // The alt's first match starting at or after from, as its expression alone
    // would find it.
    std::optional<Found> next(qsizetype from)
    {
        std::optional<Found> found = nextUnprefixed(from);
        if (found && !m_alt.prefixLetters.isEmpty() && m_alt.form != Alternative::Form::regex) {
            // The earliest start is before as many prefix letters (up to two, not
            // before from) as directly precede the opener.
            for (int k = 0; k < 2 && found->start - 1 >= from && m_alt.prefixLetters.contains(m_text[found->start - 1]);
                 ++k)
                --found->start;
        }
        return found;
    }

private:
    std::optional<Found> nextUnprefixed(qsizetype from)
    {
        switch (m_alt.form) {
        case Alternative::Form::block:
            return nextBlock(from);
        case Alternative::Form::lineComment:
            return nextLineComment(from);
        case Alternative::Form::escapedQuote:
            return nextQuoted(from);
        case Alternative::Form::regex:
            break;
        }
        return nextByRegex(from);
    }

    OVRegex::Matcher& matcher()
    {
        if (!m_matcher)
            m_matcher.emplace(*m_alt.regex, m_cancel);
        return *m_matcher;
    }

    std::optional<Found> nextByRegex(qsizetype from)
    {
        OVRegex::Matcher& m = matcher();
        m.reset(m_text, from);
        if (!m.findNext(m_match))
            return std::nullopt;
        return Found{m_match.start(), m_match.end()};
    }

    std::optional<Found> nextBlock(qsizetype from)
    {
        const qsizetype start = m_opens.find(m_text, m_alt.open, from);
        if (start < 0)
            return std::nullopt;
        // The lazy body ends at the first close after the opener; without one no
        // later opener can close either.
        const qsizetype close = m_closes.find(m_text, m_alt.close, start + m_alt.open.size());
        if (close < 0)
            return std::nullopt;
        return Found{start, close + m_alt.close.size()};
    }

    std::optional<Found> nextLineComment(qsizetype from)
    {
        const qsizetype start = m_opens.find(m_text, m_alt.open, from);
        if (start < 0)
            return std::nullopt;
        const qsizetype lineEnd = m_text.indexOf(u'\n', start + m_alt.open.size());
        return Found{start, lineEnd < 0 ? m_text.size() : lineEnd};
    }

    // Every quote strictly inside a body's stretch is an escaped one, and a body starting there runs on the same characters to
    // the same stop; so one look answers every quote of a long line of escapes.
    Body body(qsizetype s)
    {
        Body& memo = *m_body;
        if (memo.start >= 0 && s >= memo.start && s < memo.stop)
            return {s, memo.stop, memo.closed};
        const char16_t quote = m_alt.quote.unicode();
        const char16_t* data = m_text.utf16();
        const qsizetype n = m_text.size();
        qsizetype i = s + 1;
        Body result{s, n, false};
        while (i < n) {
            const char16_t c = data[i];
            if (c == quote) {
                result = {s, i, true};
                break;
            }
            if (c == u'\n' && m_alt.newlineEnds) {
                result = {s, i, false};
                break;
            }
            if (c == u'\\') {
                if (i + 1 < n && dotMatches(data[i + 1])) {
                    i += 2;
                    continue;
                }
                result = {s, i, false};
                break;
            }
            ++i;
        }
        if (i >= n)
            result = {s, n, false};
        memo = result;
        return result;
    }

    enum class Answer { no, yes, unsure };

    // (?=\s*:) after the closing quote.
    Answer colonFollows(qsizetype p) const
    {
        const char16_t* data = m_text.utf16();
        const qsizetype n = m_text.size();
        while (p < n && data[p] < 0x80 && AsciiClass::isSpace(data[p]))
            ++p;
        if (p < n && data[p] >= 0x80)
            return Answer::unsure;
        return p < n && data[p] == u':' ? Answer::yes : Answer::no;
    }

    std::optional<Found> nextQuoted(qsizetype from)
    {
        qsizetype s = m_opens.find(m_text, m_alt.open, from);
        while (s >= 0) {
            const Body b = body(s);
            qsizetype nextFrom = 0;
            if (b.closed) {
                if (!m_alt.colonAfter)
                    return Found{s, b.stop + 1};
                switch (colonFollows(b.stop + 1)) {
                case Answer::yes:
                    return Found{s, b.stop + 1};
                case Answer::unsure:
                    // Unicode decides what counts as a blank: let the expression say.
                    if (matcher().reset(m_text, s), matcher().matchAt(s, m_match))
                        return Found{m_match.start(), m_match.end()};
                    break;
                case Answer::no:
                    break;
                }
                // The escaped quotes inside end at the same quote, with the same
                // text after it; the closing quote may start a string of its own.
                nextFrom = b.stop;
            } else {
                nextFrom = std::max(s + 1, b.stop);
            }
            if (m_cancel && ++m_checks % 1024 == 0)
                m_cancel->throwIfCancelled();
            s = m_text.indexOf(m_alt.quote, nextFrom);
        }
        return std::nullopt;
    }

    const Alternative& m_alt;
    QStringView m_text;
    const CancellationToken* m_cancel;
    std::optional<OVRegex::Matcher> m_matcher;
    RegexMatch m_match;
    NextOccurrence m_opens;
    NextOccurrence m_closes;
    Body* m_body;
    unsigned m_checks = 0;
};

}  // namespace

std::vector<Grammar::RegionAlternative> regionAlternativesOf(std::size_t region, const QString& pattern)
{
    std::vector<Alternative> result;
    const std::optional<QStringList> alternatives = topLevelAlternatives(pattern);
    for (const QString& alternative : alternatives ? *alternatives : QStringList{pattern}) {
        Alternative alt;
        alt.region = region;
        RegexOptions options;
        options.multiline = true;
        alt.regex = std::make_shared<OVRegex>(alternative, options);
        recognise(alt, alternative);
        result.push_back(std::move(alt));
    }
    return result;
}

void forEachRegionMatch(const Grammar::Regions& regions, QStringView text, const CancellationToken* cancel,
                        const std::function<void(std::size_t, qsizetype, qsizetype)>& visit)
{
    const qsizetype n = text.size();
    std::vector<AlternativeScanner> scanners;
    scanners.reserve(regions.alternatives.size());
    // One body memo per kind of quoted string; reserved so the pointers hold.
    std::vector<std::pair<std::pair<char16_t, bool>, Body>> bodies;
    bodies.reserve(regions.alternatives.size());
    for (const Alternative& alt : regions.alternatives) {
        const std::pair<char16_t, bool> key{alt.quote.unicode(), alt.newlineEnds};
        auto it = std::find_if(bodies.begin(), bodies.end(), [&](const auto& entry) { return entry.first == key; });
        if (it == bodies.end())
            it = bodies.insert(bodies.end(), {key, Body{}});
        scanners.emplace_back(alt, text, cancel, &it->second);
    }
    // Each alt's next match at or after pos; a alt without one is done.
    std::vector<std::optional<Found>> next(scanners.size());
    std::vector<bool> done(scanners.size(), false);
    std::vector<bool> known(scanners.size(), false);
    qsizetype pos = 0;
    while (pos <= n) {
        if (cancel)
            cancel->throwIfCancelled();
        std::size_t best = scanners.size();
        for (std::size_t k = 0; k < scanners.size(); ++k) {
            if (done[k])
                continue;
            if (!known[k] || next[k]->start < pos) {
                next[k] = scanners[k].next(pos);
                known[k] = true;
                if (!next[k]) {
                    done[k] = true;
                    continue;
                }
            }
            // Strictly earlier only: on a tie the alt listed first wins.
            if (best == scanners.size() || next[k]->start < next[best]->start)
                best = k;
        }
        if (best == scanners.size())
            break;
        const Found found = *next[best];
        if (found.end > found.start) {
            visit(regions.alternatives[best].region, found.start, found.end);
            pos = found.end;
        } else {
            // An empty match gives nothing; the search goes on one character later.
            pos = found.start + 1;
            if (found.start + 1 < n && QChar::isHighSurrogate(text[found.start].unicode())
                && QChar::isLowSurrogate(text[found.start + 1].unicode()))
                ++pos;
        }
    }
}
