// The engine against libvterm's screen layer as a reference: the same output goes to
// both and the screens (and the lines scrolled off the main screen) must agree cell by
// cell: characters with their marks, width, colours, attributes, and the cursor.
// Where we differ from libvterm on purpose, the case is listed below with the reason.
#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/Engine/VTCharWidth.h"
#include "tests/OVTerminalEngine/VTStreamGenerator.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <utility>
#include <string>
#include <vector>

namespace {

// Every reply the engine sends back, such as a cursor position report, is dropped: the
// differential tests compare only what the screen shows.
struct NullClient : TerminalEmulatorClient {
    void emulatorOutput(const char*, size_t) override {}
};

// One cell as both sides show it. A blank cell compares by its background only
// (attributes on a blank draw nothing).
struct Cell {
    // A reference cell with this width stands for half of a wide character that libvterm kept
    // after the other half went; matches() accepts any engine blank of width 1 in its place.
    static constexpr int8_t Stray = -1;  // see referenceRow()

    // engineScreen() fills this only when the engine cell holds a character, so a blank on either
    // side compares as empty.
    std::u32string chars;  // the character and its marks; empty for a blank
    int8_t width = 1;      // 0 for the right half of a wide character
    uint16_t attrs = 0;
    uint32_t fg = 0;
    uint32_t bg = 0;

    // Called on the reference cell with the engine's cell, so only the reference side can be
    // Stray. The checks go from loosest to strictest. A right half compares only its width, since
    // its colours belong to its left half. Two blanks compare width and background, so a bold
    // blank on red matches a plain blank on red. Any other pair compares every field.
    bool matches(const Cell& engine) const
    {
        if (width == Stray)
            return engine.chars.empty() && engine.width == 1;
        if (width == 0 || engine.width == 0)  // a right half looks like its left half
            return width == engine.width;
        if (chars.empty() || engine.chars.empty())
            return chars.empty() && engine.chars.empty() && width == engine.width && bg == engine.bg;
        return chars == engine.chars && width == engine.width && attrs == engine.attrs && fg == engine.fg
               && bg == engine.bg;
    }
    // Short forms for failure messages: "_*" for a stray half, "<" for a right half, "_" plus the
    // background for a blank. Otherwise each code point followed by a comma, then width, fg, bg
    // and attrs, so "a" with its look gives "97,/1/...".
    std::string text() const
    {
        if (width == Stray)
            return "_*";
        if (width == 0)
            return "<";
        if (chars.empty())
            return "_" + std::to_string(bg);
        std::string s;
        for (char32_t c : chars)
            s += std::to_string(uint32_t(c)) + ",";
        return s + "/" + std::to_string(width) + "/" + std::to_string(fg) + "/" + std::to_string(bg) + "/"
               + std::to_string(attrs);
    }
};
using Line = std::vector<Cell>;

std::string lineText(const Line& line)
{
    std::string s;
    for (const Cell& c : line)
        s += c.text() + " ";
    return s;
}

struct Screen {
    // difference() compares these index by index, and withoutScrollback() keeps only the last rows
    // entries, the screen.
    std::vector<Line> lines;  // the scrollback (main screen only), then the screen
    int cursorRow = 0;
    int cursorColumn = 0;
};

// Either default flag gives TerminalColor::Default, so a default colour reported in the other slot
// still compares as default. Indexed colours keep their palette index, and anything else is taken
// as RGB.
uint32_t referenceColor(const VTermColor& c)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c))
        return TerminalColor::Default;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return TerminalColor::indexed(c.indexed.idx);
    return TerminalColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// Half a wide character left behind when the other half was written over or erased:
