#pragma once

// The words the case-insensitive rules begin with and the character classes the
// candidate scans share. Not for use outside the highlighter's scans.

#include "OVPlatform/Core/AsciiClass.h"
#include "OVTerminal/HighlightRuleTable.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace HighlightDetail {

// White space as \s sees it, or anything beyond ASCII (which might be).
inline constexpr bool mayBeSpace(char16_t c)
{
    return c >= 0x80 || c == u' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
}

inline constexpr bool isBracketedIPv6Char(char16_t c)
{
    return AsciiClass::isHexDigit(c) || (c >= u'a' && c <= u'z') || c == u':' || c == u'.' || c == u'%';
}

// Bits for word lengths, as Head::endings takes them.
constexpr uint32_t wordLengths(std::initializer_list<int> lengths)
{
    uint32_t bits = 0;
    for (const int length : lengths)
        bits |= 1u << length;
    return bits;
}

// What every match of a case-insensitive alternative begins with, in lower case.
struct Head {
    std::string_view text;
    size_t rule;
    // The lengths its first word may have with the endings the rule allows it
    // ("warn": warns, warning, warnings); the word as written is always one.
    uint32_t endings = 0;

    // Bit L: the match's first word may be L characters long. Every match ends its
    // words where a word ends, so a word start whose word is of another length
    // starts no match of this head.
    constexpr uint32_t firstWordLengths() const
    {
        size_t length = 0;
        while (length < text.size() && text[length] >= 'a' && text[length] <= 'z')
            ++length;
        return endings | 1u << length;
    }
};

