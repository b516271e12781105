// Hyperlinks (OSC 8) over a long run: the table of targets keeps giving links, holds
// only what the grid still shows, and bounds what one link may bring.
#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/Engine/TerminalLinkTable.h"
#include "OVTerminal/Engine/VTState.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace {

struct Quiet : TerminalEmulatorClient {
    void emulatorOutput(const char*, size_t) override {}
};

struct Term {
    Quiet client;
    TerminalEmulator emu;
    Term(int rows, int columns, int scrollback) : emu(rows, columns, &client) { emu.setScrollbackLimit(scrollback); }
    void write(const QByteArray& s) { emu.write(s); }
};

QByteArray address(int n)
{
    return "https://example.com/file-" + QByteArray::number(n);
}

// "L<n>" linked to address(n), then a line end.
QByteArray linkLine(int n, const QByteArray& params = {})
{
    return "\x1b]8;" + params + ";" + address(n) + "\x1b\\L" + QByteArray::number(n) + "\x1b]8;;\x1b\\\r\n";
}

// The number a line "L<n>" names, if it is one.
std::optional<int> lineNumber(const QString& text)
{
    bool ok = false;
    const int n = text.mid(1).toInt(&ok);
    return text.startsWith(u'L') && ok ? std::optional<int>(n) : std::nullopt;
}

// Every linked cell on the grid leads to its own line's address: an id handed out
// again while a cell still held it would send a click somewhere else. Returns how
// many lines still carry their link.
int checkLinksLeadWhereTheyWere(const TerminalEmulator& emu)
{
    int linked = 0;
    for (int i = 0; i < emu.lineCount(); ++i) {
        const std::optional<int> n = lineNumber(emu.lineText(i));
        const TerminalCell& first = emu.line(i).cells[0];
        if (!n) {
            EXPECT_EQ(first.link, 0u) << "line " << i;
            continue;
        }
        if (first.link == 0)
            continue;
        ++linked;
        EXPECT_EQ(emu.linkTarget(uint16_t(first.link)), QString::fromUtf8(address(*n))) << "line " << i;
    }
    return linked;
}

// The targets the grid's cells name, each once.
int targetsShown(const TerminalEmulator& emu)
{
    std::set<uint32_t> ids;
    for (int i = 0; i < emu.lineCount(); ++i)
        for (const TerminalCell& cell : emu.line(i).cells)
            if (cell.link)
                ids.insert(cell.link);
    return int(ids.size());
}

TEST(TerminalLinks, TargetsThatScrolledOutOrWereOverwrittenMakeRoomForNewLinks)
{
    // Three tables' worth of links through a short scrollback.
    Term scrolled(5, 30, 100);
    const int total = 3 * TerminalLinkTable::Capacity;
    for (int n = 0; n < total; ++n)
        scrolled.write(linkLine(n));
    scrolled.write(linkLine(total));
    const TerminalRow& last = scrolled.emu.screenRow(3);
    ASSERT_NE(last.cells[0].link, 0u) << "a new link after many is plain text";
    EXPECT_EQ(scrolled.emu.linkTarget(uint16_t(last.cells[0].link)), QString::fromUtf8(address(total)));
    EXPECT_EQ(checkLinksLeadWhereTheyWere(scrolled.emu), scrolled.emu.lineCount() - 1);
    // What the table holds is what the grid shows, give or take a sweep's worth.
    EXPECT_LE(scrolled.emu.linkCount(), TerminalLinkTable::Capacity);

    // The same cell written over with ever new links, nothing scrolling.
    Term overwritten(3, 30, 100);
    for (int n = 0; n <= total; ++n)
        overwritten.write("\x1b[H" + linkLine(n));
    const TerminalCell& cell = overwritten.emu.screenRow(0).cells[0];
    ASSERT_NE(cell.link, 0u);
    EXPECT_EQ(overwritten.emu.linkTarget(uint16_t(cell.link)), QString::fromUtf8(address(total)));
}

