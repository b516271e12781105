#include "OVTerminal/Engine/TerminalEmulator.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct Recorder : TerminalEmulatorClient {
    QByteArray output;
    QStringList titles, directories;
    QList<QByteArray> copies;
    int reads = 0;
    int bells = 0;
    QList<bool> altScreens;
    void emulatorOutput(const char* b, size_t n) override { output.append(b, qsizetype(n)); }
    void emulatorTitleChanged(const QString& t) override { titles << t; }
    void emulatorDirectoryChanged(const QString& d) override { directories << d; }
    void emulatorBell() override { ++bells; }
    void emulatorClipboardCopy(const QByteArray& b) override { copies << b; }
    void emulatorClipboardRead() override { ++reads; }
    void emulatorAlternateScreenChanged(bool on) override { altScreens << on; }
};

struct Term {
    Recorder client;
    TerminalEmulator emu;
    Term(int rows, int cols) : emu(rows, cols, &client) {}
    void write(const char* s) { emu.write(QByteArray(s)); }
    const TerminalCell& cell(int row, int col) const { return emu.screenRow(row).cells[size_t(col)]; }
};

TEST(TerminalEmulator, ColoursAndAttributesLandInTheirCells)
{
    Term t(5, 40);
    t.write("a\x1b[31mR\x1b[1;4mB\x1b[0mn\x1b[38;5;123mX\x1b[38;2;1;2;3mY\x1b[0;7;3;9mI\x1b[0;44m \x1b[0m");
    EXPECT_EQ(t.emu.screenText(0), QStringLiteral("aRBnXYI"));
    EXPECT_EQ(t.cell(0, 0).fg, TerminalColor::Default);
    EXPECT_EQ(t.cell(0, 1).fg, TerminalColor::indexed(1));
    EXPECT_EQ(t.cell(0, 1).attrs, 0);
    EXPECT_EQ(t.cell(0, 2).fg, TerminalColor::indexed(1));
    EXPECT_EQ(t.cell(0, 2).attrs, TerminalAttr::Bold | TerminalAttr::Underline);
    EXPECT_EQ(t.cell(0, 3).fg, TerminalColor::Default);
    EXPECT_EQ(t.cell(0, 3).attrs, 0);
    EXPECT_EQ(t.cell(0, 4).fg, TerminalColor::indexed(123));
    EXPECT_EQ(t.cell(0, 5).fg, TerminalColor::rgb(1, 2, 3));
    EXPECT_EQ(t.cell(0, 6).attrs, TerminalAttr::Inverse | TerminalAttr::Italic | TerminalAttr::Strike);
    EXPECT_EQ(t.cell(0, 7).bg, TerminalColor::indexed(4));
    // Erasing uses the current background (what full-screen programs rely on).
    t.write("\x1b[2;1H\x1b[42m\x1b[K\x1b[0m");
    EXPECT_EQ(t.cell(1, 39).bg, TerminalColor::indexed(2));
}

TEST(TerminalEmulator, WideCharactersAndCombiningMarks)
{
    Term t(3, 10);
    t.write("a\xe7\x95\x8c"
            "e\xcc\x81"
            "b");  // a, U+754C (wide), e + U+0301, b
    EXPECT_EQ(t.cell(0, 1).width, 2);
    EXPECT_EQ(t.cell(0, 2).width, 0);
    EXPECT_EQ(t.cell(0, 3).ch, U'e');
    ASSERT_NE(t.emu.screenRow(0).marksAt(3), nullptr);
    EXPECT_EQ(*t.emu.screenRow(0).marksAt(3), std::u32string(U"\u0301"));
    EXPECT_EQ(t.cell(0, 4).ch, U'b');
    EXPECT_EQ(t.emu.screenText(0), QString::fromUtf8("a\xe7\x95\x8c"
                                                     "e\xcc\x81"
                                                     "b"));
    // Overwriting the right half of a wide character leaves no half behind.
    t.write("\x1b[1;3Hx");
    EXPECT_EQ(t.emu.screenText(0), QString::fromUtf8("a xe\xcc\x81"
                                                     "b"));
    EXPECT_EQ(t.cell(0, 1).ch, 0u);
    EXPECT_EQ(t.cell(0, 2).ch, U'x');
}

