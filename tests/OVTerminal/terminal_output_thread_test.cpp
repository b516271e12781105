// The terminal's output parsed on its own thread: floods, the child's end, resizing and
// closing while output flows, and the highlighter switched off and on again.

#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalOutputHighlighterAdapter.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct Reports : QObject {
    QStringList titles;
    QList<std::optional<int>> ends;
    bool offGuiThread = false;
    std::function<void()> onEnd;
    void note()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offGuiThread = true;
    }
    // Direct connections: a report made on another thread would be seen there.
    void listen(TerminalSession& session)
    {
        connect(
            &session, &TerminalSession::titleChanged, this,
            [this](const QString& t) {
                note();
                titles << t;
            },
            Qt::DirectConnection);
        connect(
            &session, &TerminalSession::directoryChanged, this, [this] { note(); }, Qt::DirectConnection);
        connect(
            &session, &TerminalSession::finished, this,
            [this](std::optional<int> code) {
                note();
                if (onEnd)
                    onEnd();
                ends << code;
            },
            Qt::DirectConnection);
        connect(
            &session, &TerminalSession::launchFailed, this, [this] { note(); }, Qt::DirectConnection);
    }
};

QString screenOf(const TerminalWidget& view)
{
    const auto grid = view.emulator();
    QString out;
    for (int r = 0; r < grid->lineCount(); ++r)
        out += grid->lineText(r) + QLatin1Char('\n');
    return out;
}

void start(OVTerminalView& view, const QString& script)
{
    view.session().start("/bin/sh", {"-c", script}, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, "sh", std::nullopt);
}

// Every row of the screen and the scrollback as wide as the grid.
bool rowsFitTheGrid(const TerminalWidget& view)
{
    const auto grid = view.emulator();
    for (int r = 0; r < grid->lineCount(); ++r)
        if (int(grid->line(r).cells.size()) != grid->columns())
            return false;
    return true;
}

TEST(TerminalOutputThread, AFloodReachesTheScreenWholeBeforeTheEndIsReported)
{
    ORV_REQUIRE_HARNESS();
    TerminalSession session;
    OVTerminalView view(session);
    Reports reports;
    reports.listen(session);
    session.setOutputFilter(std::make_unique<TerminalOutputHighlighterAdapter>());
    bool lastLineShownAtEnd = false;
    reports.onEnd = [&] { lastLineShownAtEnd = screenOf(view).contains("the end of the flood"); };
    // Several megabytes: more than the output thread takes in before reading pauses.
    start(view, "seq 1 600000 | sed 's/^/line /'; printf '\\033]0;flood done\\007'; echo the end of the flood; "
                "exit 7");
    ASSERT_TRUE(waitUntil([&] { return !reports.ends.isEmpty(); }, 60000));
    EXPECT_TRUE(lastLineShownAtEnd) << screenOf(view).toStdString();
    EXPECT_EQ(reports.ends, (QList<std::optional<int>>{7}));
    EXPECT_EQ(reports.titles, QStringList{"flood done"});
    EXPECT_FALSE(reports.offGuiThread) << "reports reach the GUI thread";
    const QString screen = screenOf(view);
    EXPECT_TRUE(screen.contains("line 600000\nthe end of the flood\n"));
    // The scrollback holds the end of the flood in order.
    EXPECT_TRUE(screen.contains("line 595000\nline 595001\n"));
}

TEST(TerminalOutputThread, ResizingAndClosingWhileOutputFloodsAreSafe)
{
    ORV_REQUIRE_HARNESS();
    TerminalSession session;
    OVTerminalView view(session);
    Reports reports;
    reports.listen(session);
    session.setOutputFilter(std::make_unique<TerminalOutputHighlighterAdapter>());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 30000));
    start(view, "while :; do echo 'flooding the terminal with an endless stream of output lines'; done");
    ASSERT_TRUE(waitUntil([&] { return screenOf(view).contains("endless stream"); }));
    const QSize cell = view.cellSize();
    const int bar = view.scrollBar()->sizeHint().width();
    for (int i = 0; i < 12; ++i) {
        const int columns = 20 + (i * 37) % 90, rows = 5 + (i * 11) % 30;
        view.resize(cell.width() * columns + bar, cell.height() * rows);
        QCoreApplication::processEvents();
        EXPECT_EQ(view.columns(), columns);
        EXPECT_EQ(view.rows(), rows);
        EXPECT_TRUE(rowsFitTheGrid(view));
        view.scrollLines(3);
        view.repaint();
    }
    // The child's terminal follows the last size.
    EXPECT_EQ(session.windowSize(), (PtyProcess::WindowSize{uint16_t(view.rows()), uint16_t(view.columns())}));

    // Another view closed in the middle of a flood, its child still writing.
    auto otherSession = std::make_unique<TerminalSession>();
    auto other = std::make_unique<OVTerminalView>(*otherSession);
    Reports otherReports;
    otherReports.listen(*otherSession);
    otherSession->setOutputFilter(std::make_unique<TerminalOutputHighlighterAdapter>());
    start(*other, "while :; do echo 'another endless flood of output'; done");
    ASSERT_TRUE(waitUntil([&] { return screenOf(*other).contains("another endless flood"); }));
    other.reset();
    otherSession.reset();
    EXPECT_TRUE(otherReports.ends.isEmpty());

    session.terminate();
    ASSERT_TRUE(waitUntil([&] { return !reports.ends.isEmpty(); }));
    EXPECT_TRUE(rowsFitTheGrid(view));
    EXPECT_FALSE(reports.offGuiThread);
}