TEST(TerminalLinks, AScrollbackFullOfLinksGivesUpItsOldestToNewOutput)
{
    // More links than ids on lines the scrollback keeps: the newest output still gets
    // links, the oldest lines give theirs up, and no line's link leads elsewhere.
    Term t(5, 30, TerminalEmulator::DefaultScrollbackLines);
    const int total = 2 * TerminalLinkTable::Capacity;
    for (int n = 0; n < total; ++n)
        t.write(linkLine(n));
    ASSERT_EQ(t.emu.lineCount(), total + 1);
    const TerminalCell& newest = t.emu.screenRow(3).cells[0];
    ASSERT_NE(newest.link, 0u) << "the newest output is plain text";
    EXPECT_EQ(t.emu.linkTarget(uint16_t(newest.link)), QString::fromUtf8(address(total - 1)));
    const int linked = checkLinksLeadWhereTheyWere(t.emu);
    EXPECT_GT(linked, TerminalLinkTable::Capacity / 2);
    // The text of the lines that gave up their links is all there.
    EXPECT_EQ(t.emu.lineText(0), QStringLiteral("L0"));
    EXPECT_EQ(t.emu.line(0).cells[0].link, 0u);
}

TEST(TerminalLinks, ATargetGoesBackWithTheLastLineThatShowsIt)
{
    // The table keeps what the grid shows, not what it once showed: lines that leave
    // the scrollback, are erased, stay behind on the alternate screen or fall off a
    // smaller scrollback give their targets back at once, not when the table is full.
    struct Case {
        const char* name;
        std::function<void(Term&)> act;
        int slack;  // ids a line written over in place may keep until it is looked at again
    } cases[] = {
        {"lines scrolled out of the scrollback", [](Term&) {}, 0},
        {"the screen and the scrollback erased", [](Term& t) { t.write("\x1b[2J\x1b[3J"); }, 0},
        {"the screen erased line by line",
         [](Term& t) { t.write("\x1b[H\x1b[2K\n\x1b[2K\n\x1b[2K\n\x1b[2K\n\x1b[2K"); }, 0},
        {"links on the alternate screen, left",
         [](Term& t) {
             t.write("\x1b[?1049h");
             for (int n = 0; n < 50; ++n)
                 t.write(linkLine(5000 + n));
             t.write("\x1b[?1049l");
         },
         0},
        {"a smaller scrollback", [](Term& t) { t.emu.setScrollbackLimit(10); }, 0},
        {"a narrower screen", [](Term& t) { t.emu.resize(4, 12); }, 0},
        {"lines scrolled off inside a region", [](Term& t) { t.write("\x1b[2;4r\x1b[4H\n\n\n\n\x1b[r"); }, 0},
        {"one line written over with new links",
         [](Term& t) {
             for (int n = 0; n < 3 * TerminalLinkTable::Capacity; ++n)
                 t.write("\x1b[H" + linkLine(10000 + n));
         },
         10},
    };
    for (const Case& c : cases) {
        Term t(5, 30, 100);
        for (int n = 0; n < 300; ++n)
            t.write(linkLine(n));
        c.act(t);
        EXPECT_TRUE(t.emu.linksAccounted()) << c.name;
        checkLinksLeadWhereTheyWere(t.emu);
        const int shown = targetsShown(t.emu);
        EXPECT_GE(t.emu.linkCount(), shown) << c.name;
        EXPECT_LE(t.emu.linkCount(), shown + c.slack) << c.name;
    }
}