TEST(TerminalEmulator, EditingNeverLeavesHalfAWideCharacter)
{
    // Each edit cuts a wide character or pushes it past the margin; what is left of it
    // is blank, and no cell claims a half that is not there.
    const struct {
        const char* name;
        const char* output;
        const char* row0;
    } cases[] = {
        {"insert pushes it into the last column", "abcdefg\xe7\x95\x8c\r\x1b[1@", " abcdefg"},
        {"delete from its right half",
         "a\xe7\x95\x8c"
         "bc\x1b[1;3H\x1b[1P",
         "a bc"},
        {"erase to the end from its right half",
         "a\xe7\x95\x8c"
         "bc\x1b[1;3H\x1b[K",
         "a"},
        {"erase to the start from its left half",
         "a\xe7\x95\x8c"
         "bc\x1b[1;2H\x1b[1K",
         "   bc"},
        {"erase characters over its left half",
         "a\xe7\x95\x8c"
         "bc\x1b[1;2H\x1b[1X",
         "a  bc"},
    };
    for (const auto& c : cases) {
        Term t(2, 9);
        t.write(c.output);
        EXPECT_EQ(t.emu.screenText(0), QString::fromUtf8(c.row0)) << c.name;
        const auto& cells = t.emu.screenRow(0).cells;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].width == 2) {
                EXPECT_TRUE(i + 1 < cells.size() && cells[i + 1].width == 0) << c.name << " column " << i;
            }
            if (cells[i].width == 0) {
                EXPECT_TRUE(i > 0 && cells[i - 1].width == 2) << c.name << " column " << i;
            }
        }
    }
}

TEST(TerminalEmulator, LinesScrolledOffTheTopGoToTheScrollback)
{
    Term t(5, 20);
    for (int i = 0; i < 20; ++i)
        t.write(QStringLiteral("line %1\r\n").arg(i).toUtf8().constData());
    // 20 lines and the empty cursor line: 16 above a 5-row screen.
    EXPECT_EQ(t.emu.scrollbackCount(), 16);
    EXPECT_EQ(t.emu.lineText(0), QStringLiteral("line 0"));
    EXPECT_EQ(t.emu.screenText(3), QStringLiteral("line 19"));

    // A scroll region that starts at the top (a status line below it) still feeds the
    // scrollback, and the status line stays.
    Term s(5, 20);
    s.write("\x1b[5;1Hstatus\x1b[1;4r\x1b[1;1H");
    for (int i = 0; i < 10; ++i)
        s.write(QStringLiteral("r%1\r\n").arg(i).toUtf8().constData());
    EXPECT_EQ(s.emu.screenText(4), QStringLiteral("status"));
    EXPECT_EQ(s.emu.scrollbackCount(), 7);
    EXPECT_EQ(s.emu.lineText(0), QStringLiteral("r0"));
    EXPECT_EQ(s.emu.screenText(2), QStringLiteral("r9"));
}

TEST(TerminalEmulator, ScrollbackKeepsTheNewestLinesUpToItsLimit)
{
    Term t(4, 20);
    t.emu.setScrollbackLimit(10);
    for (int i = 0; i < 100; ++i)
        t.write(QStringLiteral("%1\r\n").arg(i).toUtf8().constData());
    EXPECT_EQ(t.emu.scrollbackCount(), 10);
    EXPECT_EQ(t.emu.lineText(0), QStringLiteral("87"));
    EXPECT_EQ(t.emu.firstLineNumber(), 87u);

    Term d(4, 20);
    for (int i = 0; i < TerminalEmulator::DefaultScrollbackLines + 500; ++i)
        d.write("x\r\n");
    EXPECT_EQ(d.emu.scrollbackCount(), TerminalEmulator::DefaultScrollbackLines);
}