// A view that counts how often it is told of new output and how often it paints.
struct CountingView : OVTerminalView {
    using OVTerminalView::OVTerminalView;
    int damageWakes = 0;
    int paints = 0;
    void sessionDamaged() override
    {
        ++damageWakes;
        OVTerminalView::sessionDamaged();
    }
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        OVTerminalView::paintEvent(event);
    }
};

TEST(TerminalOutputThread, AFloodWakesTheViewNoMoreOftenThanItDraws)
{
    // The view is told of output once and then takes it frame by frame; only a frame
    // that found nothing new lets the next output tell it again. So however many reads
    // and slices a flood takes, the view is not woken more often than it paints.
    ORV_REQUIRE_HARNESS();
    TerminalSession session;
    CountingView view(session);
    Reports reports;
    reports.listen(session);
    session.setOutputFilter(std::make_unique<TerminalOutputHighlighterAdapter>());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 30000));
    QCoreApplication::processEvents();
    view.damageWakes = view.paints = 0;
    start(view, "seq 1 100000 | sed 's/^/a flood of numbered lines /'; echo flood over");
    ASSERT_TRUE(waitUntil([&] { return !reports.ends.isEmpty(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return screenOf(view).contains("flood over"); }));
    EXPECT_GT(view.paints, 0);
    EXPECT_LE(view.damageWakes, view.paints + 2) << view.damageWakes << " wake-ups for " << view.paints << " frames";
}

TEST(TerminalOutputThread, AChildOutrunningTheScreenWaitsWhileTheGridIsHeld)
{
    // Nothing is read ahead while the output thread cannot parse: the child blocks in
    // its writes instead of memory filling up, and nothing is lost once it can go on.
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    const QString marker = dir.filePath("wrote-everything");
    TerminalSession session;
    OVTerminalView view(session);
    Reports reports;
    reports.listen(session);
    {
        auto grid = session.output().lock();
        session.output().emulator().setScrollbackLimit(100000);
    }
    start(view, QStringLiteral("echo started; seq 1 60000; : > '%1'; echo all written").arg(marker));
    ASSERT_TRUE(waitUntil([&] { return screenOf(view).contains("started"); }));
    {
        auto grid = session.output().lock();
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 1500) {
            ASSERT_FALSE(QFile::exists(marker)) << "the output was read on while the grid was held";
            QThread::msleep(50);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !reports.ends.isEmpty(); }, 60000));
    EXPECT_TRUE(QFile::exists(marker));
    const QString screen = screenOf(view);
    EXPECT_TRUE(screen.contains("1\n2\n3\n")) << "the start of the output is kept";
    EXPECT_TRUE(screen.contains("59999\n60000\nall written\n"));
    int numbered = 0;
    for (const QString& line : screen.split(QLatin1Char('\n')))
        numbered += !line.isEmpty() && line.front().isDigit();
    EXPECT_EQ(numbered, 60000);
}

TEST(TerminalOutputThread, AChildWhoseTerminalALeftoverProcessKeepsOpenStillEnds)
{
    // No hang-up comes while a process left behind (deaf to it) holds the terminal: the
    // end is reported after a moment all the same, after the output written before it.
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    const QString marker = dir.filePath("holder-ended");
    TerminalSession session;
    OVTerminalView view(session);
    Reports reports;
    reports.listen(session);
    bool lastWordsShownAtEnd = false;
    reports.onEnd = [&] { lastWordsShownAtEnd = screenOf(view).contains("last words"); };
    start(view, QStringLiteral("(trap '' HUP; sleep 8; : > '%1') & echo last words; exit 4").arg(marker));
    ASSERT_TRUE(waitUntil([&] { return !reports.ends.isEmpty(); }));
    EXPECT_FALSE(QFile::exists(marker)) << "the end waited for the process left behind";
    EXPECT_TRUE(lastWordsShownAtEnd);
    EXPECT_EQ(reports.ends, (QList<std::optional<int>>{4}));
}

