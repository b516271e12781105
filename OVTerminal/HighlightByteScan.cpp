#include "OVTerminal/HighlightCandidates.h"
#include "OVTerminal/HighlightHeads.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

// The candidate scan's walk on ASCII bytes, before anything is decoded: most output
// holds nothing the rules look for, and this tells so at a few instructions a byte.

namespace HighlightDetail {

namespace {

inline bool isWordByte(unsigned char c)
{
    return c < 0x80 && (AsciiClass::table[c] & AsciiClass::word);
}

// The shapes the candidate scan checks, on ASCII bytes.
bool bytesHaveGapShape(const unsigned char* t, qsizetype i, qsizetype n)
{
    bool colon = false;
    for (; i < n; ++i) {
        if (t[i] == ':') {
            if (colon)
                return true;
            colon = true;
        } else if (AsciiClass::isHexDigit(t[i])) {
            colon = false;
        } else {
            return false;
        }
    }
    return false;
}

bool bytesHaveHardwareAddressShape(const unsigned char* t, qsizetype i, qsizetype n)
{
    if (i + 17 > n)
        return false;
    for (qsizetype k = 0; k < 17; ++k) {
        const unsigned char c = t[i + k];
        if (k % 3 == 2 ? (c != ':' && c != '-') : !AsciiClass::isHexDigit(c))
            return false;
    }
    return true;
}

bool bytesHaveBracketedIPv6Shape(const unsigned char* t, qsizetype i, qsizetype n)
{
    bool colon = false;
    for (++i; i < n; ++i) {
        const unsigned char c = t[i];
        if (c == ']')
            return colon;
        if (!isBracketedIPv6Char(c))
            return false;
        colon = colon || c == ':';
    }
    return false;
}

// A dot among the three bytes after the digit at i, with digits only before it.
inline bool bytesMayStartDottedQuad(const unsigned char* t, qsizetype i, qsizetype n)
{
    const qsizetype last = std::min(i + 4, n);
    for (qsizetype k = i + 1; k < last; ++k) {
        if (t[k] == '.')
            return true;
        if (t[k] < '0' || t[k] > '9')
            return false;
    }
    return false;
}

bool bytesHaveLowerLiteral(const unsigned char* t, qsizetype i, qsizetype n, std::string_view lower)
{
    if (i + qsizetype(lower.size()) > n)
        return false;
    for (size_t k = 0; k < lower.size(); ++k) {
        const unsigned char c = t[i + qsizetype(k)];
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != static_cast<unsigned char>(lower[k]))
            return false;
    }
    return true;
}

// Whether one of the rules' words starts at i (two letters there, case folded).
bool bytesStartAHead(const unsigned char* t, qsizetype i, qsizetype n, const HeadIndex& index)
{
    for (const Head& head : index.byLetters[HeadIndex::key(t[i], t[i + 1])]) {
        if (head.text.size() > 2 && (i + 2 >= n || (t[i + 2] | 0x20) != head.text[2]))
            continue;
        if (bytesHaveLowerLiteral(t, i, n, head.text))
            return true;
    }
    return false;
}

// What the walk of findCandidates() would find at position i of ASCII bytes: i is a
// ':', '[' or '-', the first digit of a run of digits, or the start of a word.
bool mayStartAt(const unsigned char* t, qsizetype i, qsizetype n, const HeadIndex& index)
{
    const unsigned char u = t[i];
    const uint8_t k = AsciiClass::table[u];
    if ((k & (AsciiClass::letter | AsciiClass::hexDigit)) == AsciiClass::letter) {
        // Most words: a letter from g on starts one of the rules' words, or nothing.
        if (i + 1 >= n || !(AsciiClass::table[t[i + 1] & 0x7f] & AsciiClass::letter))
            return false;
        return bytesStartAHead(t, i, n, index);
    }
    if (u == ':')
        return i + 2 < n && t[i + 1] == '/' && t[i + 2] == '/';
    if (u == '[')
        return (i + 1 < n && t[i + 1] >= '0' && t[i + 1] <= '9') || bytesHaveBracketedIPv6Shape(t, i, n);
    if (u == '-')
        return i == 0 || mayBeSpace(t[i - 1]);
    if ((k & AsciiClass::digit) && bytesMayStartDottedQuad(t, i, n))
        return true;
    if (i > 0 && isWordByte(t[i - 1]))
        return false;  // a digit inside a word: nothing else starts there
    if ((k & AsciiClass::hexDigit) && i + 2 < n) {
        const bool colonSoon = t[i + 1] == ':' || t[i + 2] == ':' || (i + 3 < n && t[i + 3] == ':')
                               || (i + 4 < n && t[i + 4] == ':');
        if (colonSoon && (i == 0 || t[i - 1] != ':') && bytesHaveGapShape(t, i, n))
            return true;
        if ((t[i + 2] == ':' || t[i + 2] == '-') && bytesHaveHardwareAddressShape(t, i, n))
            return true;
    }
    if ((k & AsciiClass::letter) && i + 1 < n && (AsciiClass::table[t[i + 1]] & AsciiClass::letter)) {
        if (u == 'a' && bytesHaveLowerLiteral(t, i, n, "active ("))
            return true;
        if (bytesStartAHead(t, i, n, index))
            return true;
    }
    return false;
}

// Per byte of a block of at most 64: word characters, letters, digits, ':', '[' or
// '-', and the punctuation of addresses ('.', ':', '-').
struct ByteMasks {
    uint64_t word = 0;
    uint64_t letter = 0;
    uint64_t digit = 0;
    uint64_t special = 0;
    uint64_t punct = 0;

