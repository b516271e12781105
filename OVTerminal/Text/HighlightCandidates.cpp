#include "OVTerminal/Text/HighlightCandidates.h"
#include "OVTerminal/Text/HighlightHeads.h"

#include "OVPlatform/Core/AsciiClass.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <QChar>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>

namespace HighlightDetail {

namespace {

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
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi16(folded, beforeA), _mm_cmplt_epi16(folded, afterZ));
        const unsigned mask = unsigned(_mm_movemask_epi8(letters));
        if (mask != 0xffffu)
            return i + __builtin_ctz(~mask) / 2;
        i += 8;
    }
#endif
    while (i < n && text[i] < 0x80 && (AsciiClass::table[text[i]] & AsciiClass::letter))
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
            c.clear(rule);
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
        const int32_t units = u_strFoldCase(buffer, 8, reinterpret_cast<const UChar*>(s.utf16() + i), int32_t(length),
                                            U_FOLD_CASE_DEFAULT, &status);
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
        if (p > 0 && s[p].unicode() < 0x80 && AsciiClass::isWord(s[p - 1].unicode()))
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

}  // namespace

namespace {

// What the walk lists at a ':', '[' or '-'.
inline void specialCandidates(QStringView s, qsizetype i, Candidates& c)
{
    const char16_t* const text = s.utf16();
    const char16_t u = text[i];
    if (u == u':') {
        if (hasLiteral(s, i, "://")) {
            if (hasLiteral(s, i - 5, "https"))
                c.add(kURL, i - 5);
            if (hasLiteral(s, i - 4, "http") || hasLiteral(s, i - 4, "sftp"))
                c.add(kURL, i - 4);
            if (hasLiteral(s, i - 3, "ftp") || hasLiteral(s, i - 3, "ssh"))
                c.add(kURL, i - 3);
        }
    } else if (u == u'[') {
        if (hasBracketedIPv6Shape(unitsOf(s), i))
            c.add(kBracketedIPv6, i);
        if (i + 1 < s.size() && mayBeDigit(text[i + 1]))
            c.add(kBracketedNumber, i);
    } else if (u == u'-' && (i == 0 || mayBeSpace(text[i - 1]))) {
        c.add(kOption, i);
    }
}

// What the walk lists where a run of ASCII word characters starts (a word boundary,
// unless a character beyond ASCII that counts as a word character comes before it).
inline void wordStartCandidates(QStringView s, qsizetype i, const HeadIndex& index, Candidates& c)
{
    const char16_t* const text = s.utf16();
    const qsizetype n = s.size();
    const char16_t u = text[i];
    const char16_t previous = i > 0 ? text[i - 1] : u'\0';
    const uint8_t k = AsciiClass::table[u];
    if ((k & AsciiClass::digit) && mayStartDottedQuad(s, i))
        c.add(kIPv4, i);
    if ((k & AsciiClass::hexDigit) && i + 2 < n) {
        // Both shapes have a separator among their first five characters.
        const bool colonSoon = text[i + 1] == u':' || text[i + 2] == u':' || (i + 3 < n && text[i + 3] == u':')
                               || (i + 4 < n && text[i + 4] == u':');
        if (colonSoon && previous != u':' && hasIPv6GapShape(unitsOf(s), i))
            c.add(kGapIPv6, i);
        if ((text[i + 2] == u':' || text[i + 2] == u'-') && hasHardwareAddressShape(unitsOf(s), i))
            c.add(kHardwareAddress, i);
    }
    if ((k & AsciiClass::letter) && i + 1 < n && text[i + 1] < 0x80
        && (AsciiClass::table[text[i + 1]] & AsciiClass::letter)) {
        if (u == u'a' && hasLiteral(s, i, "active ("))
            c.add(kServiceState, i);
        for (const Head& head : index.byLetters[HeadIndex::key(u, text[i + 1])]) {
            // The first two letters match; most other words part at the third.
            if (head.text.size() > 2 && (i + 2 >= n || (text[i + 2] | 0x20) != head.text[2]))
                continue;
            if (hasLowerLiteral(s, i, head.text))
                c.add(head.rule, i);
        }
    }
}

// The text as bytes when every unit of it is ASCII; false (and `bytes` left
// unfinished) at the first unit that is not.
bool asASCII(QStringView s, std::string& bytes)
{
    const char16_t* const text = s.utf16();
    const qsizetype n = s.size();
    bytes.resize(size_t(n));
    char* const out = bytes.data();
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i high = _mm_set1_epi16(short(0xff80));
    for (; i + 8 <= n; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xffff)
            return false;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
    }
#endif
    for (; i < n; ++i) {
        if (text[i] >= 0x80)
            return false;
        out[i] = char(text[i]);
    }
    return true;
}

}  // namespace

void findCandidates(QStringView s, Candidates& c, qsizetype from)
{
    c.clear();
    c.foldsOntoASCII = false;
    const qsizetype n = s.size();
    const HeadIndex& index = heads();
    const char16_t* text = s.utf16();

    // Plain ASCII text (most output) takes the walk on bytes.
    thread_local std::string bytes;
    if (asASCII(s, bytes)) {
        findCandidatesASCII(bytes.data(), n, c, from);
        return;
    }

    qsizetype i = 0;
    while (i < n) {
        const char16_t u = text[i];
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
        const uint8_t k = AsciiClass::table[u];
        if (!(k & AsciiClass::word)) {
            if (u == u':' || u == u'[' || u == u'-')
                specialCandidates(s, i, c);
            ++i;
            continue;
        }

        wordStartCandidates(s, i, index, c);
        // The rest of the run: only a digit after a letter can start something.
        for (++i; i < n;) {
            i = skipLetters(text, i, n);
            if (i >= n || text[i] >= 0x80)
                break;
            const uint8_t inner = AsciiClass::table[text[i]];
            if (!(inner & AsciiClass::word))
                break;
            if ((inner & AsciiClass::digit) && !(AsciiClass::table[text[i - 1]] & AsciiClass::digit)
                && mayStartDottedQuad(s, i))
                c.add(kIPv4, i);
            ++i;
        }
    }
    if (c.foldsOntoASCII)
        findFoldedWordCandidates(s, c);
}

}  // namespace HighlightDetail