// libvterm keeps the stray half (and may report the character over it as wide), where
// the engine blanks it like other terminals. Such a cell matches any blank one.
Line referenceRow(const VTermScreenCell* cells, int columns)
{
    // Converts one libvterm row into Cells so that it can be compared with the engine. rightHalf
    // means the previous cell was taken as a wide left half. stray means the previous cell was a
    // narrow character or a blank lying over a left half, so this cell is the leftover right half.
    Line row(static_cast<size_t>(columns));
    bool rightHalf = false;
    bool stray = false;
    for (int c = 0; c < columns; ++c) {
        const VTermScreenCell& cell = cells[c];
        Cell& out = row[size_t(c)];
        // libvterm fills the right half of a wide character with chars[0] == (uint32_t)-1.
        const bool continuation = cell.chars[0] == uint32_t(-1);
        // A continuation with no accepted left half before it, or the cell after a narrow
        // character over a left half, becomes Stray. Both flags are cleared so the scan starts
        // fresh.
        if (stray || (continuation && !rightHalf)) {
            stray = false;
            rightHalf = false;
            out.width = Cell::Stray;
            continue;
        }
        // Copies the base character and its marks up to the first zero. A continuation cell copies
        // nothing, so a right half ends up with empty chars.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] && !continuation; ++i)
            out.chars.push_back(char32_t(cell.chars[i]));
        out.attrs |= cell.attrs.bold ? TerminalAttr::Bold : 0;
        out.attrs |= cell.attrs.italic ? TerminalAttr::Italic : 0;
        // Underline style 2 becomes double. Every other nonzero style, curly included, becomes
        // single, as the engine reads 4:3.
        out.attrs |= cell.attrs.underline == 2 ? TerminalAttr::DoubleUnderline
                     : cell.attrs.underline    ? TerminalAttr::Underline
                                               : 0;
        out.attrs |= cell.attrs.blink ? TerminalAttr::Blink : 0;
        out.attrs |= cell.attrs.reverse ? TerminalAttr::Inverse : 0;
        out.attrs |= cell.attrs.strike ? TerminalAttr::Strike : 0;
        out.fg = referenceColor(cell.fg);
        out.bg = referenceColor(cell.bg);
        // libvterm's own width is ignored for a right half: it is always 0 here, the same as in
        // the engine.
        int width = rightHalf ? 0 : cell.width;
        // libvterm reports width 1, but the engine's width table calls the character wide. That is
        // a wide character whose right half was written over, and it is compared as a stray blank.
        if (width == 1 && !out.chars.empty() && vtCharWidth(out.chars[0]) == 2) {
            out = Cell();
            out.width = Cell::Stray;  // a wide character cut in half
            continue;
        }
        // A cell of width 2 counts as a wide character only if the next cell really is its
        // continuation. Otherwise its right half was overwritten and the cell is Stray.
        if (width == 2) {
            const bool nextIsHalf = c + 1 < columns && cells[c + 1].chars[0] == uint32_t(-1);
            if (!nextIsHalf) {
                out = Cell();
                out.width = Cell::Stray;  // a left half whose right half was written over
                continue;
            }
            // libvterm can leave width 2 on a blank or a narrow character written over a left
            // half. That cell is compared as narrow, and the continuation after it is marked to
            // become Stray.
            if (out.chars.empty() || vtCharWidth(out.chars[0]) == 1) {
                width = 1;  // a narrow character or a blank over the left half: the right half strays
                stray = true;
            }
        }
        // Only a genuine wide character makes the next cell a width-0 right half.
        rightHalf = width == 2;
        out.width = int8_t(width);
        // Blanks drop foreground and attributes, because engineScreen() leaves both at 0 on a
        // blank.
        if (out.chars.empty())
            out.fg = out.attrs = 0;
    }
    return row;
}

