#pragma once

// The words the case-insensitive rules begin with and the character classes the
// candidate scans share. Not for use outside the highlighter's scans.

#include "OVPlatform/Core/AsciiClass.h"
#include "OVTerminal/HighlightRuleTable.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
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
}  // namespace HighlightDetail