TEST(TerminalEmulator, AlternateScreenKeepsTheMainScreenAndItsScrollback)
{
    Term t(4, 20);
    for (int i = 0; i < 6; ++i)
        t.write(QStringLiteral("main %1\r\n").arg(i).toUtf8().constData());
    int scrollback = t.emu.scrollbackCount();
    t.write("\x1b[?1049h\x1b[Hfull screen");
    EXPECT_TRUE(t.emu.isAlternateScreen());
    EXPECT_EQ(t.emu.scrollbackCount(), 0);
    EXPECT_EQ(t.emu.screenText(0), QStringLiteral("full screen"));
    for (int i = 0; i < 10; ++i)
        t.write("\r\nmore");
    t.write("\x1b[?1049l");
    EXPECT_FALSE(t.emu.isAlternateScreen());
    EXPECT_EQ(t.emu.scrollbackCount(), scrollback);
    EXPECT_EQ(t.emu.screenText(2), QStringLiteral("main 5"));
    EXPECT_EQ(t.client.altScreens, (QList<bool>{true, false}));
    // Shown again after a resize, it has the new size and is blank.
    t.emu.resize(6, 30);
    t.write("\x1b[?1049h\x1b[6;28Hend");
    EXPECT_EQ(t.cell(5, 29).ch, U'd');
    EXPECT_EQ(t.emu.screenText(0), QString());
    t.emu.resize(5, 25);
    t.write("\x1b[5;25HZ");
    EXPECT_EQ(t.cell(4, 24).ch, U'Z');
    t.write("\x1b[?1049l");
    EXPECT_FALSE(t.emu.isAlternateScreen());
}

TEST(TerminalEmulator, OperatingSystemCommands)
{
    Term t(4, 40);
    t.write("\x1b]0;first\x07\x1b]2;second\x1b\\\x1b]2;\x07");
    EXPECT_EQ(t.client.titles, (QStringList{"first", "second", ""}));
    t.write("\x1b]7;file://host/home/me/dir%20x\x07");
    EXPECT_EQ(t.client.directories, QStringList{"file://host/home/me/dir%20x"});
    EXPECT_EQ(t.emu.directory(), QStringLiteral("file://host/home/me/dir%20x"));
    t.write("\x1b]52;c;aGVsbG8=\x07\x1b]52;c;?\x07\x1b]52;c;not*base64\x07");
    EXPECT_EQ(t.client.copies, QList<QByteArray>{"hello"});
    EXPECT_EQ(t.client.reads, 1);
    EXPECT_TRUE(t.client.output.isEmpty());
    t.write("\x07");
    EXPECT_EQ(t.client.bells, 1);

    t.write("\x1b]8;id=1;https://example.com/a\x1b\\link\x1b[1m!\x1b[0m\x1b]8;;\x1b\\ plain");
    const TerminalRow& row = t.emu.screenRow(0);
    ASSERT_NE(row.cells[0].link, 0);
    EXPECT_EQ(t.emu.linkTarget(row.cells[0].link), QStringLiteral("https://example.com/a"));
    EXPECT_EQ(row.cells[4].link, row.cells[0].link);  // SGR reset does not close a link
    EXPECT_EQ(row.cells[6].link, 0);
}

TEST(TerminalEmulator, WrappedLinesAreMarked)
{
    Term t(4, 10);
    t.write("0123456789abc\r\n0123456789\r\nxyz");
    EXPECT_TRUE(t.emu.screenRow(0).wrapped);
    EXPECT_FALSE(t.emu.screenRow(1).wrapped);
    EXPECT_FALSE(t.emu.screenRow(2).wrapped);
    EXPECT_EQ(t.emu.screenText(1), QStringLiteral("abc"));

    // A wide character that does not fit in the last cell wraps early.
    Term w(4, 10);
    w.write("012345678\xe7\x95\x8c\r\n012345678\r\nx");
    EXPECT_TRUE(w.emu.screenRow(0).wrapped);
    EXPECT_EQ(w.emu.screenRow(1).cells[0].width, 2);
    EXPECT_FALSE(w.emu.screenRow(1).wrapped);
    EXPECT_FALSE(w.emu.screenRow(2).wrapped);
}

