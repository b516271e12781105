#pragma once

// The words the case-insensitive rules begin with and the character classes the
// candidate scans share. Not for use outside the highlighter's scans.

#include "OVPlatform/Core/AsciiClass.h"
#include "OVTerminal/Text/HighlightRuleTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

// The words and phrases of the case-insensitive rules, each rule's in the order its
// expression tries them (a longer form before the shorter one it begins with).
inline std::span<const std::string_view> ruleWords(size_t rule)
{
    static constexpr std::string_view connectionEnded[] = {"connection closed", "connection reset"};
    static constexpr std::string_view errorPhrase[] = {"connection refused",
                                                       "connection timed out",
                                                       "broken pipe",
                                                       "permission denied",
                                                       "no such file or directory",
                                                       "not found",
                                                       "timed out",
                                                       "access denied",
                                                       "authentication failure"};
    static constexpr std::string_view sessionEvent[] = {"session opened", "session closed"};
    static constexpr std::string_view lastLogin[] = {"last login"};
    static constexpr std::string_view errorWord[] = {
        "errors",    "error",     "failed",       "failure",     "fatal",   "invalid", "denied",
        "refused",   "critical",  "panic",        "unreachable", "unable",  "cannot",  "can't",
        "corrupted", "corrupt",   "segfault",     "killed",      "aborted", "aborte",  "exception",
        "illegal",   "forbidden", "unauthorized", "disconnected"};
    static constexpr std::string_view warningWord[] = {
        "warnings", "warning",    "warns",   "warn",     "disabled", "inactive", "closed",
        "reset",    "deprecated", "expired", "degraded", "dead",     "stopped",  "timeout",
        "retrying", "retry",      "skipped", "skipping", "pending",  "unknown",  "masked"};
    static constexpr std::string_view successWord[] = {
        "successfully", "successful", "success", "succeeded", "accepted",  "enabled",     "active",
        "running",      "started",    "opened",  "online",    "connected", "established", "passed",
        "completed",    "complete",   "done",    "ready",     "healthy",   "ok"};
    switch (rule) {
    case kConnectionEnded:
        return connectionEnded;
    case kErrorPhrase:
        return errorPhrase;
    case kSessionEvent:
        return sessionEvent;
    case kLastLogin:
        return lastLogin;
    case kErrorWord:
        return errorWord;
    case kWarningWord:
        return warningWord;
    case kSuccessWord:
        return successWord;
    default:
        return {};
    }
}

// A word of the lists in lower case, packed into 64-bit words so that eight bytes of
// ASCII text are compared at a time.
struct PackedWord {
    std::string_view text;
    std::array<uint64_t, 4> chunks{};  // the bytes from 0, 8, 16 and 24 on, zero-padded
    uint64_t headMask = 0;             // the bytes of the first chunk that belong to the word
    uint64_t tail = 0;                 // the last eight bytes, for a word of eight or more

    explicit PackedWord(std::string_view word) : text(word)
    {
        std::array<char, 32> padded{};
        std::copy(word.begin(), word.end(), padded.begin());
        std::memcpy(chunks.data(), padded.data(), padded.size());
        std::array<unsigned char, 8> mask{};
        std::fill_n(mask.begin(), std::min<size_t>(8, word.size()), 0xff);
        std::memcpy(&headMask, mask.data(), 8);
        if (word.size() >= 8)
            std::memcpy(&tail, word.data() + word.size() - 8, 8);
    }
};

inline uint64_t load8(const unsigned char* p)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Eight bytes below 0x80 with the ASCII capitals made small.
inline uint64_t lowerCase8(uint64_t word)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t capital = (word + kOnes * 0x3f) & ~(word + kOnes * 0x25) & (kOnes * 0x80);
    return word | (capital >> 2);
}

// hasLowerLiteral() on bytes below 0x80, eight at a time.
inline bool hasLowerWord(ByteUnits s, qsizetype p, const PackedWord& word)
{
    const qsizetype length = qsizetype(word.text.size());
    if (p + length > s.size)
        return false;
    if (length < 8) {
        if (p + 8 > s.size)
            return hasLowerLiteral(s, p, word.text);
        return ((lowerCase8(load8(s.data + p)) ^ word.chunks[0]) & word.headMask) == 0;
    }
    if (lowerCase8(load8(s.data + p)) != word.chunks[0])
        return false;
    for (qsizetype at = 8; at + 8 < length; at += 8) {
        if (lowerCase8(load8(s.data + p + at)) != word.chunks[size_t(at / 8)])
            return false;
    }
    return lowerCase8(load8(s.data + p + length - 8)) == word.tail;
}

inline bool hasLowerWord(TextUnits s, qsizetype p, const PackedWord& word)
{
    return hasLowerLiteral(s, p, word.text);
}

// What every match of a case-insensitive alternative begins with, in lower case.
struct Head {
    std::string_view text;
    size_t rule;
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
    {"error", kErrorWord},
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
    {"corrupt", kErrorWord},
    {"segfault", kErrorWord},
    {"killed", kErrorWord},
    {"abort", kErrorWord},
    {"exception", kErrorWord},
    {"illegal", kErrorWord},
    {"forbidden", kErrorWord},
    {"unauthorized", kErrorWord},
    {"disconnected", kErrorWord},
    {"warn", kWarningWord},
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
    {"retry", kWarningWord},
    {"skipp", kWarningWord},
    {"pending", kWarningWord},
    {"unknown", kWarningWord},
    {"masked", kWarningWord},
    {"succe", kSuccessWord},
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
    {"complete", kSuccessWord},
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
    struct GroupedHead {
        size_t rule;
        PackedWord word;
    };
    std::vector<GroupedHead> grouped;

    HeadTriples()
    {
        for (unsigned c = 0; c < 256; ++c) {
            const unsigned folded = c | 0x20u;
            thirdBit[c] = uint8_t(folded >= 'a' && folded <= 'z' ? folded - 'a' : 26u);
        }
        for (const Head& head : kHeads) {
            // Bit 0 stands for a length not known; a match's first word is one of the
            // rule's words that begin with the head ("warn": warn, warns, warning,
            // warnings), and every match ends its words where a word ends, so a word
            // start whose word is of another length starts no match of this head.
            uint32_t& wordLengths = lengths[key(head.text[0], head.text[1])];
            wordLengths |= 1u;
            for (const std::string_view word : ruleWords(head.rule)) {
                if (word.starts_with(head.text))
                    wordLengths |= 1u << firstWordLength(word);
            }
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
                        grouped.push_back({head.rule, PackedWord(head.text)});
                }
                groups.emplace_back(uint16_t(begin), uint16_t(grouped.size()));
            }
        }
    }
    static size_t key(unsigned first, unsigned second) { return ((first & 0x1fu) << 5) | (second & 0x1fu); }
    // The letters a word of the rules begins with, up to a blank or an apostrophe: the
    // word the scan sees.
    static unsigned firstWordLength(std::string_view word)
    {
        unsigned length = 0;
        while (length < word.size() && word[length] >= 'a' && word[length] <= 'z')
            ++length;
        return length;
    }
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
    std::span<const GroupedHead> headsAt(const unsigned char* t, qsizetype i, qsizetype n) const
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
