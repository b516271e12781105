#include "OVTerminal/Text/HighlightCandidates.h"
#include "OVTerminal/Text/HighlightHeads.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// Processors with AVX2 classify 32 bytes at a time; the rest take the baseline's 16.
#define ORV_SCAN_AVX2 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

// The candidate scan's walk on ASCII bytes, before anything is decoded: most output
// holds nothing the rules look for, and this tells so at a few instructions a byte.

namespace HighlightDetail {

namespace {

inline bool isWordByte(unsigned char c)
{
    return c < 0x80 && (AsciiClass::table[c] & AsciiClass::word);
}

// Per byte of a block of at most 64, one bit a byte: the classes the walk's choice of
// positions is made from.
struct ByteMasks {
    uint64_t word = 0;
    uint64_t letter = 0;
    uint64_t hexLetter = 0;  // a-f, A-F
    uint64_t digit = 0;
    uint64_t dot = 0;
    uint64_t colon = 0;
    uint64_t dash = 0;
    uint64_t bracket = 0;  // '['
    uint64_t slash = 0;
    uint64_t blank = 0;  // what \s may match: ASCII up to the space, and all beyond ASCII

    template <typename F>
    void each(const ByteMasks& other, F f)
    {
        f(word, other.word);
        f(letter, other.letter);
        f(hexLetter, other.hexLetter);
        f(digit, other.digit);
        f(dot, other.dot);
        f(colon, other.colon);
        f(dash, other.dash);
        f(bracket, other.bracket);
        f(slash, other.slash);
        f(blank, other.blank);
    }
    // Adds the masks of bytes at bit `shift`.
    void add(ByteMasks bytes, int shift)
    {
        each(bytes, [shift](uint64_t& mine, uint64_t theirs) { mine |= theirs << shift; });
    }
    // Drops the first `count` bytes.
    void dropFirst(int count)
    {
        each(*this, [count](uint64_t& mine, uint64_t) { mine >>= count; });
    }
};

#ifdef __SSE2__
// The masks of 16 bytes.
[[gnu::always_inline]] inline ByteMasks classify16(const unsigned char* t)
{
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    const __m128i folded = _mm_or_si128(b, _mm_set1_epi8(0x20));
    // Bytes from 0x80 compare as negative: neither letters nor digits, and blank.
    const __m128i afterA = _mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1));
    const __m128i letters = _mm_and_si128(afterA, _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i hexLetters = _mm_and_si128(afterA, _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
    const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('0' - 1)),
                                         _mm_cmplt_epi8(b, _mm_set1_epi8('9' + 1)));
    const __m128i words = _mm_or_si128(_mm_or_si128(letters, digits), _mm_cmpeq_epi8(b, _mm_set1_epi8('_')));
    const auto bits = [](__m128i v) { return uint64_t(uint32_t(_mm_movemask_epi8(v))); };
    ByteMasks m;
    m.word = bits(words);
    m.letter = bits(letters);
    m.hexLetter = bits(hexLetters);
    m.digit = bits(digits);
    m.dot = bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('.')));
    m.colon = bits(_mm_cmpeq_epi8(b, _mm_set1_epi8(':')));
    m.dash = bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('-')));
    m.bracket = bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('[')));
    m.slash = bits(_mm_cmpeq_epi8(b, _mm_set1_epi8('/')));
    m.blank = bits(_mm_cmplt_epi8(b, _mm_set1_epi8(0x21)));
    return m;
}
#endif

#ifdef __SSE2__
// The masks of the 64 bytes at `block`.
[[gnu::always_inline]] inline ByteMasks classify64(const unsigned char* block)
{
    ByteMasks m = classify16(block);
    m.add(classify16(block + 16), 16);
    m.add(classify16(block + 32), 32);
    m.add(classify16(block + 48), 48);
    return m;
}
#endif