TEST(TerminalLinks, RandomEditsNeverLeaveALinkLeadingElsewhere)
{
    // Links with addresses of their own among scrolling, regions, inserted and deleted
    // characters and lines, erasing, the alternate screen, reflowing resizes, smaller
    // scrollbacks and resets, past several tables' worth of targets. Each link's
    // address names the letter written in it: a cell whose link names another letter
    // has an id handed out again while it still held it.
    std::mt19937 random(79);
    const QByteArray edits[] = {"\r\n",     "\x1b[2J",  "\x1b[?1049h", "\x1b[?1049l",  "\x1b[3;3H", "\x1b[2;6r",
                                "\x1b[r",   "\r\n\r\n", "\x1b#8",      "\x1b[4@",      "\x1b[3P",   "\x1b[2M",
                                "\x1b[2L",  "\x1bM",    "\x1b[K",      "\x1b[1K",      "\x1b[5S",   "\x1b[3T",
                                "\x1b[7X",  "\x1b[20C", "0123 456 ",   "\xe7\x95\x8c", "\r\n\n",    "\x1b[?7l",
                                "\x1b[?7h", "\x1b[4h",  "\x1b[4l"};
    Term t(8, 24, 2500);
    int serial = 0;
    const auto linkRun = [&serial](char letter, int length) {
        return "\x1b]8;;https://example.com/" + QByteArray(1, letter) + "/" + QByteArray::number(serial++) + "\x1b\\"
               + QByteArray(length, letter);
    };
    // Nearly a table's worth of links in the main screen's scrollback, eight to a line:
    // at the start, and again near the end, where the table has to run full. Letters are only
    // ever written in links (DECALN's E aside): one without a link gave it up.
    const auto fill = [&] {
        t.write("\x1b]8;;\x1b\\\x1b[?1049l\x1b[r\x1b[4l\r\n");
        for (int lines = 0; lines < (TerminalLinkTable::Capacity - 100) / 8; ++lines) {
            QByteArray line;
            for (int k = 0; k < 8; ++k)
                line += linkRun(char('A' + serial % 26), 3);
            t.write(line + "\x1b]8;;\x1b\\\r\n");
        }
    };
    fill();
    bool open = false;
    const auto check = [&t](int step) {
        ASSERT_TRUE(t.emu.linksAccounted()) << "step " << step;
        for (int i = 0; i < t.emu.lineCount(); ++i) {
            for (const TerminalCell& cell : t.emu.line(i).cells) {
                if (!cell.link || cell.ch >= 128 || !std::isalpha(int(cell.ch)))
                    continue;
                const QString expected = QStringLiteral("https://example.com/") + QChar(char16_t(cell.ch)) + u'/';
                ASSERT_TRUE(t.emu.linkTarget(uint16_t(cell.link)).startsWith(expected))
                    << "step " << step << " line " << i << ": " << qPrintable(t.emu.linkTarget(uint16_t(cell.link)));
            }
        }
    };
    for (int step = 0; step < 1500; ++step) {
        if (step == 1300)
            fill(), open = false;
        if (random() % 100 == 0)
            t.emu.resize(2 + int(random() % 12), 2 + int(random() % 40));
        QByteArray chunk;
        for (int k = int(random() % 8); k >= 0; --k) {
            if (random() % 4) {
                // A run of one letter in a link of its own, now and then left open
                // when the next one opens or spread over several lines.
                const char letter = char('a' + random() % 26);
                chunk += linkRun(letter, 1 + int(random() % 12));
                if (random() % 4 == 0)
                    chunk += "\r\n" + QByteArray(1 + int(random() % 30), letter);
                open = random() % 5 == 0;
                if (!open)
                    chunk += "\x1b]8;;\x1b\\";
            } else if (!open) {
                // Edits that write text of their own (DECALN, plain text) only
                // outside a link.
                chunk += edits[random() % std::size(edits)];
            }
        }
        t.write(chunk);
        if (step % 100 == 0)
            check(step);
    }
    t.write("\x1b]8;;\x1b\\\x1b[?1049l");
    check(1500);
    // The table ran full, and the oldest lines gave up their links on the way.
    int unlinked = 0;
    for (int i = 0; i < t.emu.lineCount(); ++i)
        for (const TerminalCell& cell : t.emu.line(i).cells)
            unlinked += cell.ch < 128 && std::isalpha(int(cell.ch)) && cell.ch != U'E' && cell.link == 0;
    EXPECT_GT(unlinked, 0);
    EXPECT_GT(serial, 2 * TerminalLinkTable::Capacity);
    // A reset gives back every target, and the bookkeeping starts afresh.
    t.write("\x1b"
            "c");
    EXPECT_EQ(t.emu.linkCount(), 0);
    check(1501);
}

