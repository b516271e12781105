#include "OVTerminal/Text/HighlightAsciiMatcher.h"

#include "OVPlatform/Core/AsciiClass.h"
#include "OVTerminal/Text/HighlightCandidates.h"
#include "OVTerminal/Text/HighlightHeads.h"
#include "OVTerminal/Text/HighlightRuleTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace HighlightDetail {

namespace {

// What an ASCII character does in the body of a URL.
enum class UrlClass : unsigned char { undecided, stop, inside, mayEnd };
constexpr std::array<UrlClass, 128> kUrlClasses = [] {
    std::array<UrlClass, 128> classes{};
    for (size_t c = 0; c < classes.size(); ++c) {
        const std::string_view stops = "\t <>\"'`";
        const std::string_view notLast = ".,;:!?)]";
        if (c < 0x20 && c != '\t')
            classes[c] = UrlClass::undecided;  // other controls are left to ICU
        else if (stops.find(char(c)) != std::string_view::npos)
            classes[c] = UrlClass::stop;
        else if (notLast.find(char(c)) != std::string_view::npos)
            classes[c] = UrlClass::inside;
        else
            classes[c] = UrlClass::mayEnd;
    }
    return classes;
}();

// Each rule's words by their first letter, in their order: a position tries only
// the words that begin with its letter.
using LetterBuckets = std::array<std::vector<PackedWord>, 26>;
std::array<LetterBuckets, kRuleCount> makeWordBuckets()
{
    std::array<LetterBuckets, kRuleCount> buckets;
    for (size_t rule = 0; rule < kRuleCount; ++rule) {
        for (const std::string_view word : ruleWords(rule))
            buckets[rule][size_t(word[0] - 'a')].emplace_back(word);
    }
    return buckets;
}
// Built before main, so that looking a word up costs no check of a guard.
const std::array<LetterBuckets, kRuleCount> kWordsByFirstLetter = makeWordBuckets();

template <typename Unit>
class AsciiMatcher {
public:
    explicit AsciiMatcher(Units<Unit> s) : m_s(s), m_n(s.size) {}

    Verdict at(size_t rule, qsizetype p, Found& found) const
    {
        found = {};
        Verdict verdict = Verdict::noMatch;
        switch (rule) {
        case kURL:
            verdict = url(p, found.end);
            break;
        case kIPv4:
            verdict = ipv4(p, found.end);
            break;
        case kBracketedIPv6:
            verdict = bracketedIPv6(p, found.end);
            break;
        case kGapIPv6:
            verdict = gapIPv6(p, found.end);
            break;
        case kHardwareAddress:
            verdict = hardwareAddress(p, found.end);
            break;
        case kServiceState:
            verdict = serviceState(p, found.end);
            break;
        case kBracketedNumber:
            verdict = bracketedNumber(p, found);
            return verdict;
        case kOption:
            verdict = option(p, found.end);
            break;
        default:
            verdict = words(rule, p, found.end);
            break;
        }
        found.groupStart = p;
        found.groupEnd = found.end;
        return verdict;
    }

private:
    static constexpr int kOutside = -1;
    // -1 outside the text, else the code unit.
    int unit(qsizetype i) const { return i < 0 || i >= m_n ? kOutside : int(m_s[i]); }

    // 1 a word character, 0 not (outside the text included), -1 cannot tell.
    int wordness(qsizetype i) const
    {
        const int c = unit(i);
        if (c == kOutside)
            return 0;
        if (c >= 0x80)
            return -1;
        return AsciiClass::isWord(char16_t(c)) ? 1 : 0;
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
        while (k < m_n && AsciiClass::isHexDigit(m_s[k]))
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
        for (const std::string_view scheme : {"https://", "http://", "ftp://", "ssh://", "sftp://"}) {
            if (hasLiteral(m_s, p, scheme)) {
                body = p + qsizetype(scheme.size());
                break;
            }
        }
        if (body < 0)
            return Verdict::noMatch;
        // The body runs to the first character that cannot be in it; the greedy run
        // then gives back characters until one may end the address (past the first,
        // which the run needs).
        const qsizetype stop = urlBodyEnd(body);
        if (stop < m_n && urlClass(m_s[stop]) == UrlClass::undecided)
            return Verdict::undecided;
        qsizetype lastEnding = stop - 1;
        while (lastEnding > body && urlClass(m_s[lastEnding]) != UrlClass::mayEnd)
            --lastEnding;
        if (lastEnding <= body)
            return Verdict::noMatch;
        end = lastEnding + 1;
        return Verdict::match;
    }

