#pragma once

// The output highlighter's rules as written, shared by its candidate scan, its
// hand-worked matcher and the rule table itself. Not for use outside them.

#include "OVTerminal/Text/HighlightRules.h"

#include <QStringView>

#include <array>
#include <cstring>
#include <string_view>

namespace HighlightDetail {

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

inline const std::array<Definition, kRuleCount> kDefinitions{{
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

// The text the hand-worked scans and matchers read: UTF-16 (any text) or bytes
// (plain ASCII only), one code unit a position either way.
template <typename Unit>
struct Units {
    const Unit* data;
    qsizetype size;

    char16_t operator[](qsizetype i) const { return char16_t(data[i]); }
};
using TextUnits = Units<char16_t>;
using ByteUnits = Units<unsigned char>;

inline TextUnits unitsOf(QStringView s)
{
    return {s.utf16(), s.size()};
}
inline ByteUnits unitsOf(const char* s, qsizetype n)
{
    return {reinterpret_cast<const unsigned char*>(s), n};
}

// Whether `literal` (ASCII) stands at position i of the text.
template <typename Unit>
inline bool hasLiteral(Units<Unit> s, qsizetype i, std::string_view literal)
{
    if (i < 0 || i + qsizetype(literal.size()) > s.size)
        return false;
    for (size_t k = 0; k < literal.size(); ++k) {
        if (s.data[i + qsizetype(k)] != static_cast<unsigned char>(literal[k]))
            return false;
    }
    return true;
}
inline bool hasLiteral(QStringView s, qsizetype i, std::string_view literal)
{
    return hasLiteral(unitsOf(s), i, literal);
}

// Whether `lower` (ASCII lower case) stands at position i of the text in any
// letter case. Only ASCII letters fold here: text with other characters that fold
// onto ASCII takes the plain search for the case-insensitive rules.
template <typename Unit>
inline bool hasLowerLiteral(Units<Unit> s, qsizetype i, std::string_view lower)
{
    if (i + qsizetype(lower.size()) > s.size)
        return false;
    const Unit* text = s.data + i;
    for (size_t k = 0; k < lower.size(); ++k) {
        const Unit c = text[k];
        const Unit folded = c >= 'A' && c <= 'Z' ? Unit(c + 32) : c;
        if (folded != static_cast<unsigned char>(lower[k]))
            return false;
    }
    return true;
}
inline bool hasLowerLiteral(QStringView s, qsizetype i, std::string_view lower)
{
    return hasLowerLiteral(unitsOf(s), i, lower);
}

}  // namespace HighlightDetail