TEST(TerminalEmulator, InsertAndDeleteCharactersAndLines)
{
    Term t(4, 10);
    t.write("abcdef\r\x1b[2@");
    EXPECT_EQ(t.emu.screenText(0), QStringLiteral("  abcdef"));
    t.write("\x1b[3P");
    EXPECT_EQ(t.emu.screenText(0), QStringLiteral("bcdef"));
    t.write("\x1b[2;1Hsecond\x1b[3;1Hthird\x1b[2;1H\x1b[L");
    EXPECT_EQ(t.emu.screenText(1), QString());
    EXPECT_EQ(t.emu.screenText(2), QStringLiteral("second"));
    EXPECT_EQ(t.emu.screenText(3), QStringLiteral("third"));
    t.write("\x1b[2M");
    EXPECT_EQ(t.emu.screenText(1), QStringLiteral("third"));
    EXPECT_EQ(t.emu.scrollbackCount(), 0);
}

TEST(TerminalEmulator, ScreenBackgroundIsWhatTheWholeScreenWasLastBlankedWith)
{
    const uint32_t blue = TerminalColor::indexed(4);
    const uint32_t red = TerminalColor::indexed(1);
    const struct {
        const char* output;
        uint32_t background;
    } cases[] = {
        {"\x1b[44m\x1b[2J", blue},
        {"\x1b[2;2H\x1b[41m\x1b[H\x1b[J", red},                          // from the top left corner
        {"\x1b[44m\x1b[2J\x1b[41m\x1b[2;1H\x1b[J\x1b[1K\x1b[2K", blue},  // never all of it
        {"\x1b[44m\x1b[2J\x1b[0m\x1b[2J", TerminalColor::Default},
        {"\x1b[44m\x1b[2J\x1b"
         "c",
         TerminalColor::Default},
        {"\x1b[44m\x1b[2J\x1b[41m\x1b[?1049h\x1b[?1049l", blue},  // the main screen's own
        {"\x1b[44m\x1b[2J\x1b[41m\x1b[?1049h", red},              // shown blank in red
    };
    for (const auto& c : cases) {
        Term t(3, 10);
        t.write(c.output);
        EXPECT_EQ(t.emu.screenBackground(), c.background) << c.output;
    }
}

TEST(TerminalEmulator, ResizeMovesRowsBetweenScreenAndScrollback)
{
    Term t(6, 20);
    for (int i = 0; i < 6; ++i)
        t.write(QStringLiteral("l%1\r\n").arg(i).toUtf8().constData());
    t.write("prompt");
    ASSERT_EQ(t.emu.cursorRow(), 5);
    t.emu.resize(3, 20);
    // The cursor's line stays on screen; the rows above it went to the scrollback.
    EXPECT_EQ(t.emu.cursorRow(), 2);
    EXPECT_EQ(t.emu.screenText(2), QStringLiteral("prompt"));
    EXPECT_EQ(t.emu.lineText(0), QStringLiteral("l0"));
    t.emu.resize(8, 20);
    EXPECT_EQ(t.emu.screenText(0), QStringLiteral("l0"));
    EXPECT_EQ(t.emu.cursorRow(), 6);
    EXPECT_EQ(t.emu.screenText(6), QStringLiteral("prompt"));

    // On a nearly empty screen shrinking drops the blank rows below the cursor.
    Term e(10, 20);
    e.write("$ ");
    e.emu.resize(4, 8);
    EXPECT_EQ(e.emu.scrollbackCount(), 0);
    EXPECT_EQ(e.emu.screenText(0), QStringLiteral("$"));
    e.write("123456789");
    EXPECT_EQ(e.emu.screenText(1), QStringLiteral("789"));
}

