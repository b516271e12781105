// The highlighter's fast paths (sequences read where they stand in the chunk, text
// passed through without copying, the line kept as bytes) must not change a byte of
// what it writes: the straightforward version in ReferenceOutputHighlighter is fed the
// same chunks and must give the same output and the same state.
#include "OVTerminal/Text/OutputHighlighter.h"
#include "tests/OVTerminalText/ReferenceOutputHighlighter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Pieces of output as programs write it, the awkward ones included: sequences with
// colons, private and intermediate bytes, over-long parameter lists, control strings,
// broken UTF-8, backspaces and words and addresses the rules colour.
const char* const kPieces[] = {
    "error",
    "failed ",
    "ok ",
    " ",
    "  ",
    "\t",
    "worker 12 processed",
    "10.0.0.1",
    "fe80::1",
    "[::1]:22",
    "00:1a:2b:3c:4d:5e",
    "https://example.com/a?b=1",
    " --verbose",
    "-x",
    "[42]",
    "connection ",
    "refused",
    "no such file or directory",
    "2026-12-12 10:00:00",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa",
    "e\xcc\x81",
    "\xc3",
    "\xa9",
    "\xff",
    "\r\n",
    "\n",
    "\r",
    "\b",
    "\b\b\b",
    "\x07",
    "\x1b[m",
    "\x1b[0m",
    "\x1b[32m",
    "\x1b[1;33m",
    "\x1b[39m",
    "\x1b[49m",
    "\x1b[41m",
    "\x1b[7m",
    "\x1b[27m",
    "\x1b[;m",
    "\x1b[0;;7m",
    "\x1b[38;5;33m",
    "\x1b[38;5m",
    "\x1b[48;2;1;2;3m",
    "\x1b[38:2::1:2:3m",
    "\x1b[:31m",
    "\x1b[3x1m",
    "\x1b[>4;2m",
    "\x1b[99999999999m",
    "\x1b[0000000000000000000000000000000000000000000000000000000000000031;7m",
    "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;7m",
    "\x1b[?1049h",
    "\x1b[?1049l",
    "\x1b[?47;1h",
    "\x1b[?1047l",
    "\x1b[?m",
    "\x1b[K",
    "\x1b[2J",
    "\x1b[H",
    "\x1b[10C",
    "\x1b"
    "c",
    "\x1b(B",
    "\x1b",
    "\x1b[",
    "\x1b]0;error title\x07",
    "\x1b]8;;http://x\x1b\\",
    "\x1bP1$r\x1b\\",
    "\x1b]52;c;aGk=\x1b",
};

QByteArray randomStream(std::mt19937& random, int pieces)
{
    QByteArray stream;
    constexpr size_t count = sizeof kPieces / sizeof kPieces[0];
    for (int i = 0; i < pieces; ++i) {
        const unsigned kind = random() % 40;
        if (kind == 0) {
            stream.append(char(random() % 256));
        } else if (kind == 1) {
            stream.append(QByteArray(int(random() % 700), "ab -:.1"[random() % 7]));  // long lines
        } else if (kind == 2) {
            // A URL, an option or an address reaching over the part of the line the
            // rules are shown, or a run longer than any buffer for the line holds.
            static const char* const heads[] = {"http://h/", " --o", "[", "fe80:", "1.2.3.", "error"};
            stream.append(heads[random() % 6]);
            stream.append(QByteArray(int(random() % 5000), "a:1"[random() % 3]));
        } else {
            stream.append(kPieces[random() % count]);
        }
    }
    return stream;
}

std::string describe(const QByteArray& bytes)
{
    return bytes.left(400).toPercentEncoding(" ").toStdString();
}

TEST(OutputHighlighterEquivalence, SameBytesAndStateAsTheStraightforwardVersion)
{
    std::mt19937 random(2612);
    int decorated = 0;
    for (int round = 0; round < 600; ++round) {
        const QByteArray stream = randomStream(random, 1 + int(random() % 400));
        OutputHighlighter fast;
        ReferenceOutputHighlighter reference;
        QByteArray fastOut, referenceOut;
        qsizetype at = 0;
        int step = 0;
        while (at < stream.size()) {
            const qsizetype sizes[] = {1, 2, 5, 17, 255, 256, 700, 4096, 65536};
            const qsizetype size = std::min(sizes[random() % 9], stream.size() - at);
            const QByteArray chunk = stream.mid(at, size);
            at += size;
            if (random() % 50 == 0) {
                const bool enabled = random() % 2;
                fast.setEnabled(enabled);
                reference.setEnabled(enabled);
            }
            if (random() % 80 == 0) {
                const QString context = random() % 2 ? QStringLiteral("see http") : QStringLiteral("\u00e9 --");
                const bool fg = random() % 2, bg = random() % 2, inverse = random() % 2, alt = random() % 2;
                fast.resume(fg, bg, inverse, alt, context);
                reference.resume(fg, bg, inverse, alt, context);
            }
            const QByteArray a = fast.process(chunk);
            const QByteArray b = reference.process(chunk);
            ASSERT_EQ(a, b) << "round " << round << " step " << step << " chunk " << describe(chunk);
            fastOut += a;
            referenceOut += b;
            ASSERT_EQ(fast.hasPendingOutput(), reference.hasPendingOutput()) << "round " << round;
            ASSERT_EQ(fast.foregroundIsDefault(), reference.foregroundIsDefault()) << "round " << round;
            ASSERT_EQ(fast.backgroundIsDefault(), reference.backgroundIsDefault()) << "round " << round;
            ASSERT_EQ(fast.isInverse(), reference.isInverse()) << "round " << round;
            ASSERT_EQ(fast.isAlternateScreen(), reference.isAlternateScreen()) << "round " << round;
            if (random() % 8 == 0) {
                ASSERT_EQ(fast.lineContext(), reference.lineContext()) << "round " << round << " step " << step;
            }
            ++step;
        }
        ASSERT_EQ(fast.flush(), reference.flush()) << "round " << round;
        if (fastOut != stream)
            ++decorated;
    }
    EXPECT_GT(decorated, 200);  // the comparison covered decorated output, not only pass-through
}

}  // namespace

// The candidates of a line are kept as it grows, searched or not (in colours of its
// own); a line cut to its last part starts afresh. A URL that begins in what the
// rules were not shown and goes on into decorated text is coloured either way.
TEST(OutputHighlighterEquivalence, LinesThatGrowInTheirOwnColoursKeepTheirCandidates)
{
    const QByteArray line = "error " + QByteArray(60, 'w') + " ";
    const QByteArray streams[] = {
        // grown without being searched, then searched on
        line + "\x1b[32msee http\x1b[39ms://x.org/a b",
        // grown past the part kept, the URL near the start of what is kept
        line + "\x1b[32m" + QByteArray(300, 'x') + " https://h/" + QByteArray(189, 'a') + "\x1b[39mbcd e",
        line + "\x1b[32m" + QByteArray(300, 'x') + " --" + QByteArray(196, 'o') + "\x1b[39mpq r",
    };
    for (const QByteArray& stream : streams) {
        OutputHighlighter fast;
        ReferenceOutputHighlighter reference;
        QByteArray fastOut = fast.process(stream) + fast.flush();
        QByteArray referenceOut = reference.process(stream) + reference.flush();
        EXPECT_EQ(fastOut, referenceOut) << describe(stream);
        EXPECT_NE(fastOut, stream);
    }
}