    // Adds the masks of bytes, one bit a byte, at bit `shift`.
    void add(const ByteMasks& bytes, int shift)
    {
        word |= bytes.word << shift;
        letter |= bytes.letter << shift;
        digit |= bytes.digit << shift;
        special |= bytes.special << shift;
        punct |= bytes.punct << shift;
    }
    ByteMasks shiftedRight(int drop) const
    {
        return {word >> drop, letter >> drop, digit >> drop, special >> drop, punct >> drop};
    }
};

#ifdef __SSE2__
// The masks of 16 bytes.
inline ByteMasks classify16(const unsigned char* t)
{
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i folded = _mm_or_si128(b, _mm_set1_epi8(0x20));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                          _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('0' - 1)),
                                         _mm_cmplt_epi8(b, _mm_set1_epi8('9' + 1)));
    const __m128i words = _mm_or_si128(_mm_or_si128(letters, digits), _mm_cmpeq_epi8(b, _mm_set1_epi8('_')));
    const __m128i colonOrDash = _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(':')),
                                             _mm_cmpeq_epi8(b, _mm_set1_epi8('-')));
    const __m128i specials = _mm_or_si128(colonOrDash, _mm_cmpeq_epi8(b, _mm_set1_epi8('[')));
    const __m128i punct = _mm_or_si128(colonOrDash, _mm_cmpeq_epi8(b, _mm_set1_epi8('.')));
    return {uint32_t(_mm_movemask_epi8(words)), uint32_t(_mm_movemask_epi8(letters)),
            uint32_t(_mm_movemask_epi8(digits)), uint32_t(_mm_movemask_epi8(specials)),
            uint32_t(_mm_movemask_epi8(punct))};
}
#endif

// The masks of the block of `length` (at most 64) bytes at `base` in `t`.
ByteMasks classify(const unsigned char* t, qsizetype base, qsizetype length)
{
    ByteMasks m;
    const unsigned char* const block = t + base;
    qsizetype k = 0;
#ifdef __SSE2__
    for (; k + 16 <= length; k += 16)
        m.add(classify16(block + k), int(k));
    if (k < length && base + length >= 16) {
        // The last few bytes: the 16 that end with them, without the ones already seen.
        m.add(classify16(block + length - 16).shiftedRight(int(16 - (length - k))), int(k));
        return m;
    }
#endif
    for (; k < length; ++k) {
        const unsigned char c = block[k];
        const uint64_t bit = uint64_t(1) << k;
        if (isWordByte(c))
            m.word |= bit;
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
            m.letter |= bit;
        if (c >= '0' && c <= '9')
            m.digit |= bit;
        if (c == ':' || c == '[' || c == '-')
            m.special |= bit;
        if (c == '.' || c == ':' || c == '-')
            m.punct |= bit;
    }
    return m;
}

}  // namespace