TEST(TerminalEmulator, ReportsBracketedPasteModeWithoutSendingAnything)
{
    Term t(4, 20);
    EXPECT_FALSE(t.emu.bracketedPaste());
    t.write("\x1b[?2004h");
    EXPECT_TRUE(t.emu.bracketedPaste());
    t.write("\x1b[?2004l");
    EXPECT_FALSE(t.emu.bracketedPaste());
    EXPECT_TRUE(t.client.output.isEmpty());
    // Queries are answered through the output.
    t.write("\x1b[6n");
    EXPECT_EQ(t.client.output, QByteArray("\x1b[1;1R"));
}

TEST(TerminalEmulator, CollectsDamagePerRow)
{
    Term t(4, 20);
    std::vector<uint8_t> rows;
    bool scrolled = false;
    t.emu.takeDamage(rows, scrolled);
    EXPECT_FALSE(t.emu.takeDamage(rows, scrolled));
    t.write("\x1b[3;1Hx");
    ASSERT_TRUE(t.emu.takeDamage(rows, scrolled));
    EXPECT_FALSE(scrolled);
    EXPECT_EQ(rows, (std::vector<uint8_t>{1, 0, 1, 0}));  // the caret left row 1 for row 3
    t.write("\r\n\r\n\r\n");
    ASSERT_TRUE(t.emu.takeDamage(rows, scrolled));
    EXPECT_TRUE(scrolled);
}

// Everything a screen shows, one text to compare two emulators and read the difference.
std::string screenState(const TerminalEmulator& emu)
{
    QStringList state{
        QStringLiteral("cursor %1,%2 title %3").arg(emu.cursorRow()).arg(emu.cursorColumn()).arg(emu.title())};
    for (int i = 0; i < emu.lineCount(); ++i) {
        const TerminalRow& row = emu.line(i);
        QString look;
        for (const TerminalCell& c : row.cells)
            look += QStringLiteral("%1/%2/%3/%4/%5 ")
                        .arg(c.fg)
                        .arg(c.bg)
                        .arg(int(c.attrs))
                        .arg(int(c.width))
                        .arg(int(c.link));
        state << emu.lineText(i) + (row.wrapped ? QStringLiteral(" +") : QString()) << look;
    }
    return state.join(QLatin1Char('\n')).toStdString();
}

// Writes from a buffer of exactly the text's size, so that a read past its end is a
// fault the sanitizer sees (a QByteArray's data is followed by its terminator).
void writeExactly(TerminalEmulator& emu, const QByteArray& bytes)
{
    const std::vector<char> exact(bytes.begin(), bytes.end());
    emu.write(exact.data(), exact.size());
}

TEST(TerminalEmulator, OutputSplitAnywhereGivesTheSameScreen)
{
    // Output reaches the emulator in blocks that end wherever the reads ended: inside
    // UTF-8 sequences, escape sequences, at the margin.
    const QByteArray output =
        "plain \x1b[1;31mred\x1b[0m \x1b[38;2;10;20;30mrgb\x1b[0m a\xe7\x95\x8c"
        "e\xcc\x81z\r\n"
        "\x1b]2;title\x07\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\ 0123456789012345678901234\r\n"
        "\x1b[3;5Hmoved\x1b[2K\x1b[4;1H\x1b[44mfill\x1b[K\x1b[0m\r\n\xf0\x9f\x98\x80 end\r\n"
        "row\r\nrow\r\nrow\x1b[1@\x1b[2D\x1b[P"
        // Parameter lists of every shape: sub-parameters, empty ones, too many, too large.
        "\x1b[38:2::10:20:30mx\x1b[;1;;;;;;;;;;;;;;;;;4;7m\x1b[999999999;41mY\x1b[;m\x1b[48;5;300mZ\x1b[m"
        // Colour changes of one short parameter between the words, as highlighted text has.
        "\x1b[91mERROR\x1b[39m \x1b[4mhttp://x\x1b[24m\x1b[1m\x1b[107mB\x1b[0m\x1b[22m\x1b[49m\x1b[00031mq\x1b[m";
    Term whole(5, 16);
    writeExactly(whole.emu, output);
    const std::string expected = screenState(whole.emu);
    ASSERT_GT(whole.emu.scrollbackCount(), 0);

    for (qsizetype split = 1; split < output.size(); ++split) {
        Term t(5, 16);
        writeExactly(t.emu, output.left(split));
        writeExactly(t.emu, output.mid(split));
        ASSERT_EQ(screenState(t.emu), expected) << "split at " << split;
    }
    Term bytewise(5, 16);
    for (char c : output)
        bytewise.emu.write(&c, 1);
    EXPECT_EQ(screenState(bytewise.emu), expected);
}

