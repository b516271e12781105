// Hyperlinks (OSC 8) over a long run: the table of targets keeps giving links, holds
// only what the grid still shows, and bounds what one link may bring.
#include "OVTerminal/Engine/TerminalEmulator.h"
#include "OVTerminal/Engine/TerminalLinkTable.h"
#include "OVTerminal/Engine/VTState.h"

#include <gtest/gtest.h>

#include <optional>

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
