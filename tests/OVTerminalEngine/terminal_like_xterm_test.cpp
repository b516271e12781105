// Where programs told they run in an xterm rely on xterm's own behaviour. The expected
// screens and answers are xterm's (with its default resources) for the same output.
#include "OVTerminal/Engine/TerminalEmulator.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Replies : TerminalEmulatorClient {
    QByteArray replies;
    void emulatorOutput(const char*, size_t) override {}
    void emulatorReply(const char* b, size_t n) override { replies.append(b, qsizetype(n)); }
};

struct Term {
    Replies client;
    TerminalEmulator emu;
    Term(int rows, int columns) : emu(rows, columns, &client) {}
    void write(const QByteArray& s) { emu.write(s); }
    QStringList screen() const
    {
        QStringList lines;
        for (int r = 0; r < emu.rows(); ++r)
            lines << emu.screenText(r);
        return lines;
    }
};

// What a 24 × 80 terminal answers to the output.
QByteArray repliesTo(const QByteArray& output)
{
    Term t(24, 80);
    t.write(output);
    return t.client.replies;
}

TEST(TerminalLikeXterm, InsertAndDeleteLinesPutTheCursorAtTheLeftMargin)
{
    Term t(6, 80);
    t.write("line-1\r\nline-2\r\nline-3\r\nline-4\r\nline-5\r\n\x1b[2;4H\x1b[L*IL\x1b[5;4H\x1b[M#DL");
    EXPECT_EQ(t.screen(), (QStringList{"line-1", "*IL", "line-2", "line-3", "#DLe-5", ""}));

    // A wrap pending at the margin is forgotten: the next character goes to the
    // cursor's row, not to the one below it.
    const struct {
        const char* edit;
        QStringList screen;
    } pending[] = {
        {"\x1b[L", {"Z", "0123456789", ""}},
        {"\x1b[M", {"Z", "", ""}},
    };
    for (const auto& c : pending) {
        Term w(3, 10);
        w.write(QByteArray("0123456789") + c.edit + "Z");
        EXPECT_EQ(w.screen(), c.screen) << c.edit;
        EXPECT_FALSE(w.emu.screenRow(0).wrapped) << c.edit;
    }

    // Outside the scrolling region they do nothing at all, the cursor included.
    for (const char* edit : {"\x1b[L", "\x1b[M"}) {
        Term o(5, 10);
        o.write(QByteArray("a\r\nb\r\nc\r\nd\r\ne\x1b[2;3r\x1b[5;6H") + edit);
        EXPECT_EQ(o.screen(), (QStringList{"a", "b", "c", "d", "e"})) << edit;
        EXPECT_EQ(o.emu.cursorColumn(), 5) << edit;
    }
}