    static UrlClass urlClass(char16_t c) { return c < 0x80 ? kUrlClasses[c] : UrlClass::undecided; }

    // The first position from k on that ends a URL's body or cannot be told (the end
    // of the text if none). Bytes go sixteen at a time.
    qsizetype urlBodyEnd(qsizetype k) const
    {
#ifdef __SSE2__
        if constexpr (std::is_same_v<Unit, unsigned char>) {
            const __m128i controlLimit = _mm_set1_epi8(0x1f);
            const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
            for (; m_n - k >= 16; k += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_s.data + k));
                // Controls (TAB among them) and bytes beyond ASCII, then the other stops.
                const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, controlLimit), v),
                                                 _mm_cmplt_epi8(v, _mm_setzero_si128()));
                const __m128i stops = _mm_or_si128(
                    _mm_or_si128(is(v, ' '), is(v, '<')),
                    _mm_or_si128(_mm_or_si128(is(v, '>'), is(v, '"')), _mm_or_si128(is(v, '\''), is(v, '`'))));
                if (const int mask = _mm_movemask_epi8(_mm_or_si128(odd, stops)))
                    return k + __builtin_ctz(unsigned(mask));
            }
        }
#endif
        for (; k < m_n; ++k) {
            const UrlClass kind = urlClass(m_s[k]);
            if (kind == UrlClass::stop || kind == UrlClass::undecided)
                break;
        }
        return k;
    }

    // One octet of an address at i, `length` digits long.
    bool octet(qsizetype i, int length) const
    {
        const int a = unit(i), b = unit(i + 1), c = unit(i + 2);
        switch (length) {
        case 3:
            return (a == '2' && b == '5' && c >= '0' && c <= '5') || (a == '2' && b >= '0' && b <= '4' && isDigit(c))
                   || (a == '1' && isDigit(b) && isDigit(c));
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
            if (m_s[k] >= 0x80)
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
        qsizetype close = p + 1;
        while (m_s[close] != u']')
            ++close;
        end = close + 1;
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
        if (before != kOutside && (AsciiClass::isWord(char16_t(before)) || before == ':'))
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
        if (next != kOutside && (AsciiClass::isWord(char16_t(next)) || next == ':'))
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
        if (!hasLiteral(m_s, p, "active ("))
            return Verdict::noMatch;
        if (const Verdict b = boundaryBefore(p); b != Verdict::match)
            return b;
        const qsizetype state = p + 8;
        for (const std::string_view word : {"running)", "exited)", "listening)", "waiting)"}) {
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
        // Every alternative begins with a letter: only those that begin with this
        // one are tried, still in their order.
        const char16_t first = m_s[p] | 0x20;
        if (first < u'a' || first > u'z')
            return Verdict::noMatch;
        for (const PackedWord& word : kWordsByFirstLetter[rule][first - u'a']) {
            if (!hasLowerWord(m_s, p, word))
                continue;
            qsizetype e = p + qsizetype(word.text.size());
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

    // \[(\d+)\]
    Verdict bracketedNumber(qsizetype p, Found& found) const
    {
        qsizetype k = p + 1;
        while (k < m_n && isDigit(m_s[k]))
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
        if (first >= 0x80 || (first < 0x20 && first != '\t'))
            return Verdict::undecided;  // $ also matches before a final line terminator
        if (!AsciiClass::isWord(char16_t(first)) || first == '_')
            return Verdict::noMatch;
        qsizetype k = q + 1;
        for (; k < m_n; ++k) {
            const char16_t c = m_s[k];
            if (c >= 0x80)
                return Verdict::undecided;
            if (!(AsciiClass::isWord(c) || c == u'.' || c == u'=' || c == u',' || c == u':' || c == u'/' || c == u'@'
                  || c == u'+' || c == u'-'))
                break;
        }
        end = k;
        return Verdict::match;
    }

    Units<Unit> m_s;
    qsizetype m_n;
};

}  // namespace

Verdict matchByHand(QStringView s, size_t rule, qsizetype p, Found& found)
{
    return AsciiMatcher<char16_t>(unitsOf(s)).at(rule, p, found);
}

Verdict matchByHand(const char* s, qsizetype n, size_t rule, qsizetype p, Found& found)
{
    return AsciiMatcher<unsigned char>(unitsOf(s, n)).at(rule, p, found);
}

}  // namespace HighlightDetail
