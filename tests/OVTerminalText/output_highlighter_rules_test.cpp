#include "OVPlatform/Core/AsciiClass.h"
#include "OVTerminal/Text/HighlightCandidates.h"
#include "OVTerminal/Text/HighlightHeads.h"
#include "OVTerminal/Text/HighlightRules.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>

namespace {

// Decorations written as tags, so expected texts stay readable: <u>…</u> for
// underline, <91>…</> for a colour.
QString tags(QString text)
{
    text.replace(QStringLiteral("\x1b[4m"), QStringLiteral("<u>"));
    text.replace(QStringLiteral("\x1b[24m"), QStringLiteral("</u>"));
    text.replace(QStringLiteral("\x1b[39m"), QStringLiteral("</>"));
    static const QRegularExpression color(QStringLiteral("\x1b\\[(\\d+)m"));
    text.replace(color, QStringLiteral("<\\1>"));
    return text;
}

struct Case {
    const char* context;
    const char* text;
    const char* expected;
};

TEST(HighlightRules, DecoratesAsTheRuleTableSays)
{
    const Case cases[] = {
        // addresses
        {"", "listening on 0.0.0.0:22 and 10.0.0.255", "listening on 0.0.0.0:22 and <95>10.0.0.255</>"},
        {"", "1.2.3.4.5 01.2.3.4 256.1.1.1", "1.2.3.4.5 01.2.3.4 256.1.1.1"},
        {"", "inet6 fe80::1/64 and ::1", "inet6 <96>fe80::1</>/64 and ::1"},
        {"", "connect to [::1]:22", "connect to <96>[::1]</>:22"},
        {"", "ether 00:1a:2B:3c:4d:5e brd", "ether <95>00:1a:2B:3c:4d:5e</> brd"},
        // URLs without trailing punctuation or closing bracket
        {"", "see https://example.com/a?b=1.", "see <u>https://example.com/a?b=1</u>."},
        {"", "(sftp://host/dir)", "(<u>sftp://host/dir</u>)"},
        {"", "mailto:x http:/no", "mailto:x http:/no"},
        // bracketed numbers: only the digits
        {"", "sshd[1234]: ok", "sshd[<94>1234</>]: <92>ok</>"},
        // phrases beat single words; the word inside a taken phrase is not coloured again
        {"", "Connection closed by 10.1.2.3", "<93>Connection closed</> by <95>10.1.2.3</>"},
        {"", "CONNECTION RESET", "<93>CONNECTION RESET</>"},
        {"", "pam_unix: session closed for user", "pam_unix: <92>session closed</> for user"},
        {"", "bash: foo: command not found", "bash: foo: command <91>not found</>"},
        {"", "Last login: Mon from x", "<94>Last login:</> Mon from x"},
        {"", "Active: active (running) since", "Active: <92>active (running)</> since"},
        {"", "ACTIVE (RUNNING)", "<92>ACTIVE</> (<92>RUNNING</>)"},
        {"", "unit is inactive", "unit is <93>inactive</>"},
        // success words, not as a "key:" label; error words even then
        {"", "ok done ok: done: error: ERROR", "<92>ok</> <92>done</> ok: done: <91>error</>: <91>ERROR</>"},
        {"", "Warning: retrying, 3 skipped", "<93>Warning</>: <93>retrying</>, 3 <93>skipped</>"},
        {"", "can't open; Permission denied", "<91>can't</> open; <91>Permission denied</>"},
        // options after whitespace or at the start; not inside a word
        {"", "ls --color=auto -la a-b", "ls <36>--color=auto</> <36>-la</> a-b"},
        {"", "-v then --", "<36>-v</> then <36>--</>"},
        {"", "trailing -", "trailing <36>-</>"},
        // the context joins the search but is never part of the result
        {"connection ref", "used by peer", "<91>used</> by peer"},
        {"see http://exa", "mple.com ok", "<u>mple.com</u> <92>ok</>"},
        {"error", " x", " x"},
        {"", " ./.. / ", " ./.. / "},
        {"", "", ""},
        // offsets are UTF-16: text beyond the BMP before a match
        {"\U0001F600 ", "\U0001F600 failed", "\U0001F600 <91>failed</>"},
    };
    for (const Case& c : cases) {
        const QString result = HighlightRules::apply(QString::fromUtf8(c.text), QString::fromUtf8(c.context));
        EXPECT_EQ(tags(result), QString::fromUtf8(c.expected)) << c.context << "|" << c.text;
    }
}

TEST(HighlightRules, TableIsBuiltOnceInPriorityOrder)
{
    const auto& rules = HighlightRules::rules();
    ASSERT_EQ(rules.size(), 15u);
    EXPECT_EQ(&rules, &HighlightRules::rules());
    EXPECT_EQ(rules[0].style, HighlightRules::Style::underline());
    EXPECT_EQ(rules[13].group, 1);
    EXPECT_EQ(rules[14].style, HighlightRules::Style::color(36));
    ASSERT_TRUE(rules[1].skip);
    EXPECT_TRUE(rules[1].skip(u"0.0.0.0"));
}

// The decoration written out the plain way: every rule's expression over the whole
// text, no shortcuts. apply() skips searches that cannot find anything; this keeps
// it honest on text built from the rules' own words in all letter cases.
QString reference(const QString& text, const QString& context)
{
    const QString searched = context + text;
    struct M {
        qsizetype start, end;
        HighlightRules::Style style;
    };
    std::vector<M> accepted;
    for (const auto& rule : HighlightRules::rules()) {
        for (const RegexMatch& match : rule.regex->allMatches(searched)) {
            const qsizetype start = match.groupStart(rule.group);
            const qsizetype end = match.groupEnd(rule.group);
            if (!match.hasGroup(rule.group) || end <= start)
                continue;
            if (rule.skip && rule.skip(QStringView(searched).mid(start, end - start)))
                continue;
            if (std::any_of(accepted.begin(), accepted.end(),
                            [&](const M& m) { return start < m.end && m.start < end; }))
                continue;
            accepted.push_back({start, end, rule.style});
        }
    }
    std::vector<M> shown;
    for (const M& m : accepted) {
        if (std::max(m.start, context.size()) < m.end)
            shown.push_back({std::max(m.start, context.size()), m.end, m.style});
    }
    std::sort(shown.begin(), shown.end(), [](const M& a, const M& b) { return a.start < b.start; });
    QString out;
    qsizetype cursor = context.size();
    for (const M& m : shown) {
        out += searched.mid(cursor, m.start - cursor);
        const bool underline = m.style == HighlightRules::Style::underline();
        out += underline ? QStringLiteral("\x1b[4m") : QStringLiteral("\x1b[%1m").arg(m.style.code);
        out += searched.mid(m.start, m.end - m.start);
        out += underline ? QStringLiteral("\x1b[24m") : QStringLiteral("\x1b[39m");
        cursor = m.end;
    }
    return out + searched.mid(cursor);
}

TEST(HighlightRules, SameResultAsSearchingWithEveryRule)
{
    const char* const words[] = {
        "error",
        "Errors",
        "FAILED",
        "can't",
        "corrupted",
        "aborted",
        "warnings",
        "Retrying",
        "skipping",
        "OK",
        "ok:",
        "done",
        "active",
        "inactive",
        "active (running)",
        "Connection",
        "closed",
        "reset",
        "refused",
        "timed",
        "out",
        "session",
        "opened",
        "last",
        "login:",
        "not",
        "found",
        "http://",
        "ftp://",
        "x.org/a",
        "10.0.0.1",
        "0.0.0.0",
        "::1",
        "[::1]",
        "fe80::",
        "00:1a:2b:3c:4d:5e",
        "[42]",
        "-v",
        "--all",
        "-",
        "a-b",
        "\u212ailled",
        "\u017fuccess",
        "\u00e9rror",
        "\U0001F600",
        "1.2.3.4.5",
        "256.1.1.1",
        "\u0663.\u0663.\u0663.\u0663",
        "aa-bb-cc-dd-ee-ff",
        "[\u0663]",
        "\u00a0-x",
        " ",
        "  ",
        ".",
        ":",
        "(",
        ")",
        "\t",
    };
    constexpr size_t count = sizeof words / sizeof words[0];
    std::mt19937 random(4105);
    for (int round = 0; round < 3000; ++round) {
        QString context, text;
        const int contextWords = int(random() % 3);
        for (int i = 0; i < contextWords; ++i)
            context += QString::fromUtf8(words[random() % count]) + (random() % 2 ? QStringLiteral(" ") : QString());
        const int textWords = 1 + int(random() % 8);
        for (int i = 0; i < textWords; ++i)
            text += QString::fromUtf8(words[random() % count]) + (random() % 3 ? QStringLiteral(" ") : QString());
        ASSERT_EQ(HighlightRules::apply(text, context), reference(text, context))
            << context.toStdString() << "|" << text.toStdString();
    }
}

// The matching works the expressions out by hand where the text is plain ASCII and
// asks ICU elsewhere; both must agree with the plain search everywhere. These texts
// are built from the fragments where they could part ways: digits and hex digits with
// dots, colons and brackets around them, hyphens after blanks, URL endings, letter
// case, and characters beyond ASCII right beside all of them (digits of other
// scripts, one beyond the BMP, a combining mark, a joiner, non-breaking space, line
// separators, letters that fold onto ASCII ones).
TEST(HighlightRules, SameResultAsSearchingWithEveryRuleOnNearMisses)
{
    const char16_t* const fragments[] = {
        u"0",
        u"1",
        u"2",
        u"5",
        u"9",
        u"25",
        u"255",
        u"256",
        u"199",
        u"a",
        u"f",
        u"F",
        u"g",
        u"_",
        u":",
        u"::",
        u".",
        u"-",
        u"--",
        u"[",
        u"]",
        u"%",
        u" ",
        u"\t",
        u"/",
        u"http://",
        u"https://",
        u"ftp://",
        u"ssh://",
        u"sftp://",
        u"httpx://",
        u")",
        u",",
        u"?",
        u"'",
        u"=",
        u"@",
        u"+",
        u"x",
        u"\u00e9",
        u"\u0663",
        u"\U0001D7D8",
        u"\u00a0",
        u"\u0301",
        u"\u200d",
        u"\u2028",
        u"\u0085",
        u"\n",
        u"\r",
        u"\x0b",
        u"ok",
        u"OK:",
        u"warns",
        u"WARNINGS",
        u"successfully",
        u"Successful:",
        u"completed",
        u"abort",
        u"corrupt",
        u"retrying",
        u"skipp",
        u"last login",
        u"LAST LOGIN:",
        u"connection timed out",
        u"no such file or directory",
        u"active (exited)",
        u"active (waiting",
        u"okay",
        u"error_",
        u"\u0130",
        u"\u0131",
        u"\u00df",
        u"\ufb06opped",
        u"\u017fession opened",
        u"\u212a",
        u"1.2.3.4",
        u"00:11:22:33:44:55",
        u"fe80::",
        u"1:2:3:4:5:6:7::",
        u"12345::",
        u"[1]",
        u"[::]",
        u"pa\u00dfed",
        u"\u212ailled",
        u"SUCCE\u1e9e",
    };
    constexpr size_t count = sizeof fragments / sizeof fragments[0];
    std::mt19937 random(4106);
    for (int round = 0; round < 20000; ++round) {
        QString context, text;
        const int contextFragments = int(random() % 3);
        for (int i = 0; i < contextFragments; ++i)
            context += QString::fromUtf16(fragments[random() % count]);
        const int textFragments = 1 + int(random() % 16);
        for (int i = 0; i < textFragments; ++i)
            text += QString::fromUtf16(fragments[random() % count]);
        const QString result = HighlightRules::apply(text, context);
        // Text without a letter, a number, "[" or "-" is returned as it is, even where
        // a match from the context would reach into it.
        const QList<uint> characters = text.toUcs4();
        const bool searched = std::any_of(characters.begin(), characters.end(), [](uint c) {
            return QChar::isLetterOrNumber(char32_t(c)) || c == u'[' || c == u'-';
        });
        const QString expected = searched ? reference(text, context) : text;
        ASSERT_TRUE(result == expected) << context.toStdString() << "|" << text.toStdString() << "\n  got "
                                        << tags(result).toStdString() << "\n want " << tags(expected).toStdString();
    }
}

// Plain ASCII near misses of every rule, a TAB beside options and the ends of URLs
// and addresses among them.
const char* const kASCIIFragments[] = {
    "0",
    "1",
    "25",
    "255",
    "256",
    "a",
    "f",
    "F",
    "g",
    "_",
    ":",
    "::",
    ".",
    "-",
    "--",
    "[",
    "]",
    "%",
    " ",
    "\t",
    "/",
    "http://",
    "https://",
    "ssh://",
    "ftp://x.org/a.",
    "httpx://",
    ")",
    ",",
    "?",
    "=",
    "@",
    "+",
    "'",
    "ok",
    "OK:",
    "warns",
    "WARNINGS",
    "successfully",
    "Successful:",
    "abort",
    "corrupt",
    "retrying",
    "skipp",
    "last login",
    "LAST LOGIN:",
    "connection timed out",
    "Connection reset",
    "session opened",
    "no such file or directory",
    "active (exited)",
    "active (waiting",
    "okay",
    "error_",
    "0.0.0.0",
    "10.0.0.1",
    "256.1.1.1",
    "1.2.3.25",
    "199.",
    "1.2.3.4.5",
    "00:11:22:33:44:55",
    "aa-bb-cc-dd-ee-ff",
    "fe80::",
    "1:2:3:4:5:6:7::",
    "12345::",
    "[1]",
    "[42]",
    "[::1]",
    "[a:b]",
    "-x",
    "-\t",
    "\t-",
    "--all",
    "a-b",
    "v1.2",
    "x86_64",
    "2",
    "sftp://",
    "x",
    "1.2.3.4",
    "00-11-22-33-44-5",
    "[::]",
    "2026-12-12 10:00:00",
};

// A line of those: up to two of them as the line so far, then one to twelve as new text.
void randomASCIILine(std::mt19937& random, QByteArray& context, QByteArray& text)
{
    constexpr size_t count = sizeof kASCIIFragments / sizeof kASCIIFragments[0];
    const int contextFragments = int(random() % 3);
    for (int i = 0; i < contextFragments; ++i)
        context += kASCIIFragments[random() % count];
    const int textFragments = 1 + int(random() % 12);
    for (int i = 0; i < textFragments; ++i)
        text += kASCIIFragments[random() % count];
}

// The look at the bytes before anything is decoded may let text through to the rules
// that has no match, never the reverse: on ASCII near misses of every rule, wherever
// the rules decorate something, the bytes of the line were taken as possible matches.
TEST(HighlightRules, TheByteScanMissesNoMatch)
{
    std::mt19937 random(26);
    int scannedAsPlain = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray context, text;
        randomASCIILine(random, context, text);
        const QByteArray line = context + text;
        const bool may = HighlightDetail::mayHaveCandidatesASCII(line.constData(), line.size());
        scannedAsPlain += may ? 0 : 1;
        if (!may) {
            const QString t = QString::fromLatin1(text);
            ASSERT_EQ(HighlightRules::apply(t, QString::fromLatin1(context)), t)
                << context.constData() << "|" << text.constData();
        }
    }
    EXPECT_GT(scannedAsPlain, 1000) << "the scan lets plain text by";