// The masks of the block of `length` (less than 64) bytes at `base` in `t`: the end
// of a text, mostly of a short one.
[[gnu::noinline]] ByteMasks classifyPart(const unsigned char* t, qsizetype base, qsizetype length)
{
    ByteMasks m;
    const unsigned char* const block = t + base;
#ifdef __SSE2__
    if (base + length < 16) {
        // Too short a text to read 16 bytes of: its bytes among zeros, which only a
        // blank matches.
        alignas(16) unsigned char bytes[16] = {};
        std::memcpy(bytes, block, size_t(length));
        m = classify16(bytes);
        m.blank &= (uint64_t(1) << length) - 1;
        return m;
    }
    qsizetype k = 0;
    for (; k + 16 <= length; k += 16)
        m.add(classify16(block + k), int(k));
    if (k < length) {
        // The last few bytes: the 16 that end with them, without the ones already seen.
        ByteMasks last = classify16(block + length - 16);
        last.dropFirst(int(16 - (length - k)));
        m.add(last, int(k));
    }
#else
    for (qsizetype k = 0; k < length; ++k) {
        const unsigned char c = block[k];
        const uint64_t bit = uint64_t(1) << k;
        const unsigned folded = c | 0x20u;
        const auto set = [bit](uint64_t& mask, bool on) { mask |= on ? bit : 0; };
        set(m.word, isWordByte(c));
        set(m.letter, folded >= 'a' && folded <= 'z');
        set(m.hexLetter, folded >= 'a' && folded <= 'f');
        set(m.digit, c >= '0' && c <= '9');
        set(m.dot, c == '.');
        set(m.colon, c == ':');
        set(m.dash, c == '-');
        set(m.bracket, c == '[');
        set(m.slash, c == '/');
        set(m.blank, c <= 0x20 || c >= 0x80);
    }
#endif
    return m;
}

#ifdef ORV_SCAN_AVX2
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t bits(__m256i v)
{
    return uint64_t(uint32_t(_mm256_movemask_epi8(v)));
}

// The masks of 32 bytes, as classify16() gives them for 16.
[[gnu::target("avx2"), gnu::always_inline]] inline ByteMasks classify32(const unsigned char* t)
{
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    const __m256i folded = _mm256_or_si256(b, _mm256_set1_epi8(0x20));
    const __m256i afterA = _mm256_cmpgt_epi8(folded, _mm256_set1_epi8('a' - 1));
    const __m256i letters = _mm256_and_si256(afterA, _mm256_cmpgt_epi8(_mm256_set1_epi8('z' + 1), folded));
    const __m256i hexLetters = _mm256_and_si256(afterA, _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), folded));
    const __m256i digits = _mm256_and_si256(_mm256_cmpgt_epi8(b, _mm256_set1_epi8('0' - 1)),
                                            _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), b));
    const __m256i words = _mm256_or_si256(_mm256_or_si256(letters, digits),
                                          _mm256_cmpeq_epi8(b, _mm256_set1_epi8('_')));
    ByteMasks m;
    m.word = bits(words);
    m.letter = bits(letters);
    m.hexLetter = bits(hexLetters);
    m.digit = bits(digits);
    m.dot = bits(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('.')));
    m.colon = bits(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(':')));
    m.dash = bits(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('-')));
    m.bracket = bits(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('[')));
    m.slash = bits(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('/')));
    m.blank = bits(_mm256_cmpgt_epi8(_mm256_set1_epi8(0x21), b));
    return m;
}

// The masks of a whole block, 64 bytes, 32 at a time: called, not inlined, as the
// code around it is built for every processor of the instruction set.
[[gnu::target("avx2"), gnu::noinline]] ByteMasks classify64Wide(const unsigned char* block)
{
    ByteMasks m = classify32(block);
    m.add(classify32(block + 32), 32);
    return m;
}

// The same for a block of `length` (less than 64) bytes at `base` in `t` that has
// 32 bytes at least up to its end: the 32 that end with it, after the first 32 of it
// if it has more.
[[gnu::target("avx2"), gnu::noinline]] ByteMasks classifyPartWide(const unsigned char* t, qsizetype base,
                                                                  qsizetype length)
{
    const unsigned char* const block = t + base;
    if (length <= 32) {
        ByteMasks m = classify32(block + length - 32);
        m.dropFirst(int(32 - length));
        return m;
    }
    ByteMasks m = classify32(block);
    ByteMasks last = classify32(block + length - 32);
    last.dropFirst(int(64 - length));
    m.add(last, 32);
    return m;
}

#endif

// Read by every terminal's output thread; only tests change it.
std::atomic<bool> wideScanAllowed{true};