// libvterm's screen layer, keeping what scrolls off the main screen.
class Reference {
public:
    // UTF-8 input. Only the settermprop and sb_pushline callbacks are set, and they receive this
    // object as user data. That is why copying is deleted: a copy would leave libvterm calling
    // back into the original. The alternate screen is enabled so that mode 1049 switches screens
    // as it does in the engine. A hard reset comes before any input.
    Reference(int rows, int columns) : m_rows(rows), m_columns(columns)
    {
        m_vt = vterm_new(rows, columns);
        vterm_set_utf8(m_vt, 1);
        m_screen = vterm_obtain_screen(m_vt);
        static const VTermScreenCallbacks callbacks = {
            nullptr, nullptr, nullptr, settermprop, nullptr, nullptr, pushline, nullptr,
        };
        vterm_screen_set_callbacks(m_screen, &callbacks, this);
        vterm_screen_enable_altscreen(m_screen, 1);
        vterm_screen_reset(m_screen, 1);
    }
    ~Reference() { vterm_free(m_vt); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // The whole array goes to libvterm in one call; chunking is done by the callers.
    void write(const QByteArray& bytes) { vterm_input_write(m_vt, bytes.constData(), size_t(bytes.size())); }

    // The scrollback is included only while the main screen is shown, which matches the engine's
    // line list in these tests. Each row is read cell by cell and converted by referenceRow(). The
    // cursor comes from libvterm's state layer.
    Screen screen() const
    {
        Screen s;
        if (!m_altScreen)
            s.lines = m_scrollback;
        std::vector<VTermScreenCell> cells(static_cast<size_t>(m_columns));
        s.lines.reserve(s.lines.size() + size_t(m_rows));
        for (int r = 0; r < m_rows; ++r) {
            for (int c = 0; c < m_columns; ++c)
                vterm_screen_get_cell(m_screen, VTermPos{r, c}, &cells[size_t(c)]);
            s.lines.push_back(referenceRow(cells.data(), m_columns));
        }
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &cursor);
        s.cursorRow = cursor.row;
        s.cursorColumn = cursor.col;
        return s;
    }

private:
    // Each row libvterm scrolls off is converted at once, while its cells are still valid, and
    // appended to a list with no limit. Returning 1 tells libvterm the row was taken.
    static int pushline(int columns, const VTermScreenCell* cells, void* user)
    {
        static_cast<Reference*>(user)->m_scrollback.push_back(referenceRow(cells, columns));
        return 1;
    }
    // Records the alternate screen switch that screen() uses to decide whether to show the
    // scrollback.
    static int settermprop(VTermProp prop, VTermValue* value, void* user)
    {
        if (prop == VTERM_PROP_ALTSCREEN)
            static_cast<Reference*>(user)->m_altScreen = value->boolean != 0;
        return 1;
    }

    VTerm* m_vt = nullptr;
    VTermScreen* m_screen = nullptr;
    int m_rows;
    int m_columns;
    bool m_altScreen = false;
    std::vector<Line> m_scrollback;
};

// Builds the same Cell form from every engine line, scrollback included, so both sides go through
// the same comparison.
Screen engineScreen(const TerminalEmulator& emu)
{
    Screen s;
    s.lines.reserve(size_t(emu.lineCount()));
    for (int i = 0; i < emu.lineCount(); ++i) {
        const TerminalRow& row = emu.line(i);
        Line& line = s.lines.emplace_back(row.cells.size());
        for (size_t c = 0; c < row.cells.size(); ++c) {
            const TerminalCell& cell = row.cells[c];
            Cell& out = line[c];
            // A cell with ch 0 is a blank. It keeps empty chars, fg 0 and attrs 0, the same as
            // referenceRow() gives libvterm's blanks.
            if (cell.ch) {
                out.chars.push_back(cell.ch);
                if (!row.marks.empty())
                    if (const std::u32string* marks = row.marksAt(int(c)))
                        out.chars += *marks;
                out.fg = cell.fg;
                out.attrs = cell.attrs;
            }
            // Width and background are copied for every cell, blank or not, because matches() uses
            // both for blanks.
            out.width = int8_t(cell.width);
            out.bg = cell.bg;
        }
    }
    s.cursorRow = emu.cursorRow();
    s.cursorColumn = emu.cursorColumn();
    return s;
}

// The reference Cell is the receiver of matches(), because only it can carry the Stray width.
bool sameLine(const Line& reference, const Line& engine)
{
    if (reference.size() != engine.size())
        return false;
    for (size_t i = 0; i < reference.size(); ++i)
        if (!reference[i].matches(engine[i]))
            return false;
    return true;
}

// Empty when both agree; else where and how they differ first.
std::string difference(const Screen& expected, const Screen& actual)
{
    // Checks the line count first, then the first line that differs, then the cursor. The empty
    // string returned when all agree is what the tests expect with "".
    if (expected.lines.size() != actual.lines.size())
        return "line count " + std::to_string(expected.lines.size()) + " (libvterm) vs "
               + std::to_string(actual.lines.size());
    for (size_t i = 0; i < expected.lines.size(); ++i)
        if (!sameLine(expected.lines[i], actual.lines[i]))
            return "line " + std::to_string(i) + "\n  libvterm: " + lineText(expected.lines[i])
                   + "\n  engine:   " + lineText(actual.lines[i]);
    if (expected.cursorRow != actual.cursorRow || expected.cursorColumn != actual.cursorColumn)
        return "cursor " + std::to_string(expected.cursorRow) + "," + std::to_string(expected.cursorColumn)
               + " (libvterm) vs " + std::to_string(actual.cursorRow) + "," + std::to_string(actual.cursorColumn);
    return {};
}