TEST(TerminalLinks, TheTableFindsEveryAddressItHoldsThroughAddsAndGiveBacks)
{
    // Targets come and go in random order with the table near full, so addresses share
    // and leave runs in its index: each one held is found under its own id, each one
    // given back is not found, and no id is handed out twice.
    std::mt19937 random(4101);
    TerminalLinkTable table;
    std::map<std::string, uint16_t> held;
    std::set<uint16_t> ids;
    int next = 0;
    for (int step = 0; step < 40000; ++step) {
        if (held.size() < size_t(TerminalLinkTable::Capacity) && (random() % 3 != 0 || held.empty())) {
            const std::string address = "https://example.com/" + std::to_string(next++);
            ASSERT_EQ(table.find(address), 0) << address;
            const uint16_t id = table.add(address);
            ASSERT_NE(id, 0) << "step " << step;
            ASSERT_TRUE(ids.insert(id).second) << "id " << id << " handed out twice";
            table.hold(id);
            held[address] = id;
        } else {
            auto gone = held.begin();
            std::advance(gone, random() % held.size());
            table.drop(gone->second);
            ASSERT_FALSE(table.contains(gone->second));
            ASSERT_EQ(table.find(gone->first), 0) << gone->first;
            ids.erase(gone->second);
            held.erase(gone);
        }
        if (step % 5000 == 0 || step == 39999) {
            for (const auto& [address, id] : held) {
                ASSERT_EQ(table.find(address), id) << "step " << step << " " << address;
                ASSERT_EQ(table.target(id), QString::fromStdString(address));
            }
            ASSERT_EQ(table.count(), int(held.size()));
        }
    }
    EXPECT_GT(next, 3 * TerminalLinkTable::Capacity);
}

TEST(TerminalLinks, TextMovedWithinItsLineLosesItsLinkWhenTheLineGivesItUp)
{
    // A link written far right, moved left within its line (characters deleted before
    // it) and right again (characters inserted), then a scrollback full of newer links
    // that makes the old lines give theirs up: the moved text's cells keep no id, which
    // would by then name another line's address.
    for (const QByteArray& move : {QByteArray("\x1b[1G\x1b[15P"), QByteArray("\x1b[1G\x1b[8@")}) {
        Term t(5, 30, TerminalEmulator::DefaultScrollbackLines);
        t.write("\x1b[16G\x1b]8;;https://example.com/moved\x1b\\MOVED\x1b]8;;\x1b\\" + move + "\r\n");
        EXPECT_TRUE(t.emu.linksAccounted()) << "the moved text lies outside the columns its line notes";
        for (int n = 0; n < 2 * TerminalLinkTable::Capacity; ++n)
            t.write(linkLine(n));
        EXPECT_TRUE(t.emu.linksAccounted());
        const TerminalRow& moved = t.emu.line(0);
        ASSERT_TRUE(t.emu.lineText(0).contains(QStringLiteral("MOVED")));
        for (size_t c = 0; c < moved.cells.size(); ++c)
            EXPECT_EQ(moved.cells[c].link, 0u) << "column " << c << " after " << move.toStdString().substr(1);
    }
}