bool wideScan()
{
#ifdef ORV_SCAN_AVX2
    static const bool has = __builtin_cpu_supports("avx2");
    return has && wideScanAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// The masks of the block of `length` (at most 64) bytes at `base` in `t`. Whole
// blocks, most of a long text, take the straight way, 32 bytes at a time when
// `wide` (the processor can).
[[gnu::always_inline]] inline ByteMasks classify(const unsigned char* t, qsizetype base, qsizetype length,
                                                 [[maybe_unused]] bool wide)
{
#ifdef ORV_SCAN_AVX2
    if (wide)
        return length == 64          ? classify64Wide(t + base)
               : base + length >= 32 ? classifyPartWide(t, base, length)
                                     : classifyPart(t, base, length);
#endif
#ifdef __SSE2__
    if (length == 64)
        return classify64(t + base);
#endif
    return classifyPart(t, base, length);
}

// The walk of findCandidates() looks only at the starts of words, the first digit of
// each run of digits and at ':', '[' and '-': those are picked out 64 bytes at a time,
// and of them the ones whose next bytes cannot begin anything are left out. Calls
// `visit` with each position left from `from` on, in order, until it returns true.
template <typename Visit>
bool forEachWorthPosition(const unsigned char* t, qsizetype n, qsizetype from, Visit visit)
{
    const bool wide = wideScan();
    const HeadTriples& triples = headTriples();
    // Of the byte before the block.
    const unsigned char before = from > 0 ? t[from - 1] : 0;
    uint64_t wordBefore = from > 0 && isWordByte(before) ? 1 : 0;
    uint64_t digitBefore = from > 0 && before >= '0' && before <= '9' ? 1 : 0;
    uint64_t letterBefore = from > 0 && AsciiClass::isLetter(before) ? 1 : 0;
    uint64_t blankBefore = from == 0 || mayBeSpace(before) ? 1 : 0;
    uint64_t colonBefore = from > 0 && before == ':' ? 1 : 0;
    uint64_t dotBefore = from > 0 && before == '.' ? 1 : 0;
    for (qsizetype base = from; base < n;) {
        const qsizetype length = std::min<qsizetype>(64, n - base);
        const ByteMasks m = classify(t, base, length, wide);
        // What follows within d bytes of each position; past a block's end the bytes
        // are not looked at here, so its last few positions stay in, unless the text
        // ends there.
        const uint64_t unknown = base + length < n ? ~uint64_t(0) : 0;
        const auto at = [unknown](uint64_t mask, int d) { return (mask >> d) | (unknown << (64 - d)); };
        const uint64_t wordStarts = m.word & ~((m.word << 1) | wordBefore);
        const uint64_t digitStarts = m.digit & ~((m.digit << 1) | digitBefore);
        // An IPv4 address starts at a digit with neither a digit nor a dot before it,
        // a dot within three bytes that a digit follows, and another dot two to four
        // bytes after that one.
        const uint64_t quadDots = m.dot & at(m.digit, 1) & (at(m.dot, 2) | at(m.dot, 3) | at(m.dot, 4));
        const uint64_t quadStarts = digitStarts & ~((m.dot << 1) | dotBefore)
                                    & (at(quadDots, 1) | at(quadDots, 2) | at(quadDots, 3));
        // A word of hexadecimal digits may start an IPv6 address with a gap (a colon
        // within four bytes and none before) or a hardware address (separators two and
        // five bytes on).
        const uint64_t separator = m.colon | m.dash;
        const uint64_t hexNear = ((at(m.colon, 1) | at(m.colon, 2) | at(m.colon, 3) | at(m.colon, 4))
                                  & ~((m.colon << 1) | colonBefore))
                                 | (at(separator, 2) & at(separator, 5));
        // '-' starts an option after a blank; ':' a URL when a scheme's last letter
        // comes before it and "//" after; '[' a bracketed address or number.
        uint64_t worth = (m.dash & ((m.blank << 1) | blankBefore))
                         | (m.colon & ((m.letter << 1) | letterBefore) & at(m.slash, 1) & at(m.slash, 2)) | m.bracket
                         | quadStarts | (wordStarts & (m.digit | m.hexLetter) & hexNear);
        // Most word starts are of words of letters with nothing of an address near,
        // where only a word of the rules can begin: its first three letters and the
        // word's length tell most of those apart.
        for (uint64_t words = wordStarts & m.letter & at(m.letter, 1) & ~worth; words; words &= words - 1) {
            const int bit = __builtin_ctzll(words);
            const auto wordLength = [&m, unknown, bit] {
                // 0 for a word that runs on past the end of the block into more text.
                const uint64_t word = (m.word >> bit) | ((unknown << 1) << (63 - bit));
                const unsigned length = unsigned(__builtin_ctzll(~word | (uint64_t(1) << 31)));
                return bit + length >= 64 ? 0u : length;
            };
            if (triples.mayStart(t, base + bit, n, wordLength))
                worth |= uint64_t(1) << bit;
        }
        for (uint64_t left = worth; left; left &= left - 1) {
            if (visit(base + __builtin_ctzll(left)))
                return true;
        }
        base += length;
        wordBefore = (m.word >> (length - 1)) & 1;
        digitBefore = (m.digit >> (length - 1)) & 1;
        letterBefore = (m.letter >> (length - 1)) & 1;
        blankBefore = (m.blank >> (length - 1)) & 1;
        colonBefore = (m.colon >> (length - 1)) & 1;
        dotBefore = (m.dot >> (length - 1)) & 1;
    }
    return false;
}

}  // namespace