    // Log lines without anything to colour are told at once, whatever their length.
    QByteArray log;
    for (int i = 0; i < 40; ++i)
        log += "2026-12-12 10:00:00 INFO worker 12 processed request /api/v1/items?id=12 in 12 ms status=200 ";
    EXPECT_FALSE(HighlightDetail::mayHaveCandidatesASCII(log.constData(), log.size()));
    for (const char* word : {"ERROR", "denied", "--verbose", "http://x", "10.0.0.1", "[42]", "fe80::1"}) {
        const QByteArray withWord = log + " " + word + " " + log;
        EXPECT_TRUE(HighlightDetail::mayHaveCandidatesASCII(withWord.constData(), withWord.size())) << word;
    }
}

// The text decorated by the search on the bytes of the line, context and text in
// one buffer; false when the bytes could not tell.
bool searchOnBytes(const QByteArray& context, const QByteArray& text, QString& result)
{
    static HighlightDetail::Candidates candidates;
    std::vector<HighlightRules::Decoration> found;
    const QByteArray line = context + text;
    HighlightDetail::findCandidatesASCII(line.constData(), line.size(), candidates);
    if (!HighlightRules::decorationsASCII(line.constData(), line.size(), context.size(), candidates, found))
        return false;
    result.clear();
    qsizetype cursor = 0;
    for (const HighlightRules::Decoration& d : found) {
        const bool underline = d.style == HighlightRules::Style::underline();
        result += QString::fromLatin1(text.mid(cursor, d.start - cursor));
        result += underline ? QStringLiteral("\x1b[4m") : QStringLiteral("\x1b[%1m").arg(d.style.code);
        result += QString::fromLatin1(text.mid(d.start, d.end - d.start));
        result += underline ? QStringLiteral("\x1b[24m") : QStringLiteral("\x1b[39m");
        cursor = d.end;
    }
    result += QString::fromLatin1(text.mid(cursor));
    return true;
}