TEST(TerminalLikeXterm, EachScreenKeepsItsOwnSavedCursor)
{
    // A full-screen program that saves its cursor leaves the shell's where it was.
    Term shell(24, 80);
    shell.write("shell-row-1\r\nshell-row-2 \x1b[?1049h\x1b[15;7HALT\x1b"
                "7\x1b[?1049lAFTER-1049");
    EXPECT_EQ(shell.emu.screenText(1), QStringLiteral("shell-row-2 AFTER-1049"));
    EXPECT_EQ(shell.emu.screenText(14), QString());

    const struct {
        const char* what;
        const char* output;
        const char* position;
    } cases[] = {
        {"mode 1048 with 47", "\x1b[7;5H\x1b[?1048h\x1b[?47h\x1b[15;7H\x1b[?1048h\x1b[?47l\x1b[?1048l", "\x1b[7;5R"},
        {"mode 1048 with 1047", "\x1b[9;7H\x1b[?1048h\x1b[?1047h\x1b[15;7H\x1b[?1048h\x1b[?1047l\x1b[?1048l",
         "\x1b[9;7R"},
        {"ESC 7 and ESC 8 on the main screen around the alternate screen's own",
         "\x1b[4;4H\x1b"
         "7\x1b[?47h\x1b[10;10H\x1b"
         "7\x1b[?47l\x1b"
         "8",
         "\x1b[4;4R"},
        {"the alternate screen restores only what it saved itself",
         "\x1b[5;5H\x1b"
         "7\x1b[?1049h\x1b[3;3H\x1b"
         "8",
         "\x1b[1;1R"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repliesTo(QByteArray(c.output) + "\x1b[6n"), QByteArray(c.position)) << c.what;
}

TEST(TerminalLikeXterm, OriginModeComesBackWithTheSavedCursor)
{
    // Whether the cursor counts from the scrolling region is saved with it, by each way
    // of saving it, and each screen keeps its own; a reset forgets it with the rest of
    // the saved cursor. The answers are the cursor position (plain and DEC form) and
    // the state of origin mode (1 set, 2 reset).
    const struct {
        const char* what;
        const char* output;
        const char* replies;
    } cases[] = {
        {"saved without, restored under origin mode",
         "\x1b[H\x1b"
         "7\x1b[5;15r\x1b[?6h\x1b"
         "8\x1b[6n\x1b[?6n",
         "\x1b[1;1R\x1b[?1;1R"},
        {"saved under, restored without origin mode",
         "\x1b[5;15r\x1b[?6h\x1b"
         "7\x1b[?6l\x1b"
         "8\x1b[?6$p\x1b[6n",
         "\x1b[?6;1$y\x1b[1;1R"},
        {"the ANSI forms", "\x1b[5;15r\x1b[?6h\x1b[3;4H\x1b[s\x1b[?6l\x1b[u\x1b[?6$p\x1b[6n", "\x1b[?6;1$y\x1b[3;4R"},
        {"mode 1048", "\x1b[H\x1b[?1048h\x1b[5;15r\x1b[?6h\x1b[?1048l\x1b[6n\x1b[?6$p", "\x1b[1;1R\x1b[?6;2$y"},
        {"mode 1049", "\x1b[5;15r\x1b[?6h\x1b[3;4H\x1b[?1049h\x1b[?6l\x1b[?1049l\x1b[?6$p\x1b[6n",
         "\x1b[?6;1$y\x1b[3;4R"},
        {"restored under origin mode into a smaller region, inside it",
         "\x1b[5;15r\x1b[?6h\x1b[10;3H\x1b"
         "7\x1b[2;6r\x1b"
         "8\x1b[6n",
         "\x1b[5;3R"},
        {"each screen its own",
         "\x1b[5;15r\x1b[?6h\x1b"
         "7\x1b[?6l\x1b[?47h\x1b"
         "7\x1b[?6h\x1b"
         "8\x1b[?6$p\x1b[?47l\x1b"
         "8\x1b[?6$p",
         "\x1b[?6;2$y\x1b[?6;1$y"},
        {"forgotten by a soft reset",
         "\x1b[5;15r\x1b[?6h\x1b[4;2H\x1b"
         "7\x1b[!p\x1b"
         "8\x1b[?6$p\x1b[6n",
         "\x1b[?6;2$y\x1b[1;1R"},
        {"forgotten by a full reset",
         "\x1b[5;15r\x1b[?6h\x1b"
         "7\x1b"
         "c\x1b[5;15r\x1b"
         "8\x1b[?6$p\x1b[6n",
         "\x1b[?6;2$y\x1b[1;1R"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(repliesTo(c.output), QByteArray(c.replies)) << c.what;
}

TEST(TerminalLikeXterm, RepeatRepeatsOnlyWhatTheProgramPrinted)
{
    const struct {
        const char* output;
        const char* row;
    } cases[] = {
        {"a\x1b[1b\x1b[3b|", "aa|"},
        {"a\x1b[2bX\x1b[2b", "aaaXXX"},
        {"\xd0\x96\x1b[2b\x1b[2b.", "\xd0\x96\xd0\x96\xd0\x96."},
        {"ab\x1b[3b\r\n\x1b[5b", "abbbb"},
    };
    for (const auto& c : cases) {
        Term t(2, 20);
        t.write(c.output);
        EXPECT_EQ(t.emu.screenText(0), QString::fromUtf8(c.row)) << c.output;
    }
}

TEST(TerminalLikeXterm, DeviceAttributesAndColumnMode)
{
    // Tertiary attributes: the unit id, all zeros as xterm gives it.
    Term da(2, 10);
    da.write("\x1b[=c\x1b[=0c\x1b[=1c");
    EXPECT_EQ(da.client.replies, QByteArray("\x1bP!|00000000\x1b\\").repeated(2));

    // Switching between 80 and 132 columns is off in xterm unless the user allows it:
    // neither the size nor the screen nor the cursor changes, also when the program
    // asks to allow it.
    Term t(4, 20);
    t.write("text\r\nmore\x1b[?3h\x1b[?3l\x1b[?40h\x1b[?3h");
    EXPECT_EQ(t.emu.columns(), 20);
    EXPECT_EQ(t.screen(), (QStringList{"text", "more", "", ""}));
    EXPECT_EQ(t.emu.cursorRow(), 1);
    EXPECT_EQ(t.emu.cursorColumn(), 4);
}

TEST(TerminalLikeXterm, FaintAndInvisibleTextKeepTheirCharactersWithTheirLook)
{
    // Faint (2) and invisible (8) are kept per cell; 22 ends bold and faint together,
    // 28 ends invisible, 0 ends all. What a status string (DECRQSS) reports follows.
    Term t(2, 40);
    t.write("\x1b[2mD\x1b[1mB\x1b[22mN\x1b[8mS\x1b[28mV\x1b[1;2;8mA\x1b[0mZ");
    const struct {
        int column;
        uint16_t attrs;
    } cells[] = {
        {0, TerminalAttr::Faint},
        {1, TerminalAttr::Faint | TerminalAttr::Bold},
        {2, 0},
        {3, TerminalAttr::Invisible},
        {4, 0},
        {5, TerminalAttr::Bold | TerminalAttr::Faint | TerminalAttr::Invisible},
        {6, 0},
    };
    const TerminalRow& row = t.emu.screenRow(0);
    for (const auto& c : cells)
        EXPECT_EQ(row.cells[size_t(c.column)].attrs, c.attrs) << "column " << c.column;
    EXPECT_EQ(row.cells[3].ch, U'S') << "the character stays in its cell";

    // Copied and read as xterm copies it: an invisible character is a blank.
    EXPECT_EQ(t.emu.screenText(0), QStringLiteral("DBN V Z"));

    const struct {
        const char* pen;
        const char* reply;
    } status[] = {
        {"\x1b[0;2;8m", "\x1bP1$r0;8;2m\x1b\\"},       {"\x1b[0;1;2;3;4;5;7;8;9m", "\x1bP1$r0;1;4;5;7;8;2;3;9m\x1b\\"},
        {"\x1b[0;21;2;3m", "\x1bP1$r0;2;3;21m\x1b\\"}, {"\x1b[0;1;2m\x1b[22m", "\x1bP1$r0m\x1b\\"},
        {"\x1b[0;8;1m\x1b[28m", "\x1bP1$r0;1m\x1b\\"},
    };
    for (const auto& s : status)
        EXPECT_EQ(repliesTo(QByteArray(s.pen) + "\x1bP$qm\x1b\\"), QByteArray(s.reply)) << s.pen;
}

TEST(TerminalLikeXterm, AWideCharacterAtTheRightMargin)
{
    // The answers are xterm's for the same output at 80 columns: the cursor position,
    // and row 1 as xterm copies it.
    const QByteArray a79 = QByteArray(79, 'A');
    const struct {
        const char* what;
        QByteArray output;
        QString row;
        const char* position;
    } cases[] = {
        {"without wrapping, a wide character that cannot fit is dropped", "\x1b[?7l" + a79 + "\x1b[1;80H中Z\x1b[?7h",
         QString::fromLatin1(a79) + u'Z', "\x1b[1;80R"},
        {"without wrapping, alone", "\x1b[?7l" + a79 + "\x1b[1;80H中", QString::fromLatin1(a79), "\x1b[1;80R"},
        {"without wrapping, one that fits ends in the last column", "\x1b[?7l\x1b[1;79H中",
         QString(78, u' ') + QStringLiteral("中"), "\x1b[1;80R"},
        {"without wrapping, the next character goes over its right half", "\x1b[?7l\x1b[1;79H中Z\x1b[?7h",
         QString(79, u' ') + u'Z', "\x1b[1;80R"},
        {"with wrapping, one ending in the last column leaves the cursor there", "\x1b[1;79H中",
         QString(78, u' ') + QStringLiteral("中"), "\x1b[1;80R"},
        {"with wrapping, the next character starts the next row", "\x1b[1;79H中Z",
         QString(78, u' ') + QStringLiteral("中"), "\x1b[2;2R"},
    };
    for (const auto& c : cases) {
        Term t(24, 80);
        t.write(c.output + "\x1b[6n");
        EXPECT_EQ(t.emu.screenText(0), c.row) << c.what;
        EXPECT_EQ(t.client.replies, QByteArray(c.position)) << c.what;
    }
}

TEST(TerminalLikeXterm, APendingWrapWaitsForAutowrap)
{
    // A character in the last column leaves a wrap pending whether autowrap is on or
    // not; the next character wraps only if autowrap is on by then, and otherwise goes
    // over the last column. Every way of printing follows it. The answers are xterm's
    // for the same output on a 24 × 80 screen: the rows that hold text, the cursor
    // position, and whether anything scrolled.
    const QByteArray a80(80, 'A');
    const QString a79 = QString(79, u'A');
    const struct {
        const char* what;
        QByteArray output;
        std::vector<std::pair<int, QString>> rows;  // row (from 1) and its text; the rest are blank
        const char* position;
    } cases[] = {
        {"switched off, the bottom row does not scroll",
         "\x1b[24;1H" + a80 + "\x1b[?7lX",
         {{24, a79 + u'X'}},
         "\x1b[24;80R"},
        {"switched off and on again, it wraps",
         "\x1b[2;1H" + a80 + "\x1b[?7l\x1b[?7hX",
         {{2, QString(80, u'A')}, {3, QStringLiteral("X")}},
         "\x1b[3;2R"},
        {"switched off, a run of characters ends in the last column",
         a80 + "\x1b[?7lXYZ",
         {{1, a79 + u'Z'}},
         "\x1b[1;80R"},
        {"a character written in the last column without autowrap still leaves it pending",
         a80 + "\x1b[?7lX\x1b[?7hY",
         {{1, a79 + u'X'}, {2, QStringLiteral("Y")}},
         "\x1b[2;2R"},
        {"so does a row filled without autowrap, and one written past its end",
         "\x1b[?7l" + a80 + "B\x1b[?7hY",
         {{1, a79 + u'B'}, {2, QStringLiteral("Y")}},
         "\x1b[2;2R"},
        {"a wide character that reached the margin without autowrap",
         "\x1b[?7l\x1b[1;79H中\x1b[?7hX",
         {{1, QString(78, u' ') + QStringLiteral("中")}, {2, QStringLiteral("X")}},
         "\x1b[2;2R"},
        {"switched off, a wide character is dropped and ends the pending wrap",
         a80 + "\x1b[?7l中\x1b[?7hY",
         {{1, a79 + u'Y'}},
         "\x1b[1;80R"},
        {"switched off, a repeat stays in the last column",
         QByteArray(79, 'B') + "C\x1b[?7l\x1b[3b",
         {{1, QString(79, u'B') + u'C'}},
         "\x1b[1;80R"},
        {"switched off, in insert mode", a80 + "\x1b[?7l\x1b[4hX", {{1, a79 + u'X'}}, "\x1b[1;80R"},
        {"switched off and on again, in insert mode",
         a80 + "\x1b[?7l\x1b[?7h\x1b[4hX",
         {{1, QString(80, u'A')}, {2, QStringLiteral("X")}},
         "\x1b[2;2R"},
        {"saved with autowrap on, restored with it off, then switched on",
         a80
             + "\x1b"
               "7\x1b[?7l\x1b"
               "8\x1b[?7hX",
         {{1, QString(80, u'A')}, {2, QStringLiteral("X")}},
         "\x1b[2;2R"},
    };
    // "row: text" for each row that holds text, readable when a case fails.
    auto rowsWithText = [](const std::vector<std::pair<int, QString>>& rows) {
        std::string out;
        for (const auto& [row, text] : rows)
            out += std::to_string(row) + ": " + text.toStdString() + "\n";
        return out;
    };
    for (const auto& c : cases) {
        Term t(24, 80);
        t.write(c.output + "\x1b[6n");
        std::vector<std::pair<int, QString>> shown;
        for (int r = 0; r < 24; ++r)
            if (!t.emu.screenText(r).isEmpty())
                shown.emplace_back(r + 1, t.emu.screenText(r));
        EXPECT_EQ(rowsWithText(shown), rowsWithText(c.rows)) << c.what;
        EXPECT_EQ(t.emu.lineCount(), 24) << c.what << ": the screen scrolled";
        EXPECT_EQ(t.client.replies.toStdString(), c.position) << c.what;
    }
}

TEST(TerminalLikeXterm, TheSavedCursorKeepsAPendingWrap)
{
    // 80 characters leave a wrap pending; every way of saving the cursor keeps it, so
    // the next character after the restore starts the next row. The restore alone
    // still reports the last column.
    const QByteArray full = QByteArray(80, 'B');
    const struct {
        const char* what;
        const char* save;
        const char* restore;
    } ways[] = {
        {"ESC 7 and ESC 8",
         "\x1b"
         "7",
         "\x1b"
         "8"},
        {"CSI s and CSI u", "\x1b[s", "\x1b[u"},
        {"mode 1048", "\x1b[?1048h", "\x1b[?1048l"},
    };
    for (const auto& w : ways) {
        EXPECT_EQ(repliesTo(full + w.save + "\x1b[5;5H" + w.restore + "X\x1b[6n"), QByteArray("\x1b[2;2R")) << w.what;
        EXPECT_EQ(repliesTo(full + w.save + "\x1b[5;5H" + w.restore + "\x1b[6n"), QByteArray("\x1b[1;80R")) << w.what;
    }
    Term t(3, 80);
    t.write(full
            + "\x1b"
              "7\x1b[3;3H\x1b"
              "8X");
    EXPECT_EQ(t.screen(), (QStringList{QString::fromLatin1(full), QStringLiteral("X"), QString()}));
    EXPECT_TRUE(t.emu.screenRow(0).wrapped);

    // Without autowrap the wrap kept with the cursor stays pending: the character after
    // the restore goes over the last column.
    EXPECT_EQ(repliesTo("\x1b[?7l" + full
                        + "\x1b"
                          "7\x1b[5;5H\x1b"
                          "8X\x1b[6n"),
              QByteArray("\x1b[1;80R"));
}

TEST(TerminalLikeXterm, ModeQueriesAnswerForTheSavedCursorMode)
{
    // xterm answers "set" for 1048 whatever was saved: it is a working mode.
    for (const char* before : {"", "\x1b[?1048h", "\x1b[?1048l",
                               "\x1b"
                               "c"})
        EXPECT_EQ(repliesTo(QByteArray(before) + "\x1b[?1048$p"), QByteArray("\x1b[?1048;1$y")) << before;
}

}  // namespace
