#include "RuleScanners.h"

namespace {

// The expression engine's own \w and \s on ASCII, asked of the engine once, so
// the hand-written scanners agree with it by construction.
struct AsciiClasses {
    bool word[128] = {};
    bool space[128] = {};
};

const AsciiClasses& asciiClasses()
{
    static const AsciiClasses classes = [] {
        AsciiClasses result;
        const OVRegex word(QStringLiteral("\\w"));
        const OVRegex space(QStringLiteral("\\s"));
        for (char16_t c = 0; c < 128; ++c) {
            const QString one(QChar{c});
            result.word[c] = word.matchesEntirely(one);
            result.space[c] = space.matchesEntirely(one);
        }
        return result;
    }();
    return classes;
}

bool isAsciiLetterOrUnderscore(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

// Stops long hand-written scans when the result has gone stale.
class CancelCheck {
public:
    explicit CancelCheck(const CancellationToken* cancel) : m_cancel(cancel) {}
    void tick()
    {
        if (m_cancel && ++m_count >= 4096) {
            m_count = 0;
            m_cancel->throwIfCancelled();
        }
    }

private:
    const CancellationToken* m_cancel;
    int m_count = 0;
};

void regexInRange(const Grammar::Rule& rule, QStringView text, qsizetype start, qsizetype end,
                  const CancellationToken* cancel, const std::function<void(const RuleHit&)>& visit)
{
    rule.regex->forEachMatch(
        text, start, end,
        [&](const RegexMatch& match) {
            if (match.hasGroup(rule.group))
                visit({match.groupStart(rule.group), match.groupEnd(rule.group), match.end()});
            else
                visit({match.end(), match.end(), match.end()});
            return true;
        },
        cancel);
}

// The end of the run from i of characters that pass `inRun` or are not ASCII.
template <typename InRun>
qsizetype runEnd(const char16_t* data, qsizetype n, qsizetype i, bool& ascii, InRun&& inRun)
{
    ascii = true;
    while (i < n && (data[i] >= 0x80 || inRun(data[i]))) {
        ascii = ascii && data[i] < 0x80;
        ++i;
    }
    return i;
}

// \b(?:w1|w2|...)\b. Every match lies in one run of ASCII word characters and
// non-ASCII characters. In a run of ASCII word characters only, both ends are
// word boundaries and no boundary lies inside, so the one possible match is the
// whole run, when it is one of the words.
void scanWordList(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                  const std::function<void(const RuleHit&)>& visit)
{
    const AsciiClasses& ascii = asciiClasses();
    const Grammar::WordList& list = *rule.wordList;
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    auto isWord = [&](char16_t c) { return ascii.word[c]; };
    char16_t folded[64];
    CancelCheck check(cancel);
    qsizetype i = 0;
    while (i < n) {
        if (data[i] < 0x80 && !ascii.word[data[i]]) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool pureAscii = true;
        i = runEnd(data, n, i, pureAscii, isWord);
        const qsizetype length = i - start;
        if (!pureAscii || list.maxLength > qsizetype(std::size(folded))) {
            regexInRange(rule, text, start, i, cancel, visit);
        } else if (length <= list.maxLength) {
            QStringView word(data + start, length);
            if (list.caseInsensitive) {
                for (qsizetype k = 0; k < length; ++k) {
                    const char16_t c = data[start + k];
                    folded[k] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
                }
                word = QStringView(folded, length);
            }
            if (list.words.contains(word))
                visit({start, i, i});
        }
        check.tick();
    }
}

// (?<=\bWORD\s)[A-Za-z_]\w*. Every match starts one character after an
// occurrence of WORD.
void scanNameAfterWord(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                       const std::function<void(const RuleHit&)>& visit)
{
    const AsciiClasses& ascii = asciiClasses();
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    const qsizetype wordLength = rule.scannerWord.size();
    auto isWord = [&](char16_t c) { return ascii.word[c]; };
    CancelCheck check(cancel);
    qsizetype resume = 0;  // where the next match may start, as in a left-to-right search
    for (qsizetype from = 0;;) {
        const qsizetype at = text.indexOf(rule.scannerWord, from);
        if (at < 0)
            break;
        from = at + 1;
        const qsizetype start = at + wordLength + 1;
        if (start >= n)
            break;
        if (start < resume)
            continue;
        check.tick();
        bool unsure = false;
        if (at > 0) {
            const char16_t before = data[at - 1];
            if (before >= 0x80)
                unsure = true;
            else if (ascii.word[before])
                continue;  // no word boundary before WORD
        }
        const char16_t blank = data[at + wordLength];
        if (blank >= 0x80)
            unsure = true;
        else if (!ascii.space[blank])
            continue;
        if (!isAsciiLetterOrUnderscore(data[start]))
            continue;
        qsizetype end = start + 1;
        while (end < n && data[end] < 0x80 && ascii.word[data[end]])
            ++end;
        if (end < n && data[end] >= 0x80)
            unsure = true;
        if (unsure) {
            bool pureAscii = true;
            const qsizetype stretchEnd = runEnd(data, n, start, pureAscii, isWord);
            regexInRange(rule, text, start, stretchEnd, cancel, visit);
            resume = stretchEnd;
        } else {
            visit({start, end, end});
            resume = end;
        }
    }
}

// ([\w-]+)(?=\s*:). A match is a whole run of word characters and dashes, when
// blanks and a colon follow it: inside the run the look-ahead fails as well.
void scanNameBeforeColon(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                         const std::function<void(const RuleHit&)>& visit)
{
    const AsciiClasses& ascii = asciiClasses();
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    auto isName = [&](char16_t c) { return ascii.word[c] || c == u'-'; };
    CancelCheck check(cancel);
    qsizetype i = 0;
    while (i < n) {
        if (data[i] < 0x80 && !isName(data[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        bool pureAscii = true;
        i = runEnd(data, n, i, pureAscii, isName);
        qsizetype k = i;
        while (k < n && data[k] < 0x80 && ascii.space[data[k]])
            ++k;
        if (!pureAscii || (k < n && data[k] >= 0x80))
            regexInRange(rule, text, start, i, cancel, visit);
        else if (k < n && data[k] == u':')
            visit({start, i, i});
        check.tick();
    }
}

// \b([a-z_][A-Za-z0-9_]*)\s*(?=\(). Inside a run of ASCII word characters no
// word boundary lies, so a match can only start where such a run starts, and
// backing off from the run's end never helps (a word character would follow).
void scanCallName(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                  const std::function<void(const RuleHit&)>& visit)
{
    const AsciiClasses& ascii = asciiClasses();
    const char16_t* data = text.utf16();
    const qsizetype n = text.size();
    auto isSpaceOrWide = [&](char16_t c) { return c >= 0x80 || ascii.space[c]; };
    CancelCheck check(cancel);
    qsizetype i = 0;
    while (i < n) {
        if (data[i] >= 0x80 || !ascii.word[data[i]]) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < n && data[i] < 0x80 && ascii.word[data[i]])
            ++i;
        const char16_t first = data[start];
        if (!((first >= u'a' && first <= u'z') || first == u'_'))
            continue;
        qsizetype k = i;
        while (k < n && data[k] < 0x80 && ascii.space[data[k]])
            ++k;
        const bool unsure = (start > 0 && data[start - 1] >= 0x80) || (k < n && data[k] >= 0x80);
        if (unsure) {
            // Unicode decides the boundary before the name and what counts as a
            // blank after it: let the expression look, over the name and the
            // blanks or non-ASCII text after it.
            qsizetype stretchEnd = i;
            while (stretchEnd < n && isSpaceOrWide(data[stretchEnd]))
                ++stretchEnd;
            regexInRange(rule, text, start, stretchEnd, cancel, visit);
        } else if (k < n && data[k] == u'(') {
            visit({start, i, k});
        }
        check.tick();
    }
}

}  // namespace

void forEachRuleMatch(const Grammar::Rule& rule, QStringView text, const CancellationToken* cancel,
                      const std::function<void(const RuleHit&)>& visit)
{
    if (text.isEmpty())
        return;
    switch (rule.scanner) {
    case RuleScanner::wordList:
        if (rule.wordList)
            return scanWordList(rule, text, cancel, visit);
        break;
    case RuleScanner::nameAfterWord:
        if (!rule.scannerWord.isEmpty())
            return scanNameAfterWord(rule, text, cancel, visit);
        break;
    case RuleScanner::nameBeforeColon:
        return scanNameBeforeColon(rule, text, cancel, visit);
    case RuleScanner::callName:
        return scanCallName(rule, text, cancel, visit);
    case RuleScanner::regex:
        break;
    }
    regexInRange(rule, text, 0, text.size(), cancel, visit);
}