inline constexpr Head kHeads[] = {
    {"connection closed", kConnectionEnded},
    {"connection reset", kConnectionEnded},
    {"connection refused", kErrorPhrase},
    {"connection timed out", kErrorPhrase},
    {"broken pipe", kErrorPhrase},
    {"permission denied", kErrorPhrase},
    {"no such file or directory", kErrorPhrase},
    {"not found", kErrorPhrase},
    {"timed out", kErrorPhrase},
    {"access denied", kErrorPhrase},
    {"authentication failure", kErrorPhrase},
    {"session opened", kSessionEvent},
    {"session closed", kSessionEvent},
    {"last login", kLastLogin},
    {"error", kErrorWord, wordLengths({6})},
    {"failed", kErrorWord},
    {"failure", kErrorWord},
    {"fatal", kErrorWord},
    {"invalid", kErrorWord},
    {"denied", kErrorWord},
    {"refused", kErrorWord},
    {"critical", kErrorWord},
    {"panic", kErrorWord},
    {"unreachable", kErrorWord},
    {"unable", kErrorWord},
    {"cannot", kErrorWord},
    {"can't", kErrorWord},
    {"corrupt", kErrorWord, wordLengths({9})},
    {"segfault", kErrorWord},
    {"killed", kErrorWord},
    {"abort", kErrorWord, wordLengths({6, 7})},
    {"exception", kErrorWord},
    {"illegal", kErrorWord},
    {"forbidden", kErrorWord},
    {"unauthorized", kErrorWord},
    {"disconnected", kErrorWord},
    {"warn", kWarningWord, wordLengths({5, 7, 8})},
    {"disabled", kWarningWord},
    {"inactive", kWarningWord},
    {"closed", kWarningWord},
    {"reset", kWarningWord},
    {"deprecated", kWarningWord},
    {"expired", kWarningWord},
    {"degraded", kWarningWord},
    {"dead", kWarningWord},
    {"stopped", kWarningWord},
    {"timeout", kWarningWord},
    {"retry", kWarningWord, wordLengths({8})},
    {"skipp", kWarningWord, wordLengths({7, 8})},
    {"pending", kWarningWord},
    {"unknown", kWarningWord},
    {"masked", kWarningWord},
    {"succe", kSuccessWord, wordLengths({7, 9, 10, 12})},
    {"accepted", kSuccessWord},
    {"enabled", kSuccessWord},
    {"active", kSuccessWord},
    {"running", kSuccessWord},
    {"started", kSuccessWord},
    {"opened", kSuccessWord},
    {"online", kSuccessWord},
    {"connected", kSuccessWord},
    {"established", kSuccessWord},
    {"passed", kSuccessWord},
    {"complete", kSuccessWord, wordLengths({9})},
    {"done", kSuccessWord},
    {"ready", kSuccessWord},
    {"healthy", kSuccessWord},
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

inline const HeadIndex& heads()
{
    static const HeadIndex index;
    return index;
}

// For the walk on bytes: per pair of first letters, which third characters some
// rule's word goes on with (bits 0-25 for the letters, bit 26 for anything else or
// the end of the text) and which lengths its first word may have. A letter's low five
// bits are the same in either case (1-26): they index the table. And the words
// themselves, grouped by their first three letters: a pair's groups follow one
// another in the order of the third letter's bit.
struct HeadTriples {
    std::array<uint32_t, 32 * 32> thirds{};
    std::array<uint32_t, 32 * 32> lengths{};  // bit L: some word of the pair's is L long
    std::array<uint8_t, 256> thirdBit{};
    std::array<uint16_t, 32 * 32> firstGroup{};
    std::vector<std::pair<uint16_t, uint16_t>> groups;  // ranges of `grouped`
    std::vector<const Head*> grouped;

    HeadTriples()
    {
        for (unsigned c = 0; c < 256; ++c) {
            const unsigned folded = c | 0x20u;
            thirdBit[c] = uint8_t(folded >= 'a' && folded <= 'z' ? folded - 'a' : 26u);
        }
        for (const Head& head : kHeads) {
            // Bit 0 stands for a length not known.
            lengths[key(head.text[0], head.text[1])] |= head.firstWordLengths() | 1u;
            uint32_t& bits = thirds[key(head.text[0], head.text[1])];
            if (head.text.size() < 3)
                bits = ~0u;  // a two-letter word goes on with anything
            else
                bits |= 1u << thirdBit[static_cast<unsigned char>(head.text[2])];
        }
        for (size_t pair = 0; pair < thirds.size(); ++pair) {
            firstGroup[pair] = uint16_t(groups.size());
            for (unsigned bit = 0; bit < 32; ++bit) {
                if (!((thirds[pair] >> bit) & 1u))
                    continue;
                const size_t begin = grouped.size();
                for (const Head& head : kHeads) {
                    if (key(head.text[0], head.text[1]) == pair
                        && (head.text.size() < 3 || thirdBit[static_cast<unsigned char>(head.text[2])] == bit))
                        grouped.push_back(&head);
                }
                groups.emplace_back(uint16_t(begin), uint16_t(grouped.size()));
            }
        }
    }
    static size_t key(unsigned first, unsigned second) { return ((first & 0x1fu) << 5) | (second & 0x1fu); }
    // Without the processor's own count, which the baseline instruction set lacks.
    static size_t bitCount(uint32_t v)
    {
        v = v - ((v >> 1) & 0x55555555u);
        v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
        return size_t((((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24);
    }
    // Whether a word of the rules may start with the letters at i and i + 1, in the
    // word `length()` tells the length of (at most 31: longer ones are no word of
    // theirs). Most words part from them at the first two letters, fewer at the third:
    // the length is asked for last.
    template <typename Length>
    bool mayStart(const unsigned char* t, qsizetype i, qsizetype n, Length length) const
    {
        const size_t pair = key(t[i], t[i + 1]);
        const uint32_t bits = thirds[pair];
        if (bits == 0)
            return false;
        const unsigned third = thirdBit[i + 2 < n ? t[i + 2] : 0];
        return ((bits >> third) & 1u) && ((lengths[pair] >> length()) & 1u);
    }
    // The words of the rules that begin as the letters at i and i + 1 and what follows.
    std::span<const Head* const> headsAt(const unsigned char* t, qsizetype i, qsizetype n) const
    {
        const unsigned third = thirdBit[i + 2 < n ? t[i + 2] : 0];
        const size_t pair = key(t[i], t[i + 1]);
        const uint32_t bits = thirds[pair];
        if (!((bits >> third) & 1u))
            return {};
        const auto& [begin, end] = groups[firstGroup[pair] + bitCount(bits & ((1u << third) - 1))];
        return {grouped.data() + begin, size_t(end - begin)};
    }
};

inline const HeadTriples& headTriples()
{
    static const HeadTriples table;
    return table;
}

}  // namespace HighlightDetail