// Keeps the last rows lines, the screen. The list must hold at least rows lines, which both screen
// builders provide.
Screen withoutScrollback(Screen s, int rows)
{
    s.lines.erase(s.lines.begin(), s.lines.end() - rows);
    return s;
}

// Control bytes and every byte from 0x7f up, UTF-8 ones included, are written as \x and two hex
// digits. ESC shows as "\x1b" and U+754C shows as "\xe7\x95\x8c".
std::string escaped(const QByteArray& bytes)
{
    std::string s;
    for (char c : bytes) {
        if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7f)
            s += "\\x" + QByteArray(1, c).toHex().toStdString();
        else
            s += c;
    }
    return s;
}

// The screens after `stream` went to both in one write; `full` compares the scrollback too.
std::string differenceAfter(const QByteArray& stream, int rows, int columns, bool full)
{
    // A fresh pair on every call, so a prefix is judged on its own. The huge scrollback limit
    // keeps the engine from dropping lines that the reference's unbounded list would still hold.
    Reference reference(rows, columns);
    NullClient client;
    TerminalEmulator engine(rows, columns, &client);
    engine.setScrollbackLimit(1000000);
    reference.write(stream);
    engine.write(stream);
    return full
               ? difference(reference.screen(), engineScreen(engine))
               : difference(withoutScrollback(reference.screen(), rows), withoutScrollback(engineScreen(engine), rows));
}

// Feeds the chunks to both in turn (as reads from a pty would cut the output) and
// compares the screens after each, the scrollback too at the end. A difference is
// narrowed down to the shortest output that shows it, quoted with what came before.
std::string compare(const QList<QByteArray>& chunks, int rows, int columns)
{
    Reference reference(rows, columns);
    NullClient client;
    TerminalEmulator engine(rows, columns, &client);
    engine.setScrollbackLimit(1000000);
    QByteArray seen;
    for (qsizetype k = 0; k < chunks.size(); ++k) {
        reference.write(chunks[k]);
        engine.write(chunks[k]);
        seen += chunks[k];
        // Between chunks only the screens are compared; the scrollback is compared once, after the
        // last chunk.
        const bool last = k + 1 == chunks.size();
        std::string diff = last ? difference(reference.screen(), engineScreen(engine))
                                : difference(withoutScrollback(reference.screen(), rows),
                                             withoutScrollback(engineScreen(engine), rows));
        if (diff.empty())
            continue;
        // Bisection over prefix lengths: a prefix of good bytes agrees, written in one piece, and
        // one of bad bytes differs. With 1000 bytes, if 500 agrees good becomes 500; if 750 then
        // differs bad becomes 750. This goes on until bad is good plus one. If the whole output in
        // one write agrees, the difference needs the chunk cuts, and the report keeps the full
        // length and the chunked result.
        qsizetype good = 0, bad = seen.size();
        if (!differenceAfter(seen, rows, columns, last).empty()) {
            while (bad - good > 1) {
                const qsizetype mid = (good + bad) / 2;
                (differenceAfter(seen.left(mid), rows, columns, last).empty() ? good : bad) = mid;
            }
            diff = differenceAfter(seen.left(bad), rows, columns, last);
        }
        // Quotes at most the 120 bytes that end at the first byte reported as differing.
        return "after byte " + std::to_string(bad) + ": " + diff
               + "\n  output: " + escaped(seen.mid(std::max<qsizetype>(0, bad - 120), std::min<qsizetype>(bad, 120)));
    }
    return {};
}

// Cuts the stream into pieces of the given size, the last one shorter. An empty stream gives no
// chunks, and compare() then returns an empty result without comparing anything.
QList<QByteArray> blocks(const QByteArray& stream, qsizetype size)
{
    QList<QByteArray> out;
    for (qsizetype at = 0; at < stream.size(); at += size)
        out.push_back(stream.mid(at, size));
    return out;
}

TEST(TerminalEngineDifferential, RecordedSessionsLookTheSameAsInTheReference)
{
    // The directory is fixed at build time through ORV_VT_STREAMS_DIR, and the recordings are
    // taken in name order.
    const QDir dir(QStringLiteral(ORV_VT_STREAMS_DIR));
    const QStringList names = dir.entryList({QStringLiteral("*.vt")}, QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 6) << "recordings missing in " << dir.path().toStdString();
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray stream = file.readAll();
        // Whole reads, and small ones that cut sequences and characters.
        for (qsizetype block : {qsizetype(4096), qsizetype(127)})
            EXPECT_EQ(compare(blocks(stream, block), 24, 80), "") << name.toStdString() << " in blocks of " << block;
    }
}