namespace {

// The walk of findCandidates() looks only at the starts of words, the first digit of
// each run of digits and at ':', '[' and '-': those are picked out 64 bytes at a time,
// and of them the ones whose next bytes cannot begin anything are left out. Calls
// `visit` with each position left, in order, until it returns true. Positions 1 to
// `from` - 1 may be passed over (position 0 is judged without a byte before it, so its
// block is always walked).
template <typename Visit>
bool forEachWorthPosition(const unsigned char* t, qsizetype n, qsizetype from, Visit visit)
{
    uint64_t wordBefore = 0, digitBefore = 0;  // of the byte before the block
    for (qsizetype base = 0; base < n;) {
        const qsizetype length = std::min<qsizetype>(64, n - base);
        const ByteMasks m = classify(t, base, length);
        const uint64_t starts = (m.word & ~((m.word << 1) | wordBefore)) | (m.digit & ~((m.digit << 1) | digitBefore));
        // A digit starts something only with '.', ':' or '-' among the four bytes after
        // it (an address, a time-like gap); a letter only with a letter after it (a
        // word of the rules) or with those (hexadecimal digits). Past the block's end
        // the bytes are not looked at here: its last four positions stay in.
        uint64_t punctNear = (m.punct >> 1) | (m.punct >> 2) | (m.punct >> 3) | (m.punct >> 4);
        if (length == 64)
            punctNear |= uint64_t(0xf) << 60;
        const uint64_t letterNext = m.letter >> 1;
        uint64_t worth = m.special | (starts & m.digit & punctNear) | (starts & m.letter & (letterNext | punctNear))
                         | (starts & ~(m.digit | m.letter));
        if (base == 0 && from > 1) {
            // Of the positions passed over, only 0 is looked at.
            worth &= from >= 64 ? 1 : ~((uint64_t(1) << from) - 2);
        }
        for (uint64_t at = worth; at; at &= at - 1) {
            if (visit(base + __builtin_ctzll(at)))
                return true;
        }
        base += length;
        if (base < from) {
            base = from;
            const unsigned char before = t[base - 1];
            wordBefore = isWordByte(before) ? 1 : 0;
            digitBefore = before >= '0' && before <= '9' ? 1 : 0;
        } else {
            wordBefore = (m.word >> (length - 1)) & 1;
            digitBefore = (m.digit >> (length - 1)) & 1;
        }
    }
    return false;
}

}  // namespace

qsizetype firstCandidateASCII(const char* s, qsizetype n)
{
    const auto* t = reinterpret_cast<const unsigned char*>(s);
    const HeadIndex& index = heads();
    qsizetype first = -1;
    forEachWorthPosition(t, n, 0, [&](qsizetype at) {
        if (!mayStartAt(t, at, n, index))
            return false;
        first = at;
        return true;
    });
    return first;
}

bool mayHaveCandidatesASCII(const char* s, qsizetype n)
{
    return firstCandidateASCII(s, n) >= 0;
}

namespace {

// Per pair of first letters, which third characters some rule's word goes on with:
// bits 0-25 for the letters, bit 26 for anything else or the end of the text.
struct HeadTriples {
    std::array<uint32_t, 26 * 26> thirds{};
    HeadTriples()
    {
        for (const Head& head : kHeads) {
            uint32_t& bits = thirds[HeadIndex::key(head.text[0], head.text[1])];
            if (head.text.size() < 3)
                bits = ~0u;  // a two-letter word goes on with anything
            else if (head.text[2] >= 'a' && head.text[2] <= 'z')
                bits |= 1u << (head.text[2] - 'a');
            else
                bits |= 1u << 26;
        }
    }
    // Whether a word of the rules may start with the letters at i and i + 1.
    bool mayStart(const unsigned char* t, qsizetype i, qsizetype n) const
    {
        const unsigned folded = i + 2 < n ? (t[i + 2] | 0x20u) : 0u;
        const unsigned third = folded >= 'a' && folded <= 'z' ? folded - 'a' : 26u;
        return (thirds[HeadIndex::key(t[i], t[i + 1])] >> third) & 1u;
    }
};

const HeadTriples& headTriples()
{
    static const HeadTriples table;
    return table;
}

}  // namespace

void candidatePositionsASCII(const char* s, qsizetype n, std::vector<qsizetype>& out, qsizetype from)
{
    out.clear();
    const auto* t = reinterpret_cast<const unsigned char*>(s);
    const HeadTriples& triples = headTriples();
    forEachWorthPosition(t, n, from, [&](qsizetype at) {
        const uint8_t k = AsciiClass::table[t[at]];
        // Most positions are the starts of words: a word from g on starts one of the
        // rules' words or nothing, and one of a-f also an address when a separator
        // follows soon (as the walk itself checks).
        if ((k & AsciiClass::letter) && (at == 0 || !isWordByte(t[at - 1]))) {
            const bool letterNext = at + 1 < n && (AsciiClass::table[t[at + 1] & 0x7f] & AsciiClass::letter);
            bool worth = letterNext && triples.mayStart(t, at, n);
            if (!worth && (k & AsciiClass::hexDigit)) {
                for (qsizetype j = at + 1; j < std::min(at + 5, n); ++j)
                    worth = worth || t[j] == ':' || t[j] == '-';
            }
            if (!worth)
                return false;
        }
        out.push_back(at);
        return false;
    });
}

}  // namespace HighlightDetail