TEST(TerminalEmulator, OneParameterRenditionsGiveTheSameScreenSplitAnywhere)
{
    // A single-parameter colour change lying whole in one block and the same one cut
    // anywhere must draw alike, from a plain pen and from one with everything set and a
    // hyperlink open; a combining mark right after it and a repeat of the character
    // before it show what the sequence leaves of the text around it.
    std::vector<QByteArray> parameters;
    for (int v = 0; v <= 109; ++v)
        parameters.push_back(QByteArray::number(v));
    for (const char* p : {"", "255", "999", "01", "007", "0031", "1000", "65536"})
        parameters.emplace_back(p);
    for (const QByteArray& v : parameters) {
        const QByteArray sgr = "\x1b[" + v + 'm';
        const QByteArray output = "a" + sgr
                                  + "\xcc\x81"
                                    "b\x1b[2b"
                                    "\x1b]8;;https://example.com\x1b\\\x1b[1;3;4;5;7;9;31;42mc"
                                  + sgr
                                  + "\xcc\x81"
                                    "d\x1b[1b\x1b]8;;\x1b\\e"
                                  + sgr;
        Term whole(2, 8);
        writeExactly(whole.emu, output);
        const std::string expected = screenState(whole.emu);
        for (qsizetype split = 1; split < output.size(); ++split) {
            Term t(2, 8);
            writeExactly(t.emu, output.left(split));
            writeExactly(t.emu, output.mid(split));
            ASSERT_EQ(screenState(t.emu), expected) << "ESC[" << v.toStdString() << "m split at " << split;
        }
    }
}

TEST(TerminalEmulator, UnderlineStyles)
{
    struct Case {
        const char* sgr;
        uint8_t attrs;
    } cases[] = {
        {"\x1b[4m", TerminalAttr::Underline},
        {"\x1b[4:1m", TerminalAttr::Underline},
        {"\x1b[4:2m", TerminalAttr::DoubleUnderline},
        {"\x1b[4:3m", TerminalAttr::Underline},
        {"\x1b[4:0m", 0},
        {"\x1b[21m", TerminalAttr::DoubleUnderline},
        {"\x1b[21;4m", TerminalAttr::Underline},
        {"\x1b[4:2;24m", 0},
        {"\x1b[1;4:2;22m", TerminalAttr::DoubleUnderline},
        {"\x1b[4:2;4m", TerminalAttr::Underline},
    };
    for (const Case& c : cases) {
        Term t(1, 4);
        t.write("\x1b[4m");
        t.write(c.sgr);
        t.write("x");
        EXPECT_EQ(int(t.cell(0, 0).attrs), int(c.attrs)) << c.sgr + 1;
    }
}

