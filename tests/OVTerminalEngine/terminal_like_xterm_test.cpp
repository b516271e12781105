// Where programs told they run in an xterm rely on xterm's own behaviour. The expected
// screens and answers are xterm's (with its default resources) for the same output.
#include "OVTerminal/Engine/TerminalEmulator.h"

#include <gtest/gtest.h>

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

}  // namespace