TEST(TerminalLinks, AFullResetGivesBackEveryTarget)
{
    Term t(5, 30, TerminalEmulator::DefaultScrollbackLines);
    for (int n = 0; n < TerminalLinkTable::Capacity; ++n)
        t.write(linkLine(n));
    // A link left open goes too.
    t.write("\x1b]8;;https://example.com/open\x1b\\\x1b"
            "c");
    EXPECT_EQ(t.emu.linkCount(), 0);
    EXPECT_EQ(t.emu.linkAddressBytes(), 0u);
    t.write("plain ");
    EXPECT_EQ(t.emu.screenRow(0).cells[0].link, 0u) << "the link open before the reset";
    // The scrollback keeps its text, and none of its cells names a target any more.
    EXPECT_EQ(checkLinksLeadWhereTheyWere(t.emu), 0);

    t.write(linkLine(1 << 20));
    const TerminalCell& after = t.emu.screenRow(0).cells[6];
    ASSERT_NE(after.link, 0u) << "a link after reset is plain text";
    EXPECT_EQ(t.emu.linkTarget(uint16_t(after.link)), QString::fromUtf8(address(1 << 20)));
}

TEST(TerminalLinks, AnOverlongAddressOrIdLeavesItsTextPlain)
{
    const QByteArray longest = "https://example.com/" + QByteArray(qsizetype(VTState::MaxLinkAddressBytes) - 20, 'a');
    const QByteArray longestId(qsizetype(VTState::MaxLinkIdBytes), 'i');
    struct Case {
        const char* name;
        QByteArray params;
        QByteArray uri;
        bool linked;
    } cases[] = {
        {"address at the bound", {}, longest, true},
        {"address one byte longer", {}, longest + "b", false},
        {"a megabyte's address", {}, QByteArray(1000 * 1000, 'x'), false},
        {"id at the bound", "id=" + longestId, "https://example.com/", true},
        {"id one byte longer", "id=" + longestId + "j", "https://example.com/", false},
        {"a long id after other parameters", "x=1:id=" + longestId + "j", "https://example.com/", false},
        {"long parameters that are no id", "x=" + longestId + "j:id=1", "https://example.com/", true},
    };
    for (const Case& c : cases) {
        Term t(3, 30, 10);
        // A link open before it is closed by it, like any other.
        t.write("\x1b]8;;https://example.com/before\x1b\\");
        t.write("\x1b]8;" + c.params + ";" + c.uri + "\x1b\\text\x1b]8;;\x1b\\");
        EXPECT_EQ(t.emu.screenText(0), QStringLiteral("text")) << c.name;
        const TerminalCell& cell = t.emu.screenRow(0).cells[0];
        if (c.linked) {
            EXPECT_EQ(t.emu.linkTarget(uint16_t(cell.link)), QString::fromUtf8(c.uri)) << c.name;
        } else {
            EXPECT_EQ(cell.link, 0u) << c.name;
        }
    }

    // What links bring stays bounded however long their addresses: addresses of a
    // megabyte keep nothing, and past a sweep the table keeps the links still on the
    // grid (105 lines) and those since, each address once.
    Term t(5, 30, 100);
    for (int n = 0; n < 5; ++n)
        t.write("\x1b]8;;" + QByteArray(1000 * 1000, 'x') + QByteArray::number(n) + "\x1b\\x\x1b]8;;\x1b\\\r\n");
    EXPECT_EQ(t.emu.linkAddressBytes(), 0u);
    const QByteArray stem = "https://example.com/" + QByteArray(480, 'a');
    for (int n = 0; n < TerminalLinkTable::Capacity + 100; ++n)
        t.write("\x1b]8;;" + stem + QByteArray::number(n + 10000) + "\x1b\\x\x1b]8;;\x1b\\\r\n");
    EXPECT_GT(t.emu.linkCount(), 0);
    EXPECT_LE(t.emu.linkCount(), 105 + 100);
    EXPECT_EQ(t.emu.linkAddressBytes(), size_t(t.emu.linkCount()) * size_t(stem.size() + 5));
}

}  // namespace
