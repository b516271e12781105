#include "OVTerminal/HighlightRules.h"

#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <QChar>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace {

using Style = HighlightRules::Style;

// The rules as written. The order is their priority.
struct Definition {
    const char16_t* pattern;
    bool caseInsensitive;
    Style style;
    int group;
};

constexpr size_t kRuleCount = 15;

enum RuleIndex : size_t {
    kURL,
    kIPv4,
    kBracketedIPv6,
    kGapIPv6,
    kHardwareAddress,
    kServiceState,
    kConnectionEnded,
    kErrorPhrase,
    kSessionEvent,
    kLastLogin,
    kErrorWord,
    kWarningWord,
    kSuccessWord,
    kBracketedNumber,
    kOption,
};

const std::array<Definition, kRuleCount> kDefinitions{{
    // URLs, without trailing punctuation or a closing bracket.
    {uR"(\b(?:https?|ftp|ssh|sftp)://[^\s<>"'`]+[^\s<>"'`.,;:!?)\]])", false, Style::underline(), 0},
    // IPv4 addresses; the unspecified address says nothing worth a colour (see skip).
    {uR"((?<![\d.])(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(?:\.(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}(?!\d|\.\d))", false,
     Style::color(95), 0},
    // Bracketed IPv6 addresses.
    {uR"(\[[0-9A-Fa-f:.%a-z]*:[0-9A-Fa-f:.%a-z]*\])", false, Style::color(96), 0},
    // IPv6 addresses with a "::" gap.
    {uR"((?<![\w:])(?:[0-9A-Fa-f]{1,4}:){1,7}:(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4})*)?(?![\w:]))", false,
     Style::color(96), 0},
    // MAC addresses.
    {uR"(\b(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\b)", false, Style::color(95), 0},
    // Service states.
    {uR"(\bactive \((?:running|exited|listening|waiting)\))", false, Style::color(92), 0},
    // A connection that ended.
    {uR"(\bconnection (?:closed|reset)\b)", true, Style::color(93), 0},
    // Error phrases.
    {uR"(\b(?:connection (?:refused|timed out)|broken pipe|permission denied|no such file or directory|not found|timed out|access denied|authentication failure)\b)",
     true, Style::color(91), 0},
    // Login sessions opening and closing.
    {uR"(\b(?:session (?:opened|closed))\b)", true, Style::color(92), 0},
    // The last-login line.
    {uR"(\blast login\b:?)", true, Style::color(94), 0},
    // Error words.
    {uR"(\b(?:errors?|failed|failure|fatal|invalid|denied|refused|critical|panic|unreachable|unable|cannot|can't|corrupt(?:ed)?|segfault|killed|aborted?|exception|illegal|forbidden|unauthorized|disconnected)\b)",
     true, Style::color(91), 0},
    // Warning words.
    {uR"(\b(?:warn(?:ing)?s?|disabled|inactive|closed|reset|deprecated|expired|degraded|dead|stopped|timeout|retry(?:ing)?|skipp(?:ed|ing)|pending|unknown|masked)\b)",
     true, Style::color(93), 0},
    // Success words, but not as a "key:" label.
    {uR"(\b(?:success(?:ful(?:ly)?)?|succeeded|accepted|enabled|active|running|started|opened|online|connected|established|passed|completed?|done|ready|healthy|ok)\b(?!:))",
     true, Style::color(92), 0},
    // Bracketed numbers (process ids, counters): only the digits.
    {uR"(\[(\d+)\])", false, Style::color(94), 1},
    // Command-line options.
    {uR"((?<=\s|^)--?(?:[A-Za-z0-9][\w.=,:/@+-]*|$))", false, Style::color(36), 0},
}};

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
//    that position (uregex_lookingAt).
// 4. Text holding a character that case-insensitive matching takes for ASCII
//    letters (the Kelvin sign, the long s, ß, ligatures) finds the word rules'
//    candidates on its case-folded form, and ICU answers at each of them.
//
// The tests compare the result with the plain whole-text search on many random
// texts built from near misses of every rule.

// The raised backtracking stack of the project's regex wrapper, so that a match
// never fails here where a plain search would succeed.
constexpr int32_t kStackLimit = 512 * 1024 * 1024;

// Compiled expressions of one thread, reused for every call. ICU matchers carry
// their state, so each thread has its own.
class Matchers {
public:
    Matchers()
    {
        for (size_t i = 0; i < kRuleCount; ++i) {
            const Definition& definition = kDefinitions[i];
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError{};
            m_regex[i] = uregex_open(reinterpret_cast<const UChar*>(definition.pattern), -1,
                                     definition.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &parseError, &status);
            uregex_setStackLimit(m_regex[i], kStackLimit, &status);
            if (U_FAILURE(status))
                throw RegexError(QStringLiteral("Cannot use highlight rule: %1").arg(QLatin1String(u_errorName(status))));
        }
    }
    ~Matchers()
    {
        for (URegularExpression* regex : m_regex)
            uregex_close(regex);
    }
    Matchers(const Matchers&) = delete;
    Matchers& operator=(const Matchers&) = delete;

    // Points rule `i` at `text` (kept alive by the caller for the call).
    URegularExpression* use(size_t i, QStringView text)
    {
        URegularExpression* regex = m_regex[i];
        UErrorCode status = U_ZERO_ERROR;
        static const UChar empty[1] = {0};
        uregex_setText(regex, text.isEmpty() ? empty : reinterpret_cast<const UChar*>(text.utf16()),
                       int32_t(text.size()), &status);
        uregex_useTransparentBounds(regex, true, &status);
        check(status);
        return regex;
    }

    static void check(UErrorCode status)
    {
        if (U_SUCCESS(status))
            return;
        throw RegexError(status == U_REGEX_STACK_OVERFLOW
                             ? QStringLiteral("Regular expression ran out of backtracking stack")
                             : QStringLiteral("Regular expression failed: %1").arg(QLatin1String(u_errorName(status))));
    }

private:
    std::array<URegularExpression*, kRuleCount> m_regex{};
};

Matchers& matchers()
{
    thread_local Matchers perThread;
    return perThread;
}

// Characters that case-insensitive matching can take for ASCII letters: the Kelvin
// sign for k, the long s for s, ß for ss, the ligatures and the like.
class FoldsToASCII {
public:
    FoldsToASCII() : m_bmp(0x10000, false)
    {
        UErrorCode status = U_ZERO_ERROR;
        USet* changing = uset_openEmpty();
        uset_applyIntPropertyValue(changing, UCHAR_CHANGES_WHEN_CASEFOLDED, 1, &status);
        const int32_t ranges = uset_getItemCount(changing);
        for (int32_t r = 0; r < ranges && U_SUCCESS(status); ++r) {
            UChar32 first = 0, last = 0;
            if (uset_getItem(changing, r, &first, &last, nullptr, 0, &status) != 0)
                continue;  // a string, not a range
            for (UChar32 c = std::max<UChar32>(first, 0x80); c <= last; ++c) {
                if (foldHasASCII(c))
                    (c < 0x10000 ? void(m_bmp[size_t(c)] = true) : m_astral.push_back(char32_t(c)));
            }
        }
        uset_close(changing);
    }

    bool contains(char32_t c) const
    {
        if (c < 0x10000)
            return m_bmp[c];
        return std::find(m_astral.begin(), m_astral.end(), c) != m_astral.end();
    }

private:
    static bool foldHasASCII(UChar32 c)
    {
        UChar source[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(source, length, c);
        UChar folded[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strFoldCase(folded, 8, source, length, U_FOLD_CASE_DEFAULT, &status);
        for (int32_t i = 0; i < std::min<int32_t>(n, 8); ++i) {
            if (folded[i] < 0x80)
                return true;
        }
        return U_FAILURE(status);  // when in doubt, take the plain way
    }

    std::vector<bool> m_bmp;
    std::vector<char32_t> m_astral;
};

const FoldsToASCII& foldsToASCII()
{
    static const FoldsToASCII table;
    return table;
}

constexpr bool isASCIIWordChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

constexpr bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Whether the code unit can be (part of) a decimal digit as the expressions see
// them, any script's. Characters beyond the BMP are taken to be digits, to stay on
// the safe side.
bool mayBeDigit(char16_t c)
{
    if (c < 0x80)
        return c >= u'0' && c <= u'9';
    return QChar::isDigit(c) || QChar::isSurrogate(c);
}

bool isCertainlyDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= 0x80 && !QChar::isSurrogate(c) && QChar::isDigit(c));
}

// White space as \s sees it, or anything beyond ASCII (which might be).
constexpr bool mayBeSpace(char16_t c)
{
    return c >= 0x80 || c == u' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
}

// Four groups of digits joined by dots starting at `i`, each group but the last of
// at most three (a longer run of digits ends an address match).
bool hasDottedQuadShape(QStringView s, qsizetype i)
{
    const qsizetype n = s.size();
    for (int group = 0; group < 4; ++group) {
        qsizetype digits = 0;
        while (i < n && mayBeDigit(s[i].unicode())) {
            ++i;
            ++digits;
        }
        if (digits == 0)
            return false;
        if (group == 3)
            return true;
        // A digit beyond the BMP is two code units.
        if (digits > 6 || i >= n || s[i] != u'.')
            return false;
        ++i;
    }
    return true;
}

// Six pairs of hexadecimal digits joined by ":" or "-" starting at `i`.
bool hasHardwareAddressShape(QStringView s, qsizetype i)
{
    constexpr qsizetype kLength = 17;
    if (i + kLength > s.size())
        return false;
    for (qsizetype k = 0; k < kLength; ++k) {
        const char16_t c = s[i + k].unicode();
        if (k % 3 == 2 ? (c != u':' && c != u'-') : !isHexDigit(c))
            return false;
    }
    return true;
}

// A run of hexadecimal digits and colons starting at `i` that holds "::".
bool hasIPv6GapShape(QStringView s, qsizetype i)
{
    bool colon = false;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c == u':') {
            if (colon)
                return true;
            colon = true;
        } else if (isHexDigit(c)) {
            colon = false;
        } else {
            return false;
        }
    }
    return false;
}

constexpr bool isBracketedIPv6Char(char16_t c)
{
    return isHexDigit(c) || (c >= u'a' && c <= u'z') || c == u':' || c == u'.' || c == u'%';
}

// "[", then characters of an address (a colon among them), then "]".
bool hasBracketedIPv6Shape(QStringView s, qsizetype i)
{
    bool colon = false;
    for (++i; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c == u']')
            return colon;
        if (!isBracketedIPv6Char(c))
            return false;
        colon = colon || c == u':';
    }
    return false;
}

bool hasLiteral(QStringView s, qsizetype i, std::u16string_view literal)
{
    return i >= 0 && i + qsizetype(literal.size()) <= s.size() &&
           std::memcmp(s.utf16() + i, literal.data(), literal.size() * sizeof(char16_t)) == 0;
}

// Whether `lower` (ASCII lower case) stands at position i of the text in any
// letter case. Only ASCII letters fold here: text with other characters that fold
// onto ASCII takes the plain search for the case-insensitive rules.
bool hasLowerLiteral(QStringView s, qsizetype i, std::string_view lower)
{
    if (i + qsizetype(lower.size()) > s.size())
        return false;
    const char16_t* text = s.utf16() + i;
    for (size_t k = 0; k < lower.size(); ++k) {
        const char16_t c = text[k];
        const char16_t folded = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        if (folded != char16_t(lower[k]))
            return false;
    }
    return true;
}

// What every match of a case-insensitive alternative begins with, in lower case.
struct Head {
    std::string_view text;
    size_t rule;
};

constexpr Head kHeads[] = {
    {"connection closed", kConnectionEnded}, {"connection reset", kConnectionEnded},
    {"connection refused", kErrorPhrase}, {"connection timed out", kErrorPhrase}, {"broken pipe", kErrorPhrase},
    {"permission denied", kErrorPhrase}, {"no such file or directory", kErrorPhrase}, {"not found", kErrorPhrase},
    {"timed out", kErrorPhrase}, {"access denied", kErrorPhrase}, {"authentication failure", kErrorPhrase},
    {"session opened", kSessionEvent}, {"session closed", kSessionEvent},
    {"last login", kLastLogin},
    {"error", kErrorWord}, {"failed", kErrorWord}, {"failure", kErrorWord}, {"fatal", kErrorWord},
    {"invalid", kErrorWord}, {"denied", kErrorWord}, {"refused", kErrorWord}, {"critical", kErrorWord},
    {"panic", kErrorWord}, {"unreachable", kErrorWord}, {"unable", kErrorWord}, {"cannot", kErrorWord},
    {"can't", kErrorWord}, {"corrupt", kErrorWord}, {"segfault", kErrorWord}, {"killed", kErrorWord},
    {"abort", kErrorWord}, {"exception", kErrorWord}, {"illegal", kErrorWord}, {"forbidden", kErrorWord},
    {"unauthorized", kErrorWord}, {"disconnected", kErrorWord},
    {"warn", kWarningWord}, {"disabled", kWarningWord}, {"inactive", kWarningWord}, {"closed", kWarningWord},
    {"reset", kWarningWord}, {"deprecated", kWarningWord}, {"expired", kWarningWord}, {"degraded", kWarningWord},
    {"dead", kWarningWord}, {"stopped", kWarningWord}, {"timeout", kWarningWord}, {"retry", kWarningWord},
    {"skipp", kWarningWord}, {"pending", kWarningWord}, {"unknown", kWarningWord}, {"masked", kWarningWord},
    {"succe", kSuccessWord}, {"accepted", kSuccessWord}, {"enabled", kSuccessWord}, {"active", kSuccessWord},
    {"running", kSuccessWord}, {"started", kSuccessWord}, {"opened", kSuccessWord}, {"online", kSuccessWord},
    {"connected", kSuccessWord}, {"established", kSuccessWord}, {"passed", kSuccessWord},
    {"complete", kSuccessWord}, {"done", kSuccessWord}, {"ready", kSuccessWord}, {"healthy", kSuccessWord},
    {"ok", kSuccessWord},
};

// The heads by their first two letters (every head has two letters at least).
struct HeadIndex {
    std::array<std::vector<Head>, 26 * 26> byLetters;
    HeadIndex()
    {
        for (const Head& head : kHeads)
            byLetters[key(head.text[0], head.text[1])].push_back(head);
    }
    static size_t key(char16_t first, char16_t second)
    {
        return size_t((first | 0x20) - 'a') * 26 + size_t((second | 0x20) - 'a');
    }
};

const HeadIndex& heads()
{
    static const HeadIndex index;
    return index;
}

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

// What an ASCII character can begin, for the scan below.
enum CharClass : uint8_t {
    kWord = 1,    // \w
    kDigit = 2,   // 0-9
    kHex = 4,     // 0-9 A-F a-f
    kLetter = 8,  // A-Z a-z
    kMark = 16,   // ':' '[' '-': the other places a match can start
};

constexpr std::array<uint8_t, 128> makeClasses()
{
    std::array<uint8_t, 128> classes{};
    for (int c = 0; c < 128; ++c) {
        uint8_t k = 0;
        if (isASCIIWordChar(char16_t(c)))
            k |= kWord;
        if (c >= '0' && c <= '9')
            k |= kDigit;
        if (isHexDigit(char16_t(c)))
            k |= kHex;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            k |= kLetter;
        if (c == ':' || c == '[' || c == '-')
            k |= kMark;
        classes[size_t(c)] = k;
    }
    return classes;
}

constexpr std::array<uint8_t, 128> kClasses = makeClasses();

// Where an address's first group of digits may start: its lookbehind allows no
// digit or dot before it, and a dot follows within four units.
bool mayStartDottedQuadSlow(QStringView s, qsizetype i)
{
    if (i > 0 && (isCertainlyDigit(s[i - 1].unicode()) || s[i - 1] == u'.'))
        return false;
    for (qsizetype k = i + 1; k < std::min(i + 7, s.size()); ++k) {
        const char16_t c = s[k].unicode();
        if (c == u'.')
            return hasDottedQuadShape(s, i);
        if (!mayBeDigit(c))
            return false;
    }
    return false;
}

// The first position at or after i that is not an ASCII letter, eight units at a
// time where the processor allows: most of a text is the inside of words.
qsizetype skipLetters(const char16_t* text, qsizetype i, qsizetype n)
{
#ifdef __SSE2__
    const __m128i caseBit = _mm_set1_epi16(0x20);
    const __m128i beforeA = _mm_set1_epi16('a' - 1);
    const __m128i afterZ = _mm_set1_epi16('z' + 1);
    while (i + 8 <= n) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // Units from 0x8000 compare as negative: not letters, as they should be.
        const __m128i folded = _mm_or_si128(units, caseBit);
        const __m128i letters =
            _mm_and_si128(_mm_cmpgt_epi16(folded, beforeA), _mm_cmplt_epi16(folded, afterZ));
        const unsigned mask = unsigned(_mm_movemask_epi8(letters));
        if (mask != 0xffffu)
            return i + __builtin_ctz(~mask) / 2;
        i += 8;
    }
#endif
    while (i < n && text[i] < 0x80 && (kClasses[text[i]] & kLetter))
        ++i;
    return i;
}

// Most runs of digits (times, sizes, counters) have something other than a dot
// after their first three digits: tell those in a glance.
inline bool mayStartDottedQuad(QStringView s, qsizetype i)
{
    const char16_t* const text = s.utf16();
    const qsizetype last = std::min(i + 4, s.size());
    for (qsizetype k = i + 1; k < last; ++k) {
        const char16_t c = text[k];
        if (c == u'.' || c >= 0x80)
            return mayStartDottedQuadSlow(s, i);
        if (c < u'0' || c > u'9')
            return false;
    }
    return false;
}

// For text with a character that case-insensitive matching takes for ASCII letters
// (ß for "ss", the Kelvin sign for "k"): the word rules' candidates found on the
// case-folded text, each at the character its folded form starts with.
void findFoldedWordCandidates(QStringView s, Candidates& c)
{
    for (size_t rule = 0; rule < kRuleCount; ++rule) {
        if (kDefinitions[rule].caseInsensitive)
            c.starts[rule].clear();
    }
    thread_local std::u16string folded;
    thread_local std::vector<qsizetype> origin;  // per folded unit: where its character starts, or -1
    folded.clear();
    origin.clear();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t u = s[i].unicode();
        if (u < 0x80) {
            folded.push_back(u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
            origin.push_back(i);
            ++i;
            continue;
        }
        const qsizetype length = QChar::isHighSurrogate(u) && i + 1 < n && s[i + 1].isLowSurrogate() ? 2 : 1;
        UChar buffer[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t units = u_strFoldCase(buffer, 8, reinterpret_cast<const UChar*>(s.utf16() + i),
                                            int32_t(length), U_FOLD_CASE_DEFAULT, &status);
        for (int32_t k = 0; k < std::min<int32_t>(units, 8); ++k) {
            folded.push_back(U_SUCCESS(status) ? char16_t(buffer[k]) : char16_t(0xfffd));
            origin.push_back(k == 0 ? i : -1);
        }
        i += length;
    }
    const QStringView view(folded.data(), qsizetype(folded.size()));
    for (qsizetype j = 0; j + 1 < view.size(); ++j) {
        const qsizetype p = origin[size_t(j)];
        if (p < 0)
            continue;
        // A word starts here, unless an ASCII letter runs on into this one.
        if (p > 0 && s[p].unicode() < 0x80 && isASCIIWordChar(s[p - 1].unicode()))
            continue;
        const char16_t first = view[j].unicode(), second = view[j + 1].unicode();
        if (first < u'a' || first > u'z' || second < u'a' || second > u'z')
            continue;
        for (const Head& head : heads().byLetters[HeadIndex::key(first, second)]) {
            if (hasLowerLiteral(view, j, head.text))
                c.add(head.rule, p);
        }
    }
}

void findCandidates(QStringView s, Candidates& c)
{
    for (auto& list : c.starts)
        list.clear();
    c.foldsOntoASCII = false;
    const qsizetype n = s.size();
    const HeadIndex& index = heads();
    const char16_t* text = s.utf16();
    qsizetype i = 0;
    while (i < n) {
        const char16_t u = text[i];
        const char16_t previous = i > 0 ? text[i - 1] : u'\0';
        if (u >= 0x80) {
            char32_t code = u;
            if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1]))
                code = QChar::surrogateToUcs4(u, text[i + 1]);
            if (foldsToASCII().contains(code))
                c.foldsOntoASCII = true;
            if (mayBeDigit(u) && mayStartDottedQuad(s, i))
                c.add(kIPv4, i);
            ++i;
            continue;
        }
        const uint8_t k = kClasses[u];
        if (!(k & kWord)) {
            if (k & kMark) {
                if (u == u':') {
                    if (hasLiteral(s, i, u"://")) {
                        if (hasLiteral(s, i - 5, u"https"))
                            c.add(kURL, i - 5);
                        if (hasLiteral(s, i - 4, u"http") || hasLiteral(s, i - 4, u"sftp"))
                            c.add(kURL, i - 4);
                        if (hasLiteral(s, i - 3, u"ftp") || hasLiteral(s, i - 3, u"ssh"))
                            c.add(kURL, i - 3);
                    }
                } else if (u == u'[') {
                    if (hasBracketedIPv6Shape(s, i))
                        c.add(kBracketedIPv6, i);
                    if (i + 1 < n && mayBeDigit(text[i + 1]))
                        c.add(kBracketedNumber, i);
                } else if (i == 0 || mayBeSpace(previous)) {
                    c.add(kOption, i);  // '-'
                }
            }
            ++i;
            continue;
        }

        // The start of a run of ASCII word characters (a word boundary, unless a
        // character beyond ASCII that counts as a word character comes before it).
        if ((k & kDigit) && mayStartDottedQuad(s, i))
            c.add(kIPv4, i);
        if ((k & kHex) && i + 2 < n) {
            // Both shapes have a separator among their first five characters.
            const bool colonSoon = text[i + 1] == u':' || text[i + 2] == u':' ||
                                   (i + 3 < n && text[i + 3] == u':') || (i + 4 < n && text[i + 4] == u':');
            if (colonSoon && previous != u':' && hasIPv6GapShape(s, i))
                c.add(kGapIPv6, i);
            if ((text[i + 2] == u':' || text[i + 2] == u'-') && hasHardwareAddressShape(s, i))
                c.add(kHardwareAddress, i);
        }
        if ((k & kLetter) && i + 1 < n && text[i + 1] < 0x80 && (kClasses[text[i + 1]] & kLetter)) {
            if (u == u'a' && hasLiteral(s, i, u"active ("))
                c.add(kServiceState, i);
            for (const Head& head : index.byLetters[HeadIndex::key(u, text[i + 1])]) {
                // The first two letters match; most other words part at the third.
                if (head.text.size() > 2 && (i + 2 >= n || (text[i + 2] | 0x20) != head.text[2]))
                    continue;
                if (hasLowerLiteral(s, i, head.text))
                    c.add(head.rule, i);
            }
        }
        // The rest of the run: only a digit after a letter can start something.
        for (++i; i < n;) {
            i = skipLetters(text, i, n);
            if (i >= n || text[i] >= 0x80)
                break;
            const uint8_t inner = kClasses[text[i]];
            if (!(inner & kWord))
                break;
            if ((inner & kDigit) && !(kClasses[text[i - 1]] & kDigit) && mayStartDottedQuad(s, i))
                c.add(kIPv4, i);
            ++i;
        }
    }
    if (c.foldsOntoASCII)
        findFoldedWordCandidates(s, c);
}
// ---------------------------------------------------------------------------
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

class AsciiMatcher {
public:
    explicit AsciiMatcher(QStringView s) : m_s(s), m_n(s.size()) {}

    Verdict at(size_t rule, qsizetype p, Found& found) const
    {
        found = {};
        Verdict verdict = Verdict::noMatch;
        switch (rule) {
        case kURL: verdict = url(p, found.end); break;
        case kIPv4: verdict = ipv4(p, found.end); break;
        case kBracketedIPv6: verdict = bracketedIPv6(p, found.end); break;
        case kGapIPv6: verdict = gapIPv6(p, found.end); break;
        case kHardwareAddress: verdict = hardwareAddress(p, found.end); break;
        case kServiceState: verdict = serviceState(p, found.end); break;
        case kBracketedNumber: verdict = bracketedNumber(p, found); return verdict;
        case kOption: verdict = option(p, found.end); break;
        default: verdict = words(rule, p, found.end); break;
        }
        found.groupStart = p;
        found.groupEnd = found.end;
        return verdict;
    }

private:
    static constexpr int kOutside = -1;
    // -1 outside the text, else the code unit.
    int unit(qsizetype i) const { return i < 0 || i >= m_n ? kOutside : int(m_s[i].unicode()); }

    // 1 a word character, 0 not (outside the text included), -1 cannot tell.
    int wordness(qsizetype i) const
    {
        const int c = unit(i);
        if (c == kOutside)
            return 0;
        if (c >= 0x80)
            return -1;
        return isASCIIWordChar(char16_t(c)) ? 1 : 0;
    }
    static bool isDigit(int c) { return c >= '0' && c <= '9'; }
    // 1 a digit, 0 not, -1 cannot tell (any script's digits count).
    int digitness(qsizetype i) const
    {
        const int c = unit(i);
        if (c == kOutside)
            return 0;
        return c >= 0x80 ? -1 : isDigit(c) ? 1 : 0;
    }
    qsizetype hexRun(qsizetype i) const
    {
        qsizetype k = i;
        while (k < m_n && isHexDigit(m_s[k].unicode()))
            ++k;
        return k - i;
    }
    // A word boundary before p where p holds a word character.
    Verdict boundaryBefore(qsizetype p) const
    {
        const int w = wordness(p - 1);
        return w < 0 ? Verdict::undecided : w ? Verdict::noMatch : Verdict::match;
    }

    // \b(?:https?|ftp|ssh|sftp)://[^\s<>"'`]+[^\s<>"'`.,;:!?)\]]
    Verdict url(qsizetype p, qsizetype& end) const
    {
        if (const Verdict b = boundaryBefore(p); b != Verdict::match)
            return b;
        qsizetype body = -1;
        for (const std::u16string_view scheme : {u"https://", u"http://", u"ftp://", u"ssh://", u"sftp://"}) {
            if (hasLiteral(m_s, p, scheme)) {
                body = p + qsizetype(scheme.size());
                break;
            }
        }
        if (body < 0)
            return Verdict::noMatch;
        // The greedy run gives back characters until one may end the address.
        qsizetype lastEnding = -1;
        for (qsizetype k = body; k < m_n; ++k) {
            const char16_t c = m_s[k].unicode();
            if (c >= 0x80 || (c < 0x20 && c != u'\t'))
                return Verdict::undecided;
            if (c == u'\t' || c == u' ' || c == u'<' || c == u'>' || c == u'"' || c == u'\'' || c == u'`')
                break;
            const bool mayEnd = !(c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?' ||
                                  c == u')' || c == u']');
            if (k > body && mayEnd)
                lastEnding = k;
        }
        if (lastEnding < 0)
            return Verdict::noMatch;
        end = lastEnding + 1;
        return Verdict::match;
    }

    // One octet of an address at i, `length` digits long.
    bool octet(qsizetype i, int length) const
    {
        const int a = unit(i), b = unit(i + 1), c = unit(i + 2);
        switch (length) {
        case 3:
            return (a == '2' && b == '5' && c >= '0' && c <= '5') || (a == '2' && b >= '0' && b <= '4' && isDigit(c)) ||
                   (a == '1' && isDigit(b) && isDigit(c));
        case 2:
            return a >= '1' && a <= '9' && isDigit(b);
        default:
            return isDigit(a);
        }
    }

    // Octets from `group` on, longer alternatives first as the expression tries them.
    Verdict octets(qsizetype i, int group, qsizetype& end) const
    {
        for (qsizetype k = i; k < std::min(i + 3, m_n); ++k) {
            if (m_s[k].unicode() >= 0x80)
                return Verdict::undecided;
        }
        for (const int length : {3, 2, 1}) {
            if (!octet(i, length))
                continue;
            const qsizetype j = i + length;
            if (group == 3) {
                // (?!\d|\.\d)
                const int next = digitness(j);
                if (next < 0)
                    return Verdict::undecided;
                if (next)
                    continue;
                if (unit(j) == '.') {
                    const int after = digitness(j + 1);
                    if (after < 0)
                        return Verdict::undecided;
                    if (after)
                        continue;
                }
                end = j;
                return Verdict::match;
            }
            if (unit(j) != '.')
                continue;
            if (const Verdict rest = octets(j + 1, group + 1, end); rest != Verdict::noMatch)
                return rest;
        }
        return Verdict::noMatch;
    }

    Verdict ipv4(qsizetype p, qsizetype& end) const
    {
        // (?<![\d.])
        const int before = digitness(p - 1);
        if (before < 0)
            return Verdict::undecided;
        if (before || unit(p - 1) == '.')
            return Verdict::noMatch;
        return octets(p, 0, end);
    }

    // \[[0-9A-Fa-f:.%a-z]*:[0-9A-Fa-f:.%a-z]*\]
    Verdict bracketedIPv6(qsizetype p, qsizetype& end) const
    {
        if (!hasBracketedIPv6Shape(m_s, p))
            return Verdict::noMatch;
        end = m_s.indexOf(u']', p) + 1;
        return Verdict::match;
    }

    // (?<![\w:])(?:H{1,4}:){1,7}:(?:H{1,4}(?::H{1,4})*)?(?![\w:]) with H a hex digit.
    // A group's digits must be followed by ":", so each group takes its whole run of
    // digits, and giving back a group or a digit only ever leaves a digit or a colon
    // where a colon or the end is needed: the greedy reading is the only candidate.
    Verdict gapIPv6(qsizetype p, qsizetype& end) const
    {
        const int before = unit(p - 1);
        if (before >= 0x80)
            return Verdict::undecided;
        if (before != kOutside && (isASCIIWordChar(char16_t(before)) || before == ':'))
            return Verdict::noMatch;
        qsizetype i = p;
        int groups = 0;
        while (groups < 7) {
            const qsizetype digits = hexRun(i);
            if (digits == 0 || digits > 4 || unit(i + digits) != ':')
                break;
            i += digits + 1;
            ++groups;
        }
        if (groups == 0 || unit(i) != ':')
            return Verdict::noMatch;
        qsizetype e = i + 1;
        if (const qsizetype digits = hexRun(e); digits > 0) {
            if (digits > 4)
                return Verdict::noMatch;
            e += digits;
            while (unit(e) == ':') {
                const qsizetype more = hexRun(e + 1);
                if (more == 0)
                    break;
                if (more > 4)
                    return Verdict::noMatch;
                e += 1 + more;
            }
        }
        const int next = unit(e);
        if (next >= 0x80)
            return Verdict::undecided;
        if (next != kOutside && (isASCIIWordChar(char16_t(next)) || next == ':'))
            return Verdict::noMatch;
        end = e;
        return Verdict::match;
    }

    // \b(?:HH[:-]){5}HH\b
    Verdict hardwareAddress(qsizetype p, qsizetype& end) const
    {
        if (!hasHardwareAddressShape(m_s, p))
            return Verdict::noMatch;
        if (const Verdict b = boundaryBefore(p); b != Verdict::match)
            return b;
        const int after = wordness(p + 17);
        if (after < 0)
            return Verdict::undecided;
        if (after)
            return Verdict::noMatch;
        end = p + 17;
        return Verdict::match;
    }

    // \bactive \((?:running|exited|listening|waiting)\)
    Verdict serviceState(qsizetype p, qsizetype& end) const
    {
        if (!hasLiteral(m_s, p, u"active ("))
            return Verdict::noMatch;
        if (const Verdict b = boundaryBefore(p); b != Verdict::match)
            return b;
        const qsizetype state = p + 8;
        for (const std::u16string_view word : {u"running)", u"exited)", u"listening)", u"waiting)"}) {
            if (hasLiteral(m_s, state, word)) {
                end = state + qsizetype(word.size());
                return Verdict::match;
            }
        }
        return Verdict::noMatch;
    }

    // The case-insensitive word and phrase lists: \b(?:alternatives)\b, each
    // alternative spelt out in the order backtracking tries it.
    Verdict words(size_t rule, qsizetype p, qsizetype& end) const
    {
        if (const Verdict b = boundaryBefore(p); b != Verdict::match)
            return b;
        for (const std::string_view word : alternatives(rule)) {
            if (!hasLowerLiteral(m_s, p, word))
                continue;
            qsizetype e = p + qsizetype(word.size());
            const int after = wordness(e);
            if (after < 0)
                return Verdict::undecided;
            if (after)
                continue;
            if (rule == kSuccessWord && unit(e) == ':')
                continue;  // (?!:)
            if (rule == kLastLogin && unit(e) == ':')
                ++e;  // :?
            end = e;
            return Verdict::match;
        }
        return Verdict::noMatch;
    }

    static std::span<const std::string_view> alternatives(size_t rule)
    {
        static constexpr std::string_view connectionEnded[] = {"connection closed", "connection reset"};
        static constexpr std::string_view errorPhrase[] = {
            "connection refused", "connection timed out", "broken pipe", "permission denied",
            "no such file or directory", "not found", "timed out", "access denied", "authentication failure"};
        static constexpr std::string_view sessionEvent[] = {"session opened", "session closed"};
        static constexpr std::string_view lastLogin[] = {"last login"};
        static constexpr std::string_view errorWord[] = {
            "errors", "error", "failed", "failure", "fatal", "invalid", "denied", "refused", "critical", "panic",
            "unreachable", "unable", "cannot", "can't", "corrupted", "corrupt", "segfault", "killed", "aborted",
            "aborte", "exception", "illegal", "forbidden", "unauthorized", "disconnected"};
        static constexpr std::string_view warningWord[] = {
            "warnings", "warning", "warns", "warn", "disabled", "inactive", "closed", "reset", "deprecated",
            "expired", "degraded", "dead", "stopped", "timeout", "retrying", "retry", "skipped", "skipping",
            "pending", "unknown", "masked"};
        static constexpr std::string_view successWord[] = {
            "successfully", "successful", "success", "succeeded", "accepted", "enabled", "active", "running",
            "started", "opened", "online", "connected", "established", "passed", "completed", "complete",
            "done", "ready", "healthy", "ok"};
        switch (rule) {
        case kConnectionEnded: return connectionEnded;
        case kErrorPhrase: return errorPhrase;
        case kSessionEvent: return sessionEvent;
        case kLastLogin: return lastLogin;
        case kErrorWord: return errorWord;
        case kWarningWord: return warningWord;
        case kSuccessWord: return successWord;
        default: return {};
        }
    }

    // \[(\d+)\]
    Verdict bracketedNumber(qsizetype p, Found& found) const
    {
        qsizetype k = p + 1;
        while (k < m_n && isDigit(m_s[k].unicode()))
            ++k;
        const int next = unit(k);
        if (next >= 0x80)
            return Verdict::undecided;  // a digit of another script may go on
        if (k == p + 1 || next != ']')
            return Verdict::noMatch;
        found = {k + 1, p + 1, k};
        return Verdict::match;
    }

    // (?<=\s|^)--?(?:[A-Za-z0-9][\w.=,:/@+-]*|$)
    Verdict option(qsizetype p, qsizetype& end) const
    {
        if (p > 0) {
            const int before = unit(p - 1);
            if (before >= 0x80 || (before < 0x20 && before != '\t'))
                return Verdict::undecided;
            if (before != ' ' && before != '\t')
                return Verdict::noMatch;
        }
        const qsizetype q = unit(p + 1) == '-' ? p + 2 : p + 1;
        const int first = unit(q);
        if (first == kOutside) {
            end = q;  // $
            return Verdict::match;
        }
        if (first >= 0x80 || first < 0x20)
            return Verdict::undecided;  // $ also matches before a final line terminator
        if (!isASCIIWordChar(char16_t(first)) || first == '_')
            return Verdict::noMatch;
        qsizetype k = q + 1;
        for (; k < m_n; ++k) {
            const char16_t c = m_s[k].unicode();
            if (c >= 0x80)
                return Verdict::undecided;
            if (!(isASCIIWordChar(c) || c == u'.' || c == u'=' || c == u',' || c == u':' || c == u'/' ||
                  c == u'@' || c == u'+' || c == u'-'))
                break;
        }
        end = k;
        return Verdict::match;
    }

    QStringView m_s;
    qsizetype m_n;
};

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
        m_merged.clear();
        std::merge(m_earlier.begin(), m_earlier.end(), m_current.begin(), m_current.end(),
                   std::back_inserter(m_merged), [](const Accepted& a, const Accepted& b) { return a.start < b.start; });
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
void consider(size_t rule, qsizetype start, qsizetype end, QStringView s, AcceptedRanges& accepted)
{
    if (start < 0 || end <= start)
        return;  // the group did not take part, or is empty
    if (rule == kIPv4 && s.sliced(start, end - start) == u"0.0.0.0")
        return;
    if (accepted.overlaps(start, end))
        return;  // earlier rules and earlier matches win; never trimmed
    accepted.add({start, end, kDefinitions[rule].style});
}

// The match the ICU matcher stands on.
void considerICU(URegularExpression* regex, size_t rule, QStringView s, AcceptedRanges& accepted)
{
    const int group = kDefinitions[rule].group;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t start = uregex_start(regex, group, &status);
    const int32_t end = uregex_end(regex, group, &status);
    Matchers::check(status);
    consider(rule, start, end, s, accepted);
}

// Tries the rule at each listed position from the end of the last match on: by hand
// where that is exact, else with ICU.
void matchAt(size_t rule, QStringView s, const AsciiMatcher* ascii, const std::vector<qsizetype>& starts,
             AcceptedRanges& accepted)
{
    URegularExpression* regex = nullptr;
    qsizetype from = 0;  // where the search stands: the end of the last match
    for (const qsizetype start : starts) {
        if (start < from)
            continue;
        Found found;
        const Verdict verdict = ascii ? ascii->at(rule, start, found) : Verdict::undecided;
        if (verdict == Verdict::noMatch)
            continue;
        if (verdict == Verdict::match) {
            consider(rule, found.groupStart, found.groupEnd, s, accepted);
            from = found.end;
            continue;
        }
        if (!regex)
            regex = matchers().use(rule, s);
        UErrorCode status = U_ZERO_ERROR;
        const bool matched = uregex_lookingAt(regex, int32_t(start), &status);
        Matchers::check(status);
        if (!matched)
            continue;
        considerICU(regex, rule, s, accepted);
        from = uregex_end(regex, 0, &status);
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

void HighlightRules::decorations(QStringView text, QStringView context, std::vector<Decoration>& out)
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
    findCandidates(s, candidates);
    const AsciiMatcher ascii(s);
    accepted.clear();
    for (size_t rule = 0; rule < kRuleCount; ++rule) {
        // The hand-worked matching folds ASCII letters only.
        const bool byHand = !(candidates.foldsOntoASCII && isCaseInsensitive(rule));
        matchAt(rule, s, byHand ? &ascii : nullptr, candidates.starts[rule], accepted);
        accepted.finishRule();
    }

    // Matches wholly in the context only blocked later ones; one that began there
    // is decorated from the new text on.
    for (const Accepted& match : accepted.ordered()) {
        const qsizetype start = std::max(match.start, contextLength);
        if (match.end > start)
            out.push_back({start - contextLength, match.end - contextLength, match.style});
    }
}

char* HighlightRules::writeOpening(char* out, Style style)
{
    if (style.kind == Style::Kind::underline) {
        std::memcpy(out, "\x1b[4m", 4);
        return out + 4;
    }
    out[0] = '\x1b';
    out[1] = '[';
    char* const end = std::to_chars(out + 2, out + kMaxSequenceLength - 1, style.code).ptr;
    *end = 'm';
    return end + 1;
}

char* HighlightRules::writeClosing(char* out, Style style)
{
    std::memcpy(out, style.kind == Style::Kind::underline ? "\x1b[24m" : "\x1b[39m", 5);
    return out + 5;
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