// A line of plain ASCII is searched on its bytes, context and text in one buffer:
// the same decorations as the plain search on the same near misses.
TEST(HighlightRules, SearchOnBytesGivesTheSameDecorations)
{
    std::mt19937 random(27);
    int decorated = 0;
    for (int round = 0; round < 20000; ++round) {
        QByteArray context, text;
        randomASCIILine(random, context, text);
        QString result;
        ASSERT_TRUE(searchOnBytes(context, text, result));
        const bool searched = std::any_of(text.begin(), text.end(), [](char c) {
            return AsciiClass::has(char16_t(c), AsciiClass::letter | AsciiClass::digit) || c == '[' || c == '-';
        });
        const QString t = QString::fromLatin1(text);
        const QString expected = searched ? reference(t, QString::fromLatin1(context)) : t;
        ASSERT_TRUE(result == expected) << context.constData() << "|" << text.constData() << "\n  got "
                                        << tags(result).toStdString() << "\n want " << tags(expected).toStdString();
        decorated += result == t ? 0 : 1;
    }
    EXPECT_GT(decorated, 5000);
}

// The scan passes over a word by its first three letters and its length, and over
// digits and colons by the bytes near them: every form the rules give their words
// and the shortest addresses and URLs, and near misses of those, decorate on the
// bytes as the plain search decorates them, at every place in the scan's blocks.
TEST(HighlightCandidates, ScanKeepsEveryFormOfTheRulesWords)
{
    const QList<QByteArray> forms = QByteArray(
                                        "error|errors|abort|aborte|aborted|corrupt|corrupted|warn|warns|warning|"
                                        "warnings|retry|retrying|skipped|skipping|success|successful|successfully|"
                                        "succeeded|complete|completed|can't|cannot|no such file or directory|"
                                        "not found|timed out|timeout|authentication failure|unauthorized|"
                                        "disconnected|ok|last login:|Session Opened|connection reset|"
                                        "active (running)|1.2.3.4|192.168.100.1|ssh://h|a::1")
                                        .split('|');
    // Endings and beginnings that make near misses of them.
    const char* const around[][2] = {{"", ""}, {"", "x"}, {"", "s"}, {"", "ed"}, {"x", ""}, {"", ".5"}, {"", "1"}};
    int decorated = 0;
    for (const QByteArray& form : forms) {
        for (const auto& [head, tail] : around) {
            const QByteArray word = head + form + tail;
            for (qsizetype at = 40; at <= 72; ++at) {
                const QByteArray text = QByteArray(at - 1, 'z') + ' ' + word + ' ';
                QString result;
                ASSERT_TRUE(searchOnBytes({}, text, result));
                const QString expected = reference(QString::fromLatin1(text), {});
                ASSERT_TRUE(result == expected) << text.constData() << "\n  got " << tags(result).toStdString()
                                                << "\n want " << tags(expected).toStdString();
                decorated += result == QString::fromLatin1(text) ? 0 : 1;
            }
        }
    }
    EXPECT_GT(decorated, 1000);

    // Each word of the rules in either letter case, letter by letter, is listed for
    // its rule at every offset of a block, with more text after it or at the text's
    // end, in a short text and a long one, whichever width reads the blocks.
    const auto letterCases = [](std::string_view word) {
        QByteArray lower(word.data(), qsizetype(word.size()));
        QByteArray upper = lower.toUpper(), mixed = lower, otherMixed = lower;
        for (qsizetype k = 0; k < lower.size(); ++k)
            (k % 2 ? mixed : otherMixed)[k] = upper[k];
        return QList<QByteArray>{lower, upper, mixed, otherMixed};
    };
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "32 bytes at a time" : "16 bytes at a time");
        HighlightDetail::useWideByteScan(wide);
        HighlightDetail::Candidates candidates;
        for (size_t rule = 0; rule < HighlightDetail::kRuleCount; ++rule) {
            for (const std::string_view word : HighlightDetail::ruleWords(rule)) {
                for (const QByteArray& form : letterCases(word)) {
                    for (const QByteArray& tail : {QByteArray(), QByteArray(" "), " " + QByteArray(80, 'z')}) {
                        for (qsizetype at = 0; at < 128; ++at) {
                            QByteArray text = QByteArray(at, 'z') + form + tail;
                            if (at > 0)
                                text[at - 1] = ' ';
                            HighlightDetail::findCandidatesASCII(text.constData(), text.size(), candidates);
                            const std::vector<qsizetype>& starts = candidates.starts[rule];
                            ASSERT_TRUE(std::find(starts.begin(), starts.end(), at) != starts.end())
                                << text.constData() << " at " << at;
                        }
                    }
                }
            }
        }
    }
}

