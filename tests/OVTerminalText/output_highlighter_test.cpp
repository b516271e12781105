#include "OVTerminal/Text/OutputHighlighter.h"

#include "OVTerminal/Text/HighlightRules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <random>

namespace {

// The sequences the highlighter inserts.
const QRegularExpression kInserted(QStringLiteral("\x1b\\[(?:4|24|39|36|9[1-6])m"));

QByteArray stripInserted(const QByteArray& bytes)
{
    // Latin-1 keeps every byte as one code unit, so positions and bytes survive.
    QString text = QString::fromLatin1(bytes);
    text.remove(kInserted);
    return text.toLatin1();
}

QString tags(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\x1b[4m"), QStringLiteral("<u>"));
    text.replace(QStringLiteral("\x1b[24m"), QStringLiteral("</u>"));
    text.replace(QStringLiteral("\x1b[39m"), QStringLiteral("</>"));
    static const QRegularExpression color(QStringLiteral("\x1b\\[(9[1-6]|36)m"));
    text.replace(color, QStringLiteral("<\\1>"));
    return text;
}

// Feeds the chunks as separate chunks and returns everything, the flush included.
QByteArray run(OutputHighlighter& h, std::initializer_list<QByteArray> chunks)
{
    QByteArray out;
    for (const QByteArray& chunk : chunks)
        out += h.process(chunk);
    return out + h.flush();
}

// Fragments of realistic terminal output, none of which is a sequence the highlighter
// itself inserts, so inserted ones can be told apart.
const char* const kFragments[] = {
    "error ",
    "ok",
    " done\r\n",
    "10.0.0.1 ",
    "https://example.com/x ",
    "--verbose ",
    "[42]",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xf0\x9f\x98\x80",
    "\xc3",
    "\xa9",
    "\x80",
    "\xff",
    "\x1b[31m",
    "\x1b[0m",
    "\x1b[1m",
    "\x1b[m",
    "\x1b[?1049h",
    "\x1b[?1049l",
    "\x1b]0;error title\x07",
    "\x1b]8;;http://x\x1b\\",
    "\x1b[2J",
    "\x1b[K",
    "\x1b"
    "c",
    "\x1b(B",
    "\x1b[38;5;1m",
    "\x1b[48;2;1;2;3m",
    "\x1b[7m",
    "\x1b[27m",
    "\b",
    "\t",
    "\n",
    "\r",
    "word",
    " ",
    "connection refused",
    "failed",
    "\x07",
    "\x1bP1$r\x1b\\",
    "\x1b[",
    "\x1b]",
};

QByteArray randomStream(std::mt19937& random, int fragments)
{
    QByteArray stream;
    constexpr size_t count = sizeof kFragments / sizeof kFragments[0];
    for (int i = 0; i < fragments; ++i) {
        if (random() % 10 == 0)
            stream.append(char(random() % 256));
        else
            stream.append(kFragments[random() % count]);
    }
    return stream;
}

std::vector<QByteArray> randomChunks(std::mt19937& random, const QByteArray& stream)
{
    std::vector<QByteArray> chunks;
    qsizetype at = 0;
    while (at < stream.size()) {
        const qsizetype sizes[] = {1, 3, 17, 255, 256, 700, 4096};
        const qsizetype size = std::min(sizes[random() % 7], stream.size() - at);
        chunks.push_back(stream.mid(at, size));
        at += size;
    }
    return chunks;
}

// Where a byte of the stream sits for a plain escape-syntax scanner: true where an
// insertion is allowed (between whole characters of plain text).
std::vector<bool> insertionAllowed(const QByteArray& stream)
{
    enum { ground, escape, csi, string, stringEscape } state = ground;
    std::vector<bool> allowed(size_t(stream.size()) + 1, false);
    for (qsizetype i = 0; i <= stream.size(); ++i) {
        const bool atEnd = i == stream.size();
        const auto b = atEnd ? 0 : static_cast<unsigned char>(stream[i]);
        allowed[size_t(i)] = state == ground && (atEnd || (b & 0xc0) != 0x80);
        if (atEnd)
            break;
        switch (state) {
        case ground:
            if (b == 0x1b)
                state = escape;
            break;
        case escape:
            if (b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_')
                state = string;
            else if (b == '[')
                state = csi;
            else if (b < 0x20 || b > 0x2f)
                state = ground;
            break;
        case csi:
            if (b >= 0x40 && b <= 0x7e)
                state = ground;
            break;
        case string:
            state = b == 0x07 ? ground : b == 0x1b ? stringEscape : string;
            break;
        case stringEscape:
            state = b == '\\' ? ground : string;
            break;
        }
    }
    return allowed;
}

TEST(OutputHighlighter, TransparentWhenOffAndOnlyInsertsBetweenCharactersWhenOn)
{
    std::mt19937 random(4104);
    int decoratedStreams = 0;
    for (int round = 0; round < 400; ++round) {
        const QByteArray stream = randomStream(random, 1 + int(random() % 300));
        const std::vector<QByteArray> chunks = randomChunks(random, stream);

        OutputHighlighter off;
        off.setEnabled(false);
        QByteArray plain;
        for (const QByteArray& chunk : chunks)
            plain += off.process(chunk);
        plain += off.flush();
        ASSERT_EQ(plain, stream) << "round " << round;
        EXPECT_FALSE(off.hasPendingOutput());

        OutputHighlighter on;
        QByteArray decorated;
        for (const QByteArray& chunk : chunks)
            decorated += on.process(chunk);
        decorated += on.flush();
        ASSERT_EQ(stripInserted(decorated), stream) << "round " << round;
        if (decorated != stream)
            ++decoratedStreams;

        // Every inserted sequence sits in plain text, between whole characters.
        const std::vector<bool> allowed = insertionAllowed(stream);
        const QString latin = QString::fromLatin1(decorated);
        qsizetype removed = 0;
        for (auto it = kInserted.globalMatch(latin); it.hasNext();) {
            const auto match = it.next();
            const qsizetype streamPosition = match.capturedStart() - removed;
            ASSERT_TRUE(allowed[size_t(streamPosition)]) << "round " << round << " at " << streamPosition;
            removed += match.capturedLength();
        }
    }
    EXPECT_GT(decoratedStreams, 100);  // the check above saw real decorations
}

TEST(OutputHighlighter, ResultsAreTheSameWhetherKeptOrLetGo)
{
    // Results share memory the next call may reuse: one kept by the caller must stay
    // as it was, and one let go must not leak into the next.
    const std::vector<QByteArray> chunks = {
        "error: disk /dev/sda1 failed\r\n",
        QByteArray(5000, 'x') + " 10.0.0.1 ok\r\n",
        "short\r\n",
        QByteArray(3000, ' ') + "warning https://example.com/a\r\n" + QByteArray(20000, 'y') + "\r\n",
        "\x1b[31mred\x1b[0m failed\r\n",
    };
    OutputHighlighter kept, letGo;
    std::vector<QByteArray> keptResults, copies;
    for (const QByteArray& chunk : chunks) {
        keptResults.push_back(kept.process(chunk));
        const QByteArray result = letGo.process(chunk);
        copies.emplace_back(result.constData(), result.size());
    }
    keptResults.push_back(kept.flush());
    const QByteArray last = letGo.flush();
    copies.emplace_back(last.constData(), last.size());
    EXPECT_EQ(keptResults, copies);
    EXPECT_TRUE(tags(keptResults[0]).startsWith(QStringLiteral("<91>error</>")));  // decorations were made
}

TEST(OutputHighlighter, HoldsSplitWordsAndCharacters)
{
    OutputHighlighter h;
    // A small chunk goes out whole, except an unfinished character at its end.
    EXPECT_EQ(h.process("caf\xc3"), QByteArray("caf"));
    EXPECT_TRUE(h.hasPendingOutput());
    EXPECT_EQ(h.process("\xa9 ok"), QByteArray("\xc3\xa9 \x1b[92mok\x1b[39m"));
    EXPECT_FALSE(h.hasPendingOutput());

    // A big chunk ending mid-word holds the word until its end arrives.
    const QByteArray big = QByteArray(300, 'a') + " fai";
    EXPECT_EQ(h.process(big), QByteArray(300, 'a') + ' ');
    EXPECT_TRUE(h.hasPendingOutput());
    EXPECT_EQ(tags(h.process("led\n")), QStringLiteral("<91>failed</>\n"));

    // Without a blank, all of it waits; an empty chunk then lets it out.
    EXPECT_EQ(h.process(QByteArray(400, 'b')), QByteArray());
    EXPECT_EQ(h.process(QByteArray()), QByteArray(400, 'b'));

    // More than 512 held bytes go out whole, blanks or not.
    EXPECT_EQ(h.process(QByteArray(600, 'c')), QByteArray(600, 'c'));
    EXPECT_EQ(h.process(QByteArray(300, 'd') + "\xe2\x82"), QByteArray());  // still below 512
    EXPECT_EQ(h.process(QByteArray(300, 'e')).size(), 602);

    // A flush lets out an unfinished character undecorated and forgets the line.
    h.process("\r");
    EXPECT_EQ(h.process("error \xe2\x82"), QByteArray("\x1b[91merror\x1b[39m "));
    EXPECT_EQ(h.lineContext(), QStringLiteral("error "));
    EXPECT_EQ(h.flush(), QByteArray("\xe2\x82"));
    EXPECT_TRUE(h.lineContext().isEmpty());
    EXPECT_EQ(h.flush(), QByteArray());
}

TEST(OutputHighlighter, CompleteUTF8Prefix)
{
    const std::pair<QByteArray, qsizetype> cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xc3", 1},
        {"a\xc3\xa9", 3},
        {"\xe2\x82", 0},
        {"\xe2\x82\xac", 3},
        {"x\xf0\x9f\x98", 1},
        {"\xf0\x9f\x98\x80", 4},
        {"\x80\x80\x80\x80", 4},
        {"\xff", 1},
        {"a\x80", 2},
    };
    for (const auto& [bytes, length] : cases)
        EXPECT_EQ(OutputHighlighter::completeUTF8Prefix(bytes), length) << bytes.toHex().toStdString();
}

TEST(OutputHighlighter, ProgramColoursStopDecoration)
{
    struct Case {
        QByteArray input;
        const char* expected;
    };
    const Case cases[] = {
        {"\x1b[31merror\x1b[39m error", "\x1b[31merror</> <91>error</>"},
        {"\x1b[31merror\x1b[0m error", "\x1b[31merror\x1b[0m <91>error</>"},
        {"\x1b[41merror\x1b[m error", "\x1b[41merror\x1b[m <91>error</>"},
        {"\x1b[1merror", "\x1b[1m<91>error</>"},  // bold is not a colour
        {"\x1b[7merror\x1b[27m error", "\x1b[7merror\x1b[27m <91>error</>"},
        {"\x1b[38;5;39merror", "\x1b[38;5;39merror"},  // 39 is the palette index
        {"\x1b[38;2;0;0;39merror", "\x1b[38;2;0;0;39merror"},
        {"\x1b[48;2;1;2;49merror", "\x1b[48;2;1;2;49merror"},
        {"\x1b[38:5:0;39merror", "\x1b[38:5:0;39m<91>error</>"},  // colon form: nothing skipped
        {"\x1b[38;5;0merror", "\x1b[38;5;0merror"},
        {"\x1b[?1049herror\x1b[?1049l error", "\x1b[?1049herror\x1b[?1049l <91>error</>"},
        {"\x1b[?1049;25herror", "\x1b[?1049;25herror"},
        {"\x1b[?47h\x1b"
         "cerror",
         "\x1b[?47h\x1b"
         "c<91>error</>"},  // full reset
        {"\x1b]0;error\x07"
         "error",
         "\x1b]0;error\x07<91>error</>"},
        {"\x1b]0;error\x1b\\ok", "\x1b]0;error\x1b\\<92>ok</>"},
        {"\xc2\x9b"
         "31m error",
         "\xc2\x9b"
         "31m <91>error</>"},  // C1 characters are text
        {"\x9b"
         "31m error",
         "\x9b"
         "31m error"},  // invalid UTF-8 passes raw
    };
    for (const Case& c : cases) {
        OutputHighlighter h;
        EXPECT_EQ(tags(run(h, {c.input})), QString::fromUtf8(c.expected)) << c.input.toStdString();
    }

    // Only the first 64 parameter bytes count, also when the sequence arrives split
    // between reads: here they end in "3", so the 31 that follows is never read.
    const QByteArray longSequence = "\x1b[" + QByteArray(62, '0') + ";31m";
    OutputHighlighter h;
    EXPECT_EQ(tags(run(h, {longSequence.left(20), longSequence.mid(20) + "error"})),
              QString::fromLatin1(longSequence) + QStringLiteral("<91>error</>"));
}

TEST(OutputHighlighter, LineContext)
{
    OutputHighlighter h;
    // A phrase split between two reads is matched across the seam.
    EXPECT_EQ(h.process("connection ref"), QByteArray("connection ref"));
    EXPECT_EQ(tags(h.process("used")), QStringLiteral("<91>used</>"));
    EXPECT_EQ(h.lineContext(), QStringLiteral("connection refused"));

    h.process("\x1b[K");
    EXPECT_EQ(h.lineContext(), QStringLiteral("connection refused"));
    h.process("\b\b");
    EXPECT_EQ(h.lineContext(), QStringLiteral("connection refus"));
    h.process("\x1b[3D");
    EXPECT_TRUE(h.lineContext().isEmpty());
    h.process("ab\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\b");  // a flag is one character
    EXPECT_EQ(h.lineContext(), QStringLiteral("ab"));
    h.process("x\ny");
    EXPECT_EQ(h.lineContext(), QStringLiteral("y"));
    h.process("\x1b]2;title\x07");
    EXPECT_EQ(h.lineContext(), QStringLiteral("y"));

    // At most the last 200 characters are kept.
    h.process("\r");
    for (int i = 0; i < 30; ++i)
        h.process(QByteArray("\xc3\xa9") + QByteArray(9, 'z'));
    EXPECT_EQ(h.lineContext().size(), 200);
    EXPECT_TRUE(h.lineContext().endsWith(QString(9, u'z')));

    // A long run keeps exactly its last 200 characters, however many code units
    // they take (combining marks, flags, characters beyond the BMP).
    QByteArray longRun("\r");
    for (int i = 0; i < 150; ++i)
        longRun += QByteArray("e\xcc\x81\xcc\xa3 \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x98\x80x");
    h.process(longRun);
    const QString whole = QString::fromUtf8(longRun.mid(1));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
    finder.toEnd();
    for (int i = 0; i < 200; ++i)
        finder.toPreviousBoundary();
    EXPECT_EQ(h.lineContext(), whole.mid(finder.position()));

    // Switched off, nothing is decorated but the state goes on.
    h.setEnabled(false);
    EXPECT_EQ(h.process("\r\x1b[?1049herror"), QByteArray("\r\x1b[?1049herror"));
    h.setEnabled(true);
    EXPECT_EQ(h.process(" error"), QByteArray(" error"));  // still on the alternate screen
    EXPECT_TRUE(h.isAlternateScreen());
}

// Lines of plain text come out exactly as the rules decorate them, characters beyond
// ASCII included (the sequences are placed by UTF-16 positions into UTF-8 bytes).
TEST(OutputHighlighter, DecoratesPlainLinesAsTheRulesDo)
{
    const char* const words[] = {
        "error",
        "ok",
        "done:",
        "10.0.0.1",
        "[42]",
        "--verbose",
        "-v",
        "https://example.com/a.",
        "fe80::1",
        "connection refused",
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "caf\xc3\xa9",
        "\xd9\xa3",
        "na\xc3\xafve",
        "warning",
        "a-b",
        "(",
        ")",
        ".",
        " ",
        " ",
        "\t",
    };
    constexpr size_t count = sizeof words / sizeof words[0];
    std::mt19937 random(4107);
    OutputHighlighter h;
    for (int round = 0; round < 2000; ++round) {
        QByteArray line;
        const int length = 1 + int(random() % 20);
        for (int i = 0; i < length; ++i)
            line += words[random() % count];
        line.truncate(250);
        line.truncate(OutputHighlighter::completeUTF8Prefix(line));
        const QByteArray expected = HighlightRules::apply(QString::fromUtf8(line), QString()).toUtf8() + "\r\n";
        ASSERT_EQ(h.process(line + "\r\n"), expected) << line.toStdString();
    }
}

}  // namespace