// The colour of the cells that show `word` on the last line holding it.
uint32_t colourOf(const TerminalWidget& view, const QString& line, int column)
{
    const auto grid = view.emulator();
    for (int r = grid->lineCount() - 1; r >= 0; --r)
        if (grid->lineText(r) == line)
            return grid->line(r).cells[size_t(column)].fg;
    return 0xFFFFFFFFu;
}

TEST(TerminalOutputThread, ASwitchedOffHighlighterTakesUpTheStreamWhenSwitchedOn)
{
    TerminalSession session;
    OVTerminalView view(session);
    auto owned = std::make_unique<TerminalOutputHighlighterAdapter>();
    TerminalOutputHighlighterAdapter* highlighter = owned.get();
    session.setOutputFilter(std::move(owned));
    // As the pty's reader hands the child's output over: filtered and parsed on the
    // output thread.
    auto show = [&](const QByteArray& bytes, const QString& line) {
        session.output().post(bytes);
        return waitUntil([&] { return screenOf(view).contains(line); }, 10000);
    };
    const uint32_t errorRed = TerminalColor::indexed(9);  // what the highlighter gives "error"

    ASSERT_TRUE(show("an error\r\n", "an error"));
    EXPECT_EQ(colourOf(view, "an error", 3), errorRed);

    // Off: output passes as it is, and the program's own colour is set meanwhile.
    highlighter->setEnabled(false);
    ASSERT_TRUE(show("off error\r\n\x1b[31m", "off error"));
    EXPECT_EQ(colourOf(view, "off error", 4), TerminalColor::Default);

    // On again: the program still draws in red, so nothing is decorated ...
    highlighter->setEnabled(true);
    ASSERT_TRUE(show("red error\r\n", "red error"));
    EXPECT_EQ(colourOf(view, "red error", 4), TerminalColor::indexed(1));
    // ... until it resets its colours.
    ASSERT_TRUE(show("\x1b[0mplain error\r\n", "plain error"));
    EXPECT_EQ(colourOf(view, "plain error", 6), errorRed);

    // Switched on in the middle of a sequence: the rest of it is not taken for text.
    highlighter->setEnabled(false);
    ASSERT_TRUE(show("before\r\n\x1b[3", "before"));
    highlighter->setEnabled(true);
    ASSERT_TRUE(show("2m green error\r\n", "green error"));
    EXPECT_FALSE(screenOf(view).contains("2m green"));
    EXPECT_EQ(colourOf(view, " green error", 7), TerminalColor::indexed(2));
    ASSERT_TRUE(show("\x1b[0mlater error\r\n", "later error"));
    EXPECT_EQ(colourOf(view, "later error", 6), errorRed);
}

// The pty's reader posts output from its own thread while the GUI thread writes text of
// its own: the text goes between two pieces of output, never into one. Each piece is
// whole lines and longer than a slice, so text that landed between two slices of a
// piece would split one of its lines.
TEST(TerminalOutputThread, OwnTextNeverLandsInsideOutputPostedFromAnotherThread)
{
    TerminalSession session;
    OVTerminalView view(session);
    {
        auto grid = session.output().lock();
        session.output().emulator().setScrollbackLimit(100000);
    }
    QByteArray piece;
    for (int i = 0; i < 800; ++i)
        piece += "output line " + QByteArray::number(1000 + i) + " of a piece posted elsewhere\r\n";
    ASSERT_GT(piece.size(), TerminalOutputThread::SliceBytes);
    constexpr int kPieces = 40;
    std::atomic<bool> posted{false};
    std::thread reader([&] {
        // A pause after each piece lets the output thread run out of work, so text of our
        // own often finds nothing waiting just as the next piece comes.
        for (int i = 0; i < kPieces; ++i) {
            session.output().post(piece.constData(), piece.size());
            QThread::msleep(3);
        }
        posted = true;
    });
    // Our own text stops short of what, with the output, would overflow the
    // scrollback: a slow machine leaves the loop below running for long, and lines
    // that scrolled away could not be counted.
    constexpr int kMostOwnLines = 60000;
    int written = 0;
    while (!posted) {
        if (written == kMostOwnLines) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
            continue;
        }
        session.output().write("== text of our own ==\r\n");
        if (++written % 16 == 0)
            QCoreApplication::processEvents();
    }
    reader.join();
    bool done = false;
    session.output().whenParsed([&] { done = true; }, true);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const auto grid = view.emulator();
    int outputLines = 0, ownLines = 0;
    for (int r = 0; r < grid->lineCount(); ++r) {
        const QString line = grid->lineText(r);
        if (line == QLatin1String("== text of our own =="))
            ++ownLines;
        else if (line.startsWith(QLatin1String("output line ")) && line.endsWith(QLatin1String(" elsewhere")))
            ++outputLines;
        else
            ASSERT_TRUE(line.isEmpty()) << "a line cut by text of our own: " << line.toStdString();
    }
    EXPECT_EQ(outputLines, kPieces * 800);
    EXPECT_EQ(ownLines, written);
}

}  // namespace
