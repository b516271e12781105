/*
 * Rewrites pasted text line by line. Characters in the fixed typographic sets become ASCII,
 * members of the invisible set are dropped, and ambiguous dashes are kept but reported. sanitize
 * splits the text into Unicode scalars, cuts it at CR and LF, and hands each line to sanitizeLine.
 * sanitizeLine writes into a Writer, which appends UTF-16 and records, in output code units, where
 * replacements went and where dashes were left; it also counts removals. Terminators are copied
 * through unchanged.
 */
#include "OVTerminal/Text/PasteSanitizer.h"

#include <QSet>

#include <optional>
#include <vector>

namespace {

// The character sets are fixed and read-only after their one-time construction.
struct CharacterSets {
    QSet<char32_t> doubleQuotes{0x00AB, 0x00BB, 0x201E, 0x201C, 0x201D, 0x201F, 0x2033};
    QSet<char32_t> singleQuotes{0x2018, 0x2019, 0x201A, 0x201B, 0x2032};
    QSet<char32_t> spaces{0x00A0, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
                          0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000};
    QSet<char32_t> invisible{0x200B, 0x2060, 0xFEFF};
    QSet<char32_t> dashes{0x2014, 0x2013, 0x2015};
};

const CharacterSets& sets()
{
    // Built once, on the first call; every later call returns the same instance.
    static const CharacterSets instance;
    return instance;
}

constexpr char32_t kEllipsis = 0x2026;

bool isAsciiAlphanumeric(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// The text's scalars; a lone surrogate stands for itself.
std::vector<char32_t> scalars(const QString& text)
{
    std::vector<char32_t> result;
    result.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A high surrogate joins the next unit only when that unit is a low surrogate. Otherwise
        // each unit, lone surrogates included, becomes its own scalar, so no input is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            result.push_back(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else {
            result.push_back(c.unicode());
        }
    }
    return result;
}

struct DashRule {
    size_t start;  // first scalar of the rule within the line
    size_t end;    // one past its last scalar
    int hyphens;
};

// A line that is only a rule of dashes (with or without hyphen-minus characters and
// surrounding blanks) becomes a rule of at least three hyphen-minus characters.
std::optional<DashRule> dashRule(const char32_t* line, size_t length)
{
    size_t start = 0;
    size_t end = length;
    // Spaces and tabs around the rule are trimmed, and their positions are kept so the writer can
    // copy them back.
    while (start < end && (line[start] == U' ' || line[start] == U'\t'))
        ++start;
    while (end > start && (line[end - 1] == U' ' || line[end - 1] == U'\t'))
        --end;
    // A line of only blanks is not a rule.
    if (start == end)
        return std::nullopt;
    int hyphens = 0;
    int dashes = 0;
    for (size_t i = start; i < end; ++i) {
        if (line[i] == U'-')
            ++hyphens;
        else if (sets().dashes.contains(line[i]))
            ++dashes;
        else
            return std::nullopt;
    }
    // A line of hyphen-minus characters alone is already plain and is left to the normal path.
    if (dashes == 0)
        return std::nullopt;
    // Each dash counts as two hyphens, and anything below four becomes three. One em dash gives 2,
    // raised to 3; "-—-" gives 1+2+1=4 and stays 4.
    int count = hyphens + 2 * dashes;
    if (count < 4)
        count = 3;
    return DashRule{start, end, count};
}

class Writer {
public:
    void put(char32_t c)
    {
        if (QChar::requiresSurrogates(c)) {
            m_text.append(QChar::highSurrogate(c));
            m_text.append(QChar::lowSurrogate(c));
        } else {
            m_text.append(QChar(char16_t(c)));
        }
    }
    void putFixed(char32_t c, int times = 1)
    {
        // The range starts at the current output length in UTF-16 units and its length is the
        // repeat count. This matches the written units because every character passed to putFixed
        // here is ASCII.
        m_result.fixedRanges.append({m_text.size(), times});
        for (int i = 0; i < times; ++i)
            put(c);
    }
    void putUnresolved(char32_t c)
    {
        // A length of 1 holds for the dash characters passed here, which need no surrogate pair.
        m_result.unresolvedRanges.append({m_text.size(), 1});
        put(c);
    }
    void removed() { ++m_result.removedCount; }

    // Moves the text and ranges out; sanitize calls it once, at the end.
    SanitizedPaste finish()
    {
        m_result.text = std::move(m_text);
        return std::move(m_result);
    }

private:
    QString m_text;
    SanitizedPaste m_result;
};

void sanitizeLine(Writer& out, const char32_t* line, size_t length)
{
    const CharacterSets& s = sets();
    // A whole-line rule replaces only the trimmed middle. Leading and trailing blanks are copied
    // as they were, and no other replacement applies to that line.
    if (const auto rule = dashRule(line, length)) {
        for (size_t i = 0; i < rule->start; ++i)
            out.put(line[i]);
        out.putFixed(U'-', rule->hyphens);
        for (size_t i = rule->end; i < length; ++i)
            out.put(line[i]);
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        const char32_t c = line[i];
        if (s.doubleQuotes.contains(c)) {
            out.putFixed(U'"');
        } else if (s.singleQuotes.contains(c)) {
            out.putFixed(U'\'');
        } else if (c == kEllipsis) {
            out.putFixed(U'.', 3);
        } else if (s.spaces.contains(c)) {
            out.putFixed(U' ');
        } else if (s.invisible.contains(c)) {
            out.removed();
        } else if (s.dashes.contains(c)) {
            // A dash that starts a word of ASCII letters or digits was an option's
            // double hyphen before a chat program restyled it.
            const bool nextStartsOption = i + 1 < length && line[i + 1] <= 0x7f && isAsciiAlphanumeric(line[i + 1]);
            // A word starts at the line start or after a tab, space or typographic space. So "ls
            // —all" becomes "ls --all", while "a—b", or a dash at the line end, is kept and marked
            // unresolved.
            const bool startsWord = i == 0 || line[i - 1] == U'\t' || line[i - 1] == U' '
                                    || s.spaces.contains(line[i - 1]);
            if (nextStartsOption && startsWord)
                out.putFixed(U'-', 2);
            else
                out.putUnresolved(c);
        } else {
            out.put(c);
        }
    }
}

}  // namespace

SanitizedPaste PasteSanitizer::sanitize(const QString& text)
{
    // Empty input yields an empty, unchanged result without building a writer.
    if (text.isEmpty())
        return {};
    const std::vector<char32_t> input = scalars(text);
    Writer out;
    size_t i = 0;
    const size_t n = input.size();
    while (i < n) {
        const size_t lineStart = i;
        // Lines end only at CR or LF. Other separators stay inside the line and pass through
        // sanitizeLine unchanged.
        while (i < n && input[i] != U'\n' && input[i] != U'\r')
            ++i;
        sanitizeLine(out, input.data() + lineStart, i - lineStart);
        // The line's terminator: carriage returns, then at most one line feed.
        while (i < n && input[i] == U'\r')
            out.put(input[i++]);
        if (i < n && input[i] == U'\n')
            out.put(input[i++]);
    }
    return out.finish();
}