namespace {

inline bool isDigitByte(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Four groups of digits joined by dots starting at `i`, each group but the last of
// at most three (a longer run of digits ends an address match).
bool hasDottedQuadShape(ByteUnits s, qsizetype i)
{
    const unsigned char* const t = s.data;
    for (int group = 0; group < 4; ++group) {
        qsizetype digits = 0;
        while (i < s.size && isDigitByte(t[i])) {
            ++i;
            ++digits;
        }
        if (digits == 0)
            return false;
        if (group == 3)
            return true;
        if (digits > 6 || i >= s.size || t[i] != '.')
            return false;
        ++i;
    }
    return true;
}

// Where an address's first group of digits may start: its lookbehind allows no
// digit or dot before it, and a dot follows within three bytes. Most runs of digits
// (times, sizes, counters) have something else there.
inline bool mayStartDottedQuad(ByteUnits s, qsizetype i)
{
    const unsigned char* const t = s.data;
    const qsizetype last = std::min(i + 4, s.size);
    for (qsizetype k = i + 1; k < last; ++k) {
        if (t[k] == '.') {
            if (i > 0 && (isDigitByte(t[i - 1]) || t[i - 1] == '.'))
                return false;
            return hasDottedQuadShape(s, i);
        }
        if (!isDigitByte(t[k]))
            return false;
    }
    return false;
}

// What the walk lists at a ':', '[' or '-'.
inline void specialCandidates(ByteUnits s, qsizetype i, Candidates& c)
{
    const unsigned char* const t = s.data;
    const unsigned char u = t[i];
    if (u == ':') {
        if (hasLiteral(s, i, "://")) {
            if (hasLiteral(s, i - 5, "https"))
                c.add(kURL, i - 5);
            if (hasLiteral(s, i - 4, "http") || hasLiteral(s, i - 4, "sftp"))
                c.add(kURL, i - 4);
            if (hasLiteral(s, i - 3, "ftp") || hasLiteral(s, i - 3, "ssh"))
                c.add(kURL, i - 3);
        }
    } else if (u == '[') {
        if (hasBracketedIPv6Shape(s, i))
            c.add(kBracketedIPv6, i);
        if (i + 1 < s.size && isDigitByte(t[i + 1]))
            c.add(kBracketedNumber, i);
    } else if (u == '-' && (i == 0 || mayBeSpace(t[i - 1]))) {
        c.add(kOption, i);
    }
}

// What the walk lists where a word starts.
inline void wordStartCandidates(ByteUnits s, qsizetype i, const HeadTriples& triples, Candidates& c)
{
    const unsigned char* const t = s.data;
    const qsizetype n = s.size;
    const unsigned char u = t[i];
    const uint8_t k = AsciiClass::table[u];
    if ((k & AsciiClass::digit) && mayStartDottedQuad(s, i))
        c.add(kIPv4, i);
    if ((k & AsciiClass::hexDigit) && i + 2 < n) {
        // Both shapes have a separator among their first five characters.
        const bool colonSoon = t[i + 1] == ':' || t[i + 2] == ':' || (i + 3 < n && t[i + 3] == ':')
                               || (i + 4 < n && t[i + 4] == ':');
        if (colonSoon && (i == 0 || t[i - 1] != ':') && hasIPv6GapShape(s, i))
            c.add(kGapIPv6, i);
        if ((t[i + 2] == ':' || t[i + 2] == '-') && hasHardwareAddressShape(s, i))
            c.add(kHardwareAddress, i);
    }
    // Most words: the first three letters tell that none of the rules' words starts here.
    if (!(k & AsciiClass::letter) || i + 1 >= n || !AsciiClass::isLetter(t[i + 1]))
        return;
    const std::span<const HeadTriples::GroupedHead> words = triples.headsAt(t, i, n);
    if (words.empty())
        return;
    if (u == 'a' && hasLiteral(s, i, "active ("))
        c.add(kServiceState, i);
    for (const HeadTriples::GroupedHead& head : words) {
        if (hasLowerWord(s, i, head.word))
            c.add(head.rule, i);
    }
}

}  // namespace

namespace {

// What the walk lists at position i, one the byte masks picked out.
inline void visit(ByteUnits text, qsizetype i, const HeadTriples& triples, Candidates& c)
{
    const unsigned char* const t = text.data;
    if (t[i] >= 0x80)
        return;
    const uint8_t k = AsciiClass::table[t[i]];
    if (!(k & AsciiClass::word))
        specialCandidates(text, i, c);
    else if (i == 0 || !isWordByte(t[i - 1]))
        wordStartCandidates(text, i, triples, c);
    else if ((k & AsciiClass::digit) && !isDigitByte(t[i - 1]) && mayStartDottedQuad(text, i))
        c.add(kIPv4, i);  // digits after letters: only an address may start there
}

// Lists what the walk finds at the positions from `from` on.
void listFrom(const unsigned char* t, qsizetype n, Candidates& c, qsizetype from)
{
    const ByteUnits text{t, n};
    const HeadTriples& triples = headTriples();
    forEachWorthPosition(t, n, from, [&](qsizetype i) {
        visit(text, i, triples, c);
        return false;
    });
}

// The class of the characters an address's shape runs through, bracketed or not.
inline bool isAddressByte(unsigned char c)
{
    return AsciiClass::has(c, AsciiClass::letter | AsciiClass::digit) || c == ':' || c == '.' || c == '%';
}

}  // namespace

bool useWideByteScan(bool allowed)
{
    wideScanAllowed.store(allowed, std::memory_order_relaxed);
    return wideScan();
}

void findCandidatesASCII(const char* s, qsizetype n, Candidates& c, qsizetype from)
{
    c.clear();
    c.foldsOntoASCII = false;
    const auto* t = reinterpret_cast<const unsigned char*>(s);
    if (from > 1 && n > 0) {
        // Position 0 is judged without a byte before it, which the caller's look at
        // the bytes may have had: it is looked at all the same.
        visit(ByteUnits{t, n}, 0, headTriples(), c);
        listFrom(t, n, c, from);
        return;
    }
    listFrom(t, n, c, 0);
}

qsizetype settledCandidatesASCII(const char* s, qsizetype n)
{
    const auto* t = reinterpret_cast<const unsigned char*>(s);
    // The checks at a position read at most kReach bytes from it (the longest word
    // of the rules, an address's groups), except the shapes of addresses, which run
    // on through the characters they are made of: a trailing run of those can still
    // become one, and the '[' before it.
    constexpr qsizetype kReach = 32;
    qsizetype run = n;
    while (run > 0 && isAddressByte(t[run - 1]))
        --run;
    qsizetype settled = std::max<qsizetype>(0, std::min(n - kReach, run - 1));
    // A URL is listed at its scheme, up to five letters before the ':' that is
    // looked at: no scheme reaches over the settled point from after it.
    while (settled > 0 && AsciiClass::isLetter(t[settled - 1]))
        --settled;
    return settled;
}

void extendCandidatesASCII(const char* s, qsizetype n, Candidates& c, qsizetype from)
{
    c.truncate(from);
    listFrom(reinterpret_cast<const unsigned char*>(s), n, c, from);
}

qsizetype firstCandidateASCII(const char* s, qsizetype n)
{
    thread_local Candidates candidates;
    findCandidatesASCII(s, n, candidates);
    return candidates.first();
}

bool mayHaveCandidatesASCII(const char* s, qsizetype n)
{
    return firstCandidateASCII(s, n) >= 0;
}

}  // namespace HighlightDetail
