#include "HighlightRules.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

std::shared_ptr<const OVRegex> regex(const char16_t* pattern, bool caseInsensitive = false)
{
    RegexOptions options;
    options.caseInsensitive = caseInsensitive;
    // The patterns are constants: one that fails to compile is a programming error
    // and the exception ends the program.
    return std::make_shared<const OVRegex>(QString::fromUtf16(pattern), options);
}

std::vector<HighlightRules::Rule> makeRules()
{
    using Style = HighlightRules::Style;
    std::vector<HighlightRules::Rule> rules;
    // 1: URLs, without trailing punctuation or a closing bracket.
    rules.push_back({regex(uR"(\b(?:https?|ftp|ssh|sftp)://[^\s<>"'`]+[^\s<>"'`.,;:!?)\]])"), Style::underline(),
                     0, nullptr});
    // 2: IPv4 addresses; the unspecified address says nothing worth a colour.
    rules.push_back({regex(uR"((?<![\d.])(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(?:\.(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}(?!\d|\.\d))"),
                     Style::color(95), 0, [](QStringView text) { return text == u"0.0.0.0"; }});
    // 3: bracketed IPv6 addresses.
    rules.push_back({regex(uR"(\[[0-9A-Fa-f:.%a-z]*:[0-9A-Fa-f:.%a-z]*\])"), Style::color(96), 0, nullptr});
    // 4: IPv6 addresses with a "::" gap.
    rules.push_back({regex(uR"((?<![\w:])(?:[0-9A-Fa-f]{1,4}:){1,7}:(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4})*)?(?![\w:]))"),
                     Style::color(96), 0, nullptr});
    // 5: MAC addresses.
    rules.push_back({regex(uR"(\b(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\b)"), Style::color(95), 0, nullptr});
    // 6: service states.
    rules.push_back({regex(uR"(\bactive \((?:running|exited|listening|waiting)\))"), Style::color(92), 0, nullptr});
    // 7: a connection that ended.
    rules.push_back({regex(uR"(\bconnection (?:closed|reset)\b)", true), Style::color(93), 0, nullptr});
    // 8: error phrases.
    rules.push_back({regex(uR"(\b(?:connection (?:refused|timed out)|broken pipe|permission denied|no such file or directory|not found|timed out|access denied|authentication failure)\b)",
                           true),
                     Style::color(91), 0, nullptr});
    // 9: login sessions opening and closing.
    rules.push_back({regex(uR"(\b(?:session (?:opened|closed))\b)", true), Style::color(92), 0, nullptr});
    // 10: the last-login line.
    rules.push_back({regex(uR"(\blast login\b:?)", true), Style::color(94), 0, nullptr});
    // 11: error words.
    rules.push_back({regex(uR"(\b(?:errors?|failed|failure|fatal|invalid|denied|refused|critical|panic|unreachable|unable|cannot|can't|corrupt(?:ed)?|segfault|killed|aborted?|exception|illegal|forbidden|unauthorized|disconnected)\b)",
                           true),
                     Style::color(91), 0, nullptr});
    // 12: warning words.
    rules.push_back({regex(uR"(\b(?:warn(?:ing)?s?|disabled|inactive|closed|reset|deprecated|expired|degraded|dead|stopped|timeout|retry(?:ing)?|skipp(?:ed|ing)|pending|unknown|masked)\b)",
                           true),
                     Style::color(93), 0, nullptr});
    // 13: success words, but not as a "key:" label.
    rules.push_back({regex(uR"(\b(?:success(?:ful(?:ly)?)?|succeeded|accepted|enabled|active|running|started|opened|online|connected|established|passed|completed?|done|ready|healthy|ok)\b(?!:))",
                           true),
                     Style::color(92), 0, nullptr});
    // 14: bracketed numbers (process ids, counters): only the digits.
    rules.push_back({regex(uR"(\[(\d+)\])"), Style::color(94), 1, nullptr});
    // 15: command-line options.
    rules.push_back({regex(uR"((?<=\s|^)--?(?:[A-Za-z0-9][\w.=,:/@+-]*|$))"), Style::color(36), 0, nullptr});
    return rules;
}

// Runs of spaces and punctuation cannot match any rule.
bool mayMatch(const QString& text)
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

// Cheap tests that a rule cannot match, run before its expression: the literal
// text that every match of the rule contains. ICU is slow on word alternations, and
// on typical output most rules have nothing to find. The tests only ever skip a
// search that would find nothing, so results are the same with or without them.
struct SearchedText {
    QStringView text;
    bool ascii = true;
    std::string lower;  // ASCII lower case of the text, when it is all ASCII
};

SearchedText describe(QStringView text)
{
    SearchedText searched{text, true, {}};
    searched.lower.reserve(size_t(text.size()));
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7f) {
            searched.ascii = false;
            searched.lower.clear();
            break;
        }
        searched.lower.push_back(char(u >= u'A' && u <= u'Z' ? u + 32 : u));
    }
    return searched;
}

// Case-insensitive rules: on ASCII text, a match contains one of the stems. Text
// with other characters is always searched (case folding maps a few non-ASCII
// letters, the Kelvin sign for one, onto ASCII ones).
bool mayContainAny(const SearchedText& s, std::initializer_list<std::string_view> stems)
{
    if (!s.ascii)
        return true;
    const std::string_view lower(s.lower);
    for (std::string_view stem : stems) {
        if (lower.find(stem) != std::string_view::npos)
            return true;
    }
    return false;
}

// Decimal digits as the expressions see them (any script's); a character beyond
// the BMP is taken to be one, to stay on the safe side.
bool mayBeDigit(QChar c)
{
    return c.isDigit() || c.isHighSurrogate() || c.isLowSurrogate();
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Four groups of one to three digits joined by dots.
bool mayHoldDottedQuad(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (!mayBeDigit(text[i]))
            continue;
        qsizetype at = i;
        int groups = 0;
        while (groups < 4) {
            qsizetype digits = 0;
            while (at < n && mayBeDigit(text[at]) && digits < 4) {
                ++at;
                ++digits;
            }
            if (digits == 0 || digits > 3)
                break;
            if (++groups == 4)
                return true;
            if (at >= n || text[at] != u'.')
                break;
            ++at;
        }
    }
    return false;
}

// Six pairs of hexadecimal digits joined by ":" or "-".
bool mayHoldHardwareAddress(QStringView text)
{
    constexpr qsizetype kLength = 17;
    for (qsizetype i = 0; i + kLength <= text.size(); ++i) {
        bool shaped = true;
        for (qsizetype k = 0; k < kLength && shaped; ++k) {
            const QChar c = text[i + k];
            shaped = k % 3 == 2 ? (c == u':' || c == u'-') : isHexDigit(c);
        }
        if (shaped)
            return true;
    }
    return false;
}

// A bracket followed by a digit.
bool mayHoldBracketedNumber(QStringView text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == u'[' && (text[i + 1].isDigit() || text[i + 1].isHighSurrogate()))
            return true;
    }
    return false;
}

// An option's hyphen starts the text or follows white space.
bool mayHoldOption(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'-' && (i == 0 || text[i - 1].isSpace()))
            return true;
    }
    return false;
}

bool mayMatchRule(size_t rule, const SearchedText& s)
{
    const QStringView t = s.text;
    switch (rule) {
    case 0:
        return t.contains(u"://");
    case 1:
        return mayHoldDottedQuad(t);
    case 2:
        return t.contains(u'[') && t.contains(u']') && t.contains(u':');
    case 3:
        return t.contains(u"::");
    case 4:
        return mayHoldHardwareAddress(t);
    case 5:
        return t.contains(u"active (");
    case 6:
        return mayContainAny(s, {"connection "});
    case 7:
        return mayContainAny(s, {"connection ", "broken pipe", "permission denied", "no such file or directory",
                                 "not found", "timed out", "access denied", "authentication failure"});
    case 8:
        return mayContainAny(s, {"session "});
    case 9:
        return mayContainAny(s, {"last login"});
    case 10:
        return mayContainAny(s, {"error", "failed", "failure", "fatal", "invalid", "denied", "refused", "critical",
                                 "panic", "unreachable", "unable", "cannot", "can't", "corrupt", "segfault", "killed",
                                 "abort", "exception", "illegal", "forbidden", "unauthorized", "disconnected"});
    case 11:
        return mayContainAny(s, {"warn", "disabled", "inactive", "closed", "reset", "deprecated", "expired",
                                 "degraded", "dead", "stopped", "timeout", "retry", "skipp", "pending", "unknown",
                                 "masked"});
    case 12:
        return mayContainAny(s, {"success", "succeeded", "accepted", "enabled", "active", "running", "started",
                                 "opened", "online", "connected", "established", "passed", "complete", "done",
                                 "ready", "healthy", "ok"});
    case 13:
        return mayHoldBracketedNumber(t);
    case 14:
        return mayHoldOption(t);
    default:
        return true;
    }
}

struct Accepted {
    qsizetype start;
    qsizetype end;
    HighlightRules::Style style;
};

void appendUtf16(QString& out, QStringView part)
{
    out.append(part);
}

}  // namespace

const std::vector<HighlightRules::Rule>& HighlightRules::rules()
{
    static const std::vector<Rule> table = makeRules();
    return table;
}

QString HighlightRules::apply(const QString& text, const QString& context)
{
    if (!mayMatch(text))
        return text;

    const QString searched = context + text;
    const qsizetype contextLength = context.size();
    const qsizetype total = searched.size();

    const SearchedText description = describe(searched);
    const std::vector<Rule>& table = rules();
    std::vector<Accepted> accepted;
    for (size_t index = 0; index < table.size(); ++index) {
        const Rule& rule = table[index];
        if (!mayMatchRule(index, description))
            continue;
        rule.regex->forEachMatch(searched, 0, -1, [&](const RegexMatch& match) {
            if (!match.hasGroup(rule.group))
                return true;
            const qsizetype start = match.groupStart(rule.group);
            const qsizetype end = match.groupEnd(rule.group);
            if (end <= start)
                return true;
            if (rule.skip && rule.skip(QStringView(searched).mid(start, end - start)))
                return true;
            for (const Accepted& other : accepted) {
                if (start < other.end && other.start < end)
                    return true;  // earlier rules and earlier matches win; never trimmed
            }
            accepted.push_back({start, end, rule.style});
            return true;
        });
    }

    std::vector<Accepted> shown;
    for (const Accepted& match : accepted) {
        const qsizetype start = std::max(match.start, contextLength);
        const qsizetype end = std::min(match.end, total);
        if (end > start)
            shown.push_back({start, end, match.style});
    }
    if (shown.empty())
        return text;
    std::sort(shown.begin(), shown.end(), [](const Accepted& a, const Accepted& b) { return a.start < b.start; });

    QString result;
    result.reserve(text.size() + qsizetype(shown.size()) * 10);
    qsizetype cursor = contextLength;
    const QStringView all(searched);
    for (const Accepted& match : shown) {
        appendUtf16(result, all.mid(cursor, match.start - cursor));
        if (match.style.kind == Style::Kind::underline) {
            result += QStringLiteral("\x1b[4m");
            appendUtf16(result, all.mid(match.start, match.end - match.start));
            result += QStringLiteral("\x1b[24m");
        } else {
            result += QStringLiteral("\x1b[") + QString::number(match.style.code) + u'm';
            appendUtf16(result, all.mid(match.start, match.end - match.start));
            result += QStringLiteral("\x1b[39m");
        }
        cursor = match.end;
    }
    appendUtf16(result, all.mid(cursor, total - cursor));
    return result;
}