TEST(TerminalEngineDifferential, RandomStreamsLookTheSameAsInTheReference)
{
    // Each seed gives the same stream on every run. Rows run from 3 to 10 and columns from 5 to
    // 44: seed 3 gives 6 rows and 5 + 21 = 26 columns.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        VTStreamGenerator generator(seed);
        const int rows = 3 + int(seed % 8);
        const int columns = 5 + int(seed * 7 % 40);
        const std::string diff = compare(generator.chunks(50, rows, columns), rows, columns);
        ASSERT_EQ(diff, "") << "seed " << seed << " (" << rows << "x" << columns << ")";
    }
}

TEST(TerminalEngineDifferential, MarksAndInsertModeWhereBothAgree)
{
    // Left out of the random streams (see their generator); away from the margin both agree.
    const struct {
        const char* name;
        QList<QByteArray> chunks;
    } cases[] = {
        {"marks", {"e\xcc\x81 a\xcc\x88\xcc\x81 \xe7\x95\x8c\xcc\x81 x\r\n\xd0\x96\xcc\xa3 ok"}},
        {"a mark in the next write", {"ab e", "\xcc\x81", "z\r\n\xe7\x95\x8c", "\xcc\x81", "!"}},
        {"marks moved by editing", {"ae\xcc\x81z\r\x1b[2@\x1b[1P\x1b[3G\x1b[1X"}},
        {"insert mode", {"abcdef\r\x1b[4hXY\x1b[3GZ\x1b[4lW\r\n\x1b[4h--\x1b[4l"}},
    };
    // Every case runs on a 4x20 screen, so each write stays well away from the right margin.
    for (const auto& c : cases)
        EXPECT_EQ(compare(c.chunks, 4, 20), "") << c.name;
}

