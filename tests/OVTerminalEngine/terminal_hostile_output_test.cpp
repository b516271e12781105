// Output a program may send on purpose or by accident: oversized sequences, floods,
// strings cut anywhere, and resizes in between.
#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/Engine/VTParser.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

#include <random>

namespace {

struct Client : TerminalEmulatorClient {
    QByteArray output;
    QStringList titles;
    QList<bool> altScreens;
    void emulatorOutput(const char* b, size_t n) override { output.append(b, qsizetype(n)); }
    void emulatorTitleChanged(const QString& t) override { titles << t; }
    void emulatorAlternateScreenChanged(bool on) override { altScreens << on; }
};

struct Term {
    Client client;
    TerminalEmulator emu;
    Term(int rows, int cols) : emu(rows, cols, &client) {}
    void write(const QByteArray& s) { emu.write(s); }
    QStringList screen() const
    {
        QStringList rows;
        for (int r = 0; r < emu.rows(); ++r)
            rows << emu.screenText(r);
        return rows;
    }
};

QByteArray manyParameters(int count)
{
    QByteArray s = "\x1b[";
    for (int i = 0; i < count; ++i)
        s += i ? ";1" : "1";
    return s + "mX";
}

TEST(TerminalEmulatorHostile, OversizedSequencesNeitherCrashNorLoseTheText)
{
    // Counts, lengths and numbers past every bound the parser keeps.
    struct Case {
        const char* name;
        QByteArray in;
        QString row0;
    } cases[] = {
        {"17 parameters", manyParameters(17), QStringLiteral("X")},
        {"4000 parameters", manyParameters(4000), QStringLiteral("X")},
        {"long digit runs", "\x1b[" + QByteArray(400, '9') + ";" + QByteArray(400, '7') + "Hy\x1b[1;1Hx",
         QStringLiteral("x")},
        {"huge counts", "\x1b[2147483647@\x1b[2147483647b\x1b[99999999999999999999Lz", QStringLiteral("z")},
        {"repeat with nothing to repeat", "\x1b[5@\x1b[3bq", QStringLiteral("q")},
        {"long title", "\x1b]2;" + QByteArray(3 * 1024 * 1024, 't') + "\x07ok", QStringLiteral("ok")},
        {"long DCS", "\x1bP$q" + QByteArray(3 * 1024 * 1024, 'q') + "\x1b\\ok", QStringLiteral("ok")},
        {"1000 sub-parameters", "\x1b[" + QByteArray(1000, ':') + "mX", QStringLiteral("X")},
        {"more intermediates than any sequence has", "\x1b[1 !\"$mX\x1b(!!0q", QStringLiteral("Xq")},
    };
    for (const Case& c : cases) {
        Term whole(5, 20);
        whole.write(c.in);
        EXPECT_EQ(whole.emu.screenText(0), c.row0) << c.name;
        Term chunked(5, 20);
        for (qsizetype at = 0; at < c.in.size(); at += 4093)
            chunked.write(c.in.mid(at, 4093));
        EXPECT_EQ(chunked.screen(), whole.screen()) << c.name;
    }
}

TEST(TerminalEmulatorHostile, AStringUpToTheLimitArrivesAndALongerOneIsDropped)
{
    // The limit counts the whole command, "2;" included.
    const qsizetype longest = qsizetype(VTParser::MaxString) - 2;
    Term fits(2, 20);
    fits.write("\x1b]2;" + QByteArray(longest, 't') + "\x07ok");
    ASSERT_EQ(fits.client.titles.size(), 1);
    EXPECT_EQ(fits.client.titles[0].size(), longest);
    Term beyond(2, 20);
    beyond.write("\x1b]2;" + QByteArray(longest + 1, 't') + "\x07ok");
    EXPECT_TRUE(beyond.client.titles.isEmpty());
    EXPECT_EQ(beyond.emu.screenText(0), QStringLiteral("ok"));
}

TEST(TerminalEmulatorHostile, AStringAbandonedByAnEscapeAndAControlEndsCleanly)
{
    // Strings cut off by an escape and a control, found by fuzzing. Each is written
    // from a buffer of exactly its own size, so AddressSanitizer sees any read beyond
    // it; the text after it must still arrive.
    const QByteArray inputs[] = {QByteArray("\x1b]\x1b\0\\", 5), QByteArray("\x1b]0;t\x1b\x01\\", 8),
                                 QByteArray("\x1bPq\x1b\x07z", 6)};
    for (const QByteArray& in : inputs) {
        Term t(5, 20);
        const std::vector<char> exact(in.begin(), in.end());
        t.emu.write(exact.data(), exact.size());
        t.write("done");
        EXPECT_TRUE(t.emu.screenText(0).contains(QStringLiteral("done"))) << in.toHex().constData();
    }
}

TEST(TerminalEmulatorHostile, AScrollingRegionBelowAShrunkScreenIsReset)
{
    // Found by fuzzing: a region that no longer fits the screen would scroll with a negative
    // size. A new height resets the region to the whole screen and keeps the cursor.
    Term t(24, 20);
    t.write("\x1b[9;20r\x1b[3;5H");
    t.emu.resize(3, 20);
    t.write("a\r\nb\r\nc\r\nd");
    EXPECT_EQ(t.screen(), (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
}

TEST(TerminalEmulatorHostile, InsertModeAfterACursorRestoredAcrossResizesStaysInsideTheRows)
{
    // Found by fuzzing: damage reported here could reach past the rows.
    Term t(8, 20);
    t.write("b\x1b[4h[2");
    t.emu.resize(21, 1);
    t.write(QByteArray("(\x01\xff\x8d\xff\x1b"
                       "7"));
    t.emu.resize(6, 33);
    t.write(QByteArray(" \x1b"
                       "87"));
    for (int i = 0; i < t.emu.lineCount(); ++i)
        EXPECT_EQ(int(t.emu.line(i).cells.size()), t.emu.columns()) << i;
}

TEST(TerminalEmulatorHostile, StringsCutBetweenWritesArriveWhole)
{
    Term t(3, 20);
    const QByteArray title(200000, 'T');
    const QByteArray seq = "\x1b]2;" + title + "\x1b\\";
    for (qsizetype at = 0; at < seq.size(); at += 1000)
        t.write(seq.mid(at, 1000));
    ASSERT_EQ(t.client.titles.size(), 1);
    EXPECT_EQ(t.client.titles[0].size(), title.size());
}

TEST(TerminalEmulatorHostile, ScreenAlignmentFillsTheScreenWithoutJoiningItsRows)
{
    Term t(3, 4);
    t.write("abcdefgh\x1b#8");
    EXPECT_EQ(t.screen(), QStringList({"EEEE", "EEEE", "EEEE"}));
    for (int r = 0; r < 3; ++r)
        EXPECT_FALSE(t.emu.screenRow(r).wrapped) << r;
    // A run of them leaves the same screen, and output after it lands as usual.
    QByteArray flood;
    for (int i = 0; i < 300000; ++i)
        flood += "\x1b#8";
    t.write(flood + "\x1b[2;2Hx");
    EXPECT_EQ(t.screen(), QStringList({"EEEE", "ExEE", "EEEE"}));
}

TEST(TerminalEmulatorHostile, EraseScrollbackForgetsTheScrollbackOnly)
{
    Term t(3, 10);
    for (int i = 0; i < 10; ++i)
        t.write(QStringLiteral("l%1\r\n").arg(i).toUtf8());
    ASSERT_GT(t.emu.scrollbackCount(), 0);
    t.write("\x1b[3J");
    EXPECT_EQ(t.emu.scrollbackCount(), 0);
    EXPECT_EQ(t.screen(), QStringList({"l8", "l9", ""}));
    // The usual `clear`: home, erase the screen, erase the scrollback.
    for (int i = 0; i < 10; ++i)
        t.write("x\r\n");
    t.write("\x1b[H\x1b[2J\x1b[3J");
    EXPECT_EQ(t.emu.scrollbackCount(), 0);
    EXPECT_EQ(t.screen(), QStringList({"", "", ""}));
}

TEST(TerminalEmulatorHostile, BehavesLikeOtherTerminals)
{
    // A combining mark after a character in the last column belongs to it, also when
    // it arrives in a later write.
    for (bool split : {false, true}) {
        Term mark(2, 5);
        if (split) {
            mark.write("abcde");
            mark.write("\xcc\x81");
        } else {
            mark.write("abcde\xcc\x81");
        }
        EXPECT_EQ(mark.emu.screenText(0), QString::fromUtf8("abcde\xcc\x81")) << split;
        mark.write("x");
        EXPECT_EQ(mark.emu.screenText(1), QStringLiteral("x")) << split;
    }

    // A zero-width character at the start of a row leaves the cursor on the screen.
    Term zero(2, 5);
    zero.write("\xc2\x80");
    EXPECT_EQ(zero.emu.cursorColumn(), 0);
    zero.write("ab");
    EXPECT_EQ(zero.emu.screenText(0), QStringLiteral("ab"));

    // Mode 47 is the alternate screen, like 1047.
    Term alt(3, 10);
    alt.write("main\x1b[?47halt");
    EXPECT_TRUE(alt.emu.isAlternateScreen());
    EXPECT_EQ(alt.emu.screenText(0), QStringLiteral("    alt"));
    alt.write("\x1b[?47l");
    EXPECT_FALSE(alt.emu.isAlternateScreen());
    EXPECT_EQ(alt.emu.screenText(0), QStringLiteral("main"));

    // DEC special graphics: y and z are less-or-equal and greater-or-equal.
    Term dec(2, 10);
    dec.write("\x1b(0yzq\x1b(Byz");
    EXPECT_EQ(dec.emu.screenText(0), QString::fromUtf8("\xe2\x89\xa4\xe2\x89\xa5\xe2\x94\x80yz"));
}

TEST(TerminalEmulatorHostile, AnswersToQueriesAreRepliesAndKeysAreNot)
{
    // Answers go their own way so the pty can bound them (see PtyProcess::writeReply).
    struct Replies : Client {
        QByteArray replies;
        void emulatorReply(const char* b, size_t n) override { replies.append(b, qsizetype(n)); }
    } client;
    TerminalEmulator emu(4, 20, &client);
    emu.write(QByteArray("\x1b[c\x1b[6n"));
    EXPECT_TRUE(client.replies.startsWith("\x1b[?")) << client.replies.toStdString();
    EXPECT_TRUE(client.replies.endsWith("\x1b[1;1R"));
    EXPECT_TRUE(client.output.isEmpty());
}

QString joined(const TerminalEmulator& emu)
{
    QString text;
    for (int i = 0; i < emu.lineCount(); ++i) {
        text += emu.lineText(i);
        if (!emu.line(i).wrapped)
            text += QLatin1Char('\n');
    }
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

TEST(TerminalEmulatorReflow, WrappedLinesFollowTheWidth)
{
    QByteArray line;
    for (int i = 0; i < 200; ++i)
        line += char('a' + i % 26);
    Term t(5, 80);
    t.write("first\r\n" + line + "\r\n$ ");
    const QString expected = QStringLiteral("first\n") + QString::fromLatin1(line) + QStringLiteral("\n$");
    ASSERT_EQ(joined(t.emu), expected);

    for (int width : {40, 120, 7, 80, 200, 13}) {
        t.emu.resize(5, width);
        EXPECT_EQ(joined(t.emu), expected) << width;
        for (int i = 0; i < t.emu.lineCount(); ++i)
            ASSERT_EQ(int(t.emu.line(i).cells.size()), width) << "line " << i << " at " << width;
        // The cursor stays after the prompt.
        EXPECT_EQ(t.emu.screenText(t.emu.cursorRow()), QStringLiteral("$")) << width;
        EXPECT_EQ(t.emu.cursorColumn(), 2) << width;
    }
    // At 40 columns the line needs 5 rows: with the prompt the screen holds only part
    // of it and the rest is in the scrollback.
    t.emu.resize(5, 40);
    EXPECT_EQ(t.emu.scrollbackCount(), 2);
    EXPECT_EQ(t.emu.lineText(0), QStringLiteral("first"));
    t.write("typed");
    EXPECT_EQ(t.emu.screenText(4), QStringLiteral("$ typed"));
}

TEST(TerminalEmulatorReflow, WideCharactersAndMarksMoveWithTheirText)
{
    Term t(4, 6);
    t.write("ab\xe7\x95\x8c"
            "cde\xcc\x81"
            "f");  // a b 界 c d é f: 8 cells
    t.emu.resize(4, 5);
    const QString text = QString::fromUtf8("ab\xe7\x95\x8c"
                                           "cde\xcc\x81"
                                           "f");
    EXPECT_EQ(joined(t.emu), text);
    t.emu.resize(4, 3);  // 界 does not fit after "ab" and moves to the next row
    EXPECT_EQ(t.emu.screenText(0), QStringLiteral("ab"));
    EXPECT_EQ(joined(t.emu), text);
    t.emu.resize(4, 20);
    EXPECT_EQ(t.emu.screenText(0), text);
}

TEST(TerminalEmulatorReflow, GrowingInBothDirectionsGivesFullWidthRows)
{
    // Rows pulled back from the scrollback once kept their old width, and output then
    // wrote past their end.
    Term t(24, 20);
    for (int i = 0; i < 100; ++i)
        t.write(QStringLiteral("%1\r\n").arg(i).toUtf8());
    t.emu.resize(40, 80);
    for (int r = 0; r < 40; ++r)
        ASSERT_EQ(int(t.emu.screenRow(r).cells.size()), 80);
    t.write("\x1b[1;1H" + QByteArray(79, 'x'));
    EXPECT_EQ(t.emu.screenText(0), QString(79, QLatin1Char('x')));
    EXPECT_EQ(t.emu.screenText(1), QStringLiteral("62"));
}

TEST(TerminalEmulatorReflow, AlternateScreenIsClearedAndTheMainScreenReflowed)
{
    Term t(4, 10);
    t.write("0123456789abcde\r\n$ \x1b[?1049h\x1b[2;2Hfull");
    t.emu.resize(4, 5);
    EXPECT_TRUE(t.emu.isAlternateScreen());
    EXPECT_EQ(t.screen(), QStringList({"", "", "", ""}));
    t.write("\x1b[?1049l");
    EXPECT_EQ(joined(t.emu), QStringLiteral("0123456789abcde\n$"));
    for (int i = 0; i < t.emu.lineCount(); ++i)
        EXPECT_EQ(int(t.emu.line(i).cells.size()), 5);
}

// Words wrapped to the width, each line ended; counts its calls.
struct WordLayout {
    int calls = 0;
    TerminalEmulator::Layout layout()
    {
        return [this](int columns) {
            ++calls;
            QByteArray out, line;
            for (const QByteArray& word : QByteArray("alpha beta gamma delta epsilon").split(' ')) {
                if (!line.isEmpty() && line.size() + 1 + word.size() > columns)
                    out += line + "\r\n", line.clear();
                line += (line.isEmpty() ? "" : " ") + word;
            }
            return out + line + "\r\n";
        };
    }
};

// Every row of the scrollback and the screen, one a line, without the blank rows at the end.
std::string rowsOf(const TerminalEmulator& emu)
{
    QStringList rows;
    for (int i = 0; i < emu.lineCount(); ++i)
        rows << emu.lineText(i);
    while (!rows.isEmpty() && rows.back().isEmpty())
        rows.removeLast();
    return rows.join(QLatin1Char('\n')).toStdString();
}

TEST(TerminalEmulatorReflow, OurLaidOutTextIsLaidOutAgainForANewWidth)
{
    WordLayout words;
    Term t(6, 30);
    t.write("$ before\r\n");
    t.emu.writeLaidOut(words.layout());
    t.write("$ ");
    EXPECT_EQ(rowsOf(t.emu), "$ before\nalpha beta gamma delta epsilon\n$");
    const struct {
        int columns;
        const char* text;
    } widths[] = {
        {12, "$ before\nalpha beta\ngamma delta\nepsilon\n$"},
        {6, "$ befo\nre\nalpha\nbeta\ngamma\ndelta\nepsilo\nn\n$"},
        {40, "$ before\nalpha beta gamma delta epsilon\n$"},
    };
    for (const auto& w : widths) {
        t.emu.resize(6, w.columns);
        EXPECT_EQ(rowsOf(t.emu), w.text) << w.columns;
        EXPECT_EQ(t.emu.screenText(t.emu.cursorRow()), QStringLiteral("$")) << w.columns;
        EXPECT_EQ(t.emu.cursorColumn(), 2) << w.columns;
    }
    t.write("typed");
    EXPECT_EQ(t.emu.screenText(t.emu.cursorRow()), QStringLiteral("$ typed"));

    // Rows a program made its own are the program's: reflowed like its output, the
    // layout never asked again.
    const struct {
        const char* what;
        QByteArray after;
        const char* text;  // at 12 columns
    } taken[] = {
        {"written over", "\x1b[2;1Hbeta\x1b[3;3H", "$ before\nbetaa beta g\namma delta e\npsilon\n$"},
        {"cleared", "\x1b[H\x1b[2J\x1b[3J", ""},
        {"the cursor above it", "\x1b[1;1H", "$ before\nalpha beta g\namma delta e\npsilon\n$"},
        {"scrolled out of the scrollback", "\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9", "2\n3\n4\n5\n6\n7\n8\n9"},
    };
    for (const auto& c : taken) {
        WordLayout again;
        Term o(6, 30);
        o.emu.setScrollbackLimit(2);
        o.write("$ before\r\n");
        o.emu.writeLaidOut(again.layout());
        o.write("$ " + c.after);
        o.emu.resize(6, 12);
        EXPECT_EQ(rowsOf(o.emu), c.text) << c.what;
        EXPECT_EQ(again.calls, 1) << c.what;
    }

    // Not kept where it does not start a line of the main screen.
    for (const QByteArray& before : {QByteArray("$ "), QByteArray("\x1b[?1049h")}) {
        WordLayout inline_;
        Term o(6, 30);
        o.write(before);
        o.emu.writeLaidOut(inline_.layout());
        o.emu.resize(6, 12);
        EXPECT_EQ(inline_.calls, 1) << before.toStdString();
    }
}

TEST(TerminalEmulatorHostile, ResizeStormWithRandomOutput)
{
    // Random output between random resizes: under the sanitizers any cell written out
    // of bounds fails the test; every row must have the screen's width throughout.
    std::mt19937 random(1234);
    const QByteArray pieces[] = {
        "text ",        "\r\n",      "\x1b[2J",    "\x1b[?1049h", "\x1b[?1049l",
        "\xe7\x95\x8c", "e\xcc\x81", "\x1b[5;5H",  "\x1b[2;8r",   "\x1b[r",
        "\x1b[3J",      "\x1b#8",    "\x1b[10@",   "\x1b[3M",     "\x1b[4L",
        "\x1b[200C",    "\x1bM",     "\x1b[?47h",  "\x1b[?47l",   "\t\t",
        "\x1b[K",       "\x1b[1P",   "\x1b[30;1H", "\x1b[6n",     "abcdefghijklmnopqrstuvwxyz"};
    Term t(10, 30);
    t.emu.setScrollbackLimit(200);
    WordLayout words;  // our own text among it, laid out again at each new width
    for (int step = 0; step < 3000; ++step) {
        if (random() % 8 == 0)
            t.emu.resize(1 + int(random() % 40), 1 + int(random() % 120));
        QByteArray chunk;
        for (int k = int(random() % 6); k >= 0; --k)
            chunk += pieces[random() % std::size(pieces)];
        t.write(chunk);
        if (random() % 40 == 0)
            t.emu.writeLaidOut(words.layout());
        if (step % 50 == 0) {
            for (int i = 0; i < t.emu.lineCount(); ++i)
                ASSERT_EQ(int(t.emu.line(i).cells.size()), t.emu.columns()) << "step " << step;
            ASSERT_LT(t.emu.cursorRow(), t.emu.rows());
            ASSERT_LT(t.emu.cursorColumn(), t.emu.columns());
        }
    }
}

}  // namespace