TEST(TerminalEmulator, CharactersLandOnTheRowShownAfterTheRowsMove)
{
    // Each case writes on a row, changes which row object is shown there, and writes on
    // the same row again.
    struct Case {
        const char* name;
        std::function<void(Term&)> move;
        QString row1;
    } cases[] = {
        {"scroll into the scrollback", [](Term& t) { t.write("\x1b[4;1H\n"); }, QStringLiteral("cxxx")},
        {"scroll region", [](Term& t) { t.write("\x1b[2;4r\x1b[4;1H\n\x1b[r"); }, QStringLiteral("cxxx")},
        {"alternate screen", [](Term& t) { t.write("\x1b[?1049h"); }, QStringLiteral(" xxx")},
        {"scrollback limit", [](Term& t) { t.emu.setScrollbackLimit(0); }, QStringLiteral("bxxx")},
        {"resize", [](Term& t) { t.emu.resize(3, 10); }, QStringLiteral("cxxx")},
    };
    for (const Case& c : cases) {
        Term t(4, 10);
        t.write("a\r\nb\r\nc\r\nd\x1b[2;2Hbbb");
        c.move(t);
        t.write("\x1b[2;2Hxxx");
        EXPECT_EQ(t.emu.screenText(1), c.row1) << c.name;
    }
}

// The screen's rows cell by cell, characters and marks included.
std::string screenCells(const TerminalEmulator& emu)
{
    std::string out;
    for (int r = 0; r < emu.rows(); ++r) {
        const TerminalRow& row = emu.screenRow(r);
        for (int c = 0; c < int(row.cells.size()); ++c) {
            const TerminalCell& x = row.cells[size_t(c)];
            out += QStringLiteral("%1/%2/%3/%4/%5/%6")
                       .arg(uint32_t(x.ch))
                       .arg(x.fg)
                       .arg(x.bg)
                       .arg(int(x.attrs))
                       .arg(int(x.width))
                       .arg(int(x.link))
                       .toStdString();
            if (const std::u32string* marks = row.marksAt(c)) {
                out += '+';
                out += QString::fromStdU32String(*marks).toStdString();
            }
            out += ' ';
        }
        out += row.wrapped ? " wrapped\n" : "\n";
    }
    return out;
}

// Reads the whole screen whenever the program sets a title: a client may look at the
// grid from inside a write.
struct LookingClient : TerminalEmulatorClient {
    TerminalEmulator* emu = nullptr;
    QStringList seen;
    void emulatorOutput(const char*, size_t) override {}
    void emulatorTitleChanged(const QString&) override
    {
        for (int r = 0; r < emu->rows(); ++r)
            seen << emu->screenText(r);
    }
};

TEST(TerminalEmulator, RowsReusedFromTheScrollbackComeBackBlank)
{
    // A terminal whose scrollback is full of coloured text, wide characters, marks and
    // links reuses those rows for new lines; each case's output must look exactly as
    // it does on a terminal that never held anything, written whole and byte by byte.
    const QByteArray dirt = "\x1b[1;31;43m\x1b]8;;https://x\x1b\\"
                            "0123456789abcdefghij\xe7\x95\x8c"
                            "e\xcc\x81\x1b]8;;\x1b\\\x1b[m\r\n";
    const QByteArray clean = "\x1b[m" + QByteArray("\r\n").repeated(6);
    struct Case {
        const char* name;
        QByteArray output;
    } cases[] = {
        {"short lines", "ab\r\nc\r\n\r\nxyz\r\n"},
        {"a background colour at the scroll", "\x1b[44mab\r\ncd\x1b[m\r\nef\r\n"},
        {"a gap before the text", "\r\n\x1b[5Cab\r\n\tcd\r\n"},
        {"a line feed without return", "ab\ncd\nef"},
        {"overwritten from the left", "\r\nabcdef\rxy\r\n"},
        {"wide characters and marks beside text", "\r\nab\xe7\x95\x8c"
                                                  "cd\r\nae\xcc\x81z\r\n"},
        {"a title between two runs", "\r\nab\x1b]2;t\x07"
                                     "cd\r\n"},
        {"full width and wrapping", "\r\n0123456789012345678901234ab\r\n"},
        {"without wrapping", "\r\n\x1b[?7l0123456789012345678901234ab\x1b[?7h\r\n"},
        {"a scroll region", "\x1b[1;4r\x1b[4;1H\r\nxy\r\nz\x1b[r\r\n"},
        {"erased and inserted", "\r\nabcdef\x1b[3D\x1b[K\r\nabc\x1b[2D\x1b[2@\r\nab\x1b[1;5H\x1b[2J"},
    };
    for (const Case& c : cases) {
        LookingClient expectedClient;
        TerminalEmulator expected(6, 24, &expectedClient);
        expectedClient.emu = &expected;
        expected.write(clean + c.output);
        for (bool bytewise : {false, true}) {
            LookingClient client;
            TerminalEmulator emu(6, 24, &client);
            client.emu = &emu;
            emu.setScrollbackLimit(3);
            emu.write(dirt.repeated(12));
            const QByteArray output = clean + c.output;
            if (bytewise) {
                for (char ch : output)
                    emu.write(&ch, 1);
            } else {
                emu.write(output);
            }
            EXPECT_EQ(screenCells(emu), screenCells(expected)) << c.name << (bytewise ? ", byte by byte" : "");
            EXPECT_EQ(client.seen, expectedClient.seen) << c.name;
        }
    }
}