// Where the engine differs from libvterm on purpose, with the reason. Each case shows
// what the engine does and checks that libvterm still does otherwise.
TEST(TerminalEngineDifferential, DeliberateDifferences)
{
    // lines holds the engine's text of every line, scrollback first. referenceRuns set to false
    // skips libvterm entirely for that case.
    const struct {
        const char* why;
        QByteArray output;
        int rows;
        int columns;
        QStringList lines;  // scrollback, then screen
        bool referenceRuns = true;
    } cases[] = {
        {"DEC line drawing has y and z as less-or-equal and greater-or-equal (libvterm: slanted forms)",
         "\x1b(0yz\x1b(B",
         1,
         5,
         {QString::fromUtf8("\xe2\x89\xa4\xe2\x89\xa5")}},
        {"a scrolling region of one row is refused, as on the VT100 (libvterm scrolls the one row)",
         "a\r\nb\r\nc\x1b[2;2r\x1b[2;1H\n",
         3,
         5,
         {"a", "b", "c"}},
        {"up and down stop at the region's margins (libvterm moves past them)",
         "\x1b[2;3r\x1b[3;1H\x1b[5Bx",
         5,
         5,
         {"", "", "x", "", ""}},
        {"characters are inserted and deleted on rows outside the region too (libvterm leaves them)",
         "abcdef\x1b[2;3r\x1b[1;2H\x1b[2P",
         3,
         10,
         {"adef", "", ""}},
        {"a wide character in insert mode makes room for both its cells (libvterm loses a character)",
         "abc\r\x1b[4h\xe7\x95\x8c\x1b[4l",
         1,
         10,
         {QString::fromUtf8("\xe7\x95\x8c"
                            "abc")}},
        {"without wrapping, a wide character that cannot fit at the margin is dropped, as in xterm (libvterm wraps it)",
         "\x1b[?7labcd\xe7\x95\x8c",
         2,
         5,
         {"abcd", ""}},
        {"without wrapping, a character after a wide one that reached the margin goes over its right half, as in "
         "xterm (libvterm: over its left half)",
         "\x1b[?7labc\xe7\x95\x8cZ",
         1,
         5,
         {"abc Z"}},
        {"switched off while a wrap is pending, autowrap leaves the next character in the last column, as in "
         "xterm (libvterm wraps it)",
         "abcde\x1b[?7lX",
         2,
         5,
         {"abcdX", ""}},
        {"a character written in the last column without autowrap leaves a wrap pending for when autowrap is "
         "back, as in xterm (libvterm forgets it)",
         "\x1b[?7labcde\x1b[?7hX",
         2,
         5,
         {"abcde", "X"}},
        {"a wide character that reaches the margin leaves the cursor on its right half, as in xterm (libvterm: on "
         "its left half, so a backspace goes one further)",
         "abc\xe7\x95\x8c\bX",
         1,
         5,
         {"abcX"}},
        {"the saved cursor keeps a pending wrap, as in xterm (libvterm drops it)",
         "abcde\x1b"
         "7\x1b[2;2H\x1b"
         "8X",
         2,
         5,
         {"abcde", "X"}},
        {"faint text is kept (libvterm 0.1.4 ignores SGR 2)", "\x1b[2mab\x1b[22mc", 1, 5, {"abc"}},
        {"invisible text is kept, and read and copied as blanks as in xterm (libvterm 0.1.4 ignores SGR 8)",
         "\x1b[8mab\x1b[28mc",
         1,
         5,
         {"  c"}},
        {"restoring a cursor never saved gives the default look (libvterm: black on black)",
         "\x1b"
         "8x",
         1,
         5,
         {"x"}},
        {"lines scrolled up by more than the screen holds reach the scrollback (libvterm drops them)",
         "1\r\n2\r\n3\x1b[5S",
         3,
         5,
         {"1", "2", "3", "", "", ""}},
        {"erasing the scrollback (CSI 3 J) forgets it (libvterm's screen keeps it)",
         "1\r\n2\r\n3\r\n4\x1b[3J",
         2,
         5,
         {"3", "4"}},
        {"the old alternate screen switch 47 works (libvterm ignores it)", "main\x1b[?47halt", 1, 10, {"    alt"}},
        {"C1 controls written as UTF-8 are dropped (libvterm loses the character after them)",
         "a\xc2\x9b"
         "bc",
         1,
         5,
         {"abc"}},
        {"inserting and deleting lines puts the cursor at the left margin, as in xterm (libvterm leaves its column)",
         "ab\r\ncd\x1b[1;2H\x1b[LX\x1b[3;2H\x1b[MY",
         3,
         5,
         {"X", "ab", "Y"}},
        {"each screen keeps its own saved cursor, as in xterm (libvterm keeps one for both)",
         "\x1b[?1049h\x1b[2;3H\x1b"
         "7\x1b[?1049lX",
         3,
         5,
         {"X", "", ""}},
        {"origin mode comes back with the saved cursor, as in xterm (libvterm keeps it as it is)",
         "\x1b[2;3r\x1b[?6h\x1b"
         "7\x1b[?6l\x1b"
         "8\x1b[HX",
         3,
         5,
         {"", "X", ""}},
        {"leaving the alternate screen leaves no wrap pending (libvterm keeps one from the alternate screen)",
         "\x1b[1;5H\x1b[?1049hZ\x1b[?1049lX",
         2,
         5,
         {"    X", ""}},
        {"a repeat repeats only what the program printed, as in xterm (libvterm repeats the repeat's)",
         "a\x1b[1b\x1b[3b|",
         1,
         10,
         {"aa|"}},
        {"repeating the last character works (libvterm 0.1.4 hangs when there is none: not run there)",
         "ab\x1b[3b",
         1,
         10,
         {"abbbb"},
         false},
    };
    // First the engine's text must match the listed lines. Then libvterm must still differ
    // somewhere, in the cells, the scrollback or the cursor, so a case is reported once the two
    // agree.
    for (const auto& c : cases) {
        NullClient client;
        TerminalEmulator engine(c.rows, c.columns, &client);
        engine.write(c.output);
        QStringList lines;
        for (int i = 0; i < engine.lineCount(); ++i)
            lines << engine.lineText(i);
        EXPECT_EQ(lines, c.lines) << c.why;
        if (!c.referenceRuns)
            continue;
        Reference reference(c.rows, c.columns);
        reference.write(c.output);
        EXPECT_NE(difference(reference.screen(), engineScreen(engine)), "") << "libvterm agrees now: " << c.why;
    }
}

}  // namespace