// Whether the scan may find anything in `text`, read from a buffer that ends where the
// text ends (no terminating zero after it), so that a read past the end shows.
bool mayHaveCandidatesExactly(const QByteArray& text)
{
    const auto bytes = std::make_unique<char[]>(size_t(text.size()));
    std::memcpy(bytes.get(), text.constData(), size_t(text.size()));
    return HighlightDetail::mayHaveCandidatesASCII(bytes.get(), text.size());
}

void seeEveryOffsetOfEveryLength()
{
    for (const char* word : {"error", "[7]", "-x", "a::1", "ok", "00:1a:2b:3c:4d:5e", "10.0.0.1", "1234::1"}) {
        const qsizetype wordLength = qsizetype(std::strlen(word));
        for (qsizetype length = wordLength; length <= 140; ++length) {
            QByteArray line(length, 'z');
            EXPECT_FALSE(mayHaveCandidatesExactly(line)) << length;
            for (qsizetype at = 0; at + wordLength <= length; ++at) {
                QByteArray withWord = line;
                if (at > 0)
                    withWord[at - 1] = ' ';
                withWord.replace(at, wordLength, word);
                if (at + wordLength < length)
                    withWord[at + wordLength] = ' ';
                ASSERT_TRUE(mayHaveCandidatesExactly(withWord)) << word << " at " << at << " of " << length;
            }
        }
    }
}

// The scan reads 64-byte blocks, the last few bytes in one piece, and passes over
// positions by the bytes after them: a word is seen at every offset of a line of every
// length, the last bytes and the ends of blocks included, whether the processor's
// wider registers read the blocks or not.
TEST(HighlightCandidates, ScanSeesEveryOffsetOfEveryLength)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "32 bytes at a time" : "16 bytes at a time");
        HighlightDetail::useWideByteScan(wide);
        seeEveryOffsetOfEveryLength();
    }
}

}  // namespace