TEST(TerminalRowRing, CellMemoryFollowsTheRowsThroughWidthAndLimitChanges)
{
    // The ring's rows rebuilt at one width after another, as a resize rebuilds them:
    // every row keeps what was written to it, and the memory held for cells stays at
    // what the rows use now plus at most one block, however often the width changes.
    constexpr size_t Rows = 3000;
    constexpr size_t OneBlock = size_t(2) << 20;
    TerminalRowRing ring(Rows);
    const auto used = [&] {
        size_t bytes = 0;
        for (size_t i = 0; i < ring.size(); ++i)
            bytes += ring[i].cells.capacity() * sizeof(TerminalCell);
        return bytes;
    };
    for (int width : {160, 80, 200, 120, 250, 160, 300, 160}) {
        std::vector<TerminalRow> rebuilt(Rows);
        for (size_t i = 0; i < Rows; ++i) {
            rebuilt[i].reset(width, TerminalCell());
            rebuilt[i].cells[0].ch = char32_t('a' + i % 26);
            rebuilt[i].cells[size_t(width) - 1].ch = U'z';
        }
        ring.clear();
        for (TerminalRow& r : rebuilt)
            ring.pushBack(0, TerminalCell()) = std::move(r);
        for (size_t i = 0; i < Rows; ++i) {
            ASSERT_EQ(int(ring[i].cells.size()), width);
            ASSERT_EQ(ring[i].cells[0].ch, char32_t('a' + i % 26)) << width << " row " << i;
            ASSERT_EQ(ring[i].cells[size_t(width) - 1].ch, U'z') << width << " row " << i;
        }
        EXPECT_LE(ring.cellBlockBytes(), used() + OneBlock) << "width " << width;
    }

    // Rows dropped by a smaller limit are reused when it grows again, and a full ring
    // reuses its oldest rows: no more memory than the first time.
    TerminalRowRing fixed(Rows);
    for (size_t i = 0; i < Rows; ++i)
        fixed.pushBack(160, TerminalCell());
    const size_t full = fixed.cellBlockBytes();
    EXPECT_LE(full, Rows * 160 * sizeof(TerminalCell) + OneBlock);
    for (int round = 0; round < 3; ++round) {
        fixed.setLimit(100);
        fixed.setLimit(Rows);
        for (size_t i = 0; i < 2 * Rows; ++i)
            fixed.pushBack(160, TerminalCell());
        EXPECT_LE(fixed.cellBlockBytes(), full) << "round " << round;
    }
    EXPECT_EQ(fixed.size(), Rows);
}

}  // namespace
