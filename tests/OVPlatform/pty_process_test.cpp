#include "OVPlatform/Core/PtyOutputReader.h"
#include "OVPlatform/Core/PtyOutputReceiver.h"
#include "OVPlatform/Core/PtyProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int Deadline = 20000;

// Collects everything one run of a PtyProcess reports.
struct ChildRun {
    PtyProcess process;
    QByteArray output;
    std::optional<std::optional<int>> finished;
    std::optional<PtyProcess::LaunchFailure> failure;
    int finishCount = 0;

    ChildRun()
    {
        QObject::connect(&process, &PtyProcess::outputReceived, [this](const QByteArray& b) { output += b; });
        QObject::connect(&process, &PtyProcess::finished, [this](std::optional<int> code) {
            finished = code;
            ++finishCount;
        });
        QObject::connect(&process, &PtyProcess::launchFailed,
                         [this](const PtyProcess::LaunchFailure& f) { failure = f; });
    }
    bool shell(const QString& script, PtyProcess::WindowSize size = {24, 80}, QStringList env = {"PATH=/usr/bin:/bin"},
               std::optional<QString> cwd = std::nullopt)
    {
        return process.start("/bin/sh", {"-c", script}, env, "sh", cwd, size);
    }
    bool waitOutput(const char* text)
    {
        return QTest::qWaitFor([&] { return output.contains(text); }, Deadline);
    }
    bool waitEnd()
    {
        return QTest::qWaitFor([&] { return finished.has_value() || failure.has_value(); }, Deadline);
    }
};

TEST(PtyProcess, DeliversOutputThenTheExitStatus)
{
    ChildRun run;
    ASSERT_TRUE(run.shell("printf 'hello\\n'; exit 3"));
    EXPECT_TRUE(run.process.isRunning());
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.output.contains("hello\r\n"));  // through the terminal's line discipline
    ASSERT_TRUE(run.finished.has_value());
    EXPECT_EQ(*run.finished, std::optional<int>(3));
    EXPECT_FALSE(run.process.isRunning());
    QTest::qWait(100);
    EXPECT_EQ(run.finishCount, 1);
}

TEST(PtyProcess, LastOutputIsNotLostWhenTheChildExitsAtOnce)
{
    ChildRun run;
    ASSERT_TRUE(run.shell("head -c 300000 /dev/zero | tr '\\0' x; printf END"));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.output.count('x'), 300000);
    EXPECT_TRUE(run.output.endsWith("END"));
}

TEST(PtyProcess, ASignalEndsWithoutAnExitStatus)
{
    ChildRun run;
    ASSERT_TRUE(run.shell("kill -TERM $$"));
    ASSERT_TRUE(run.waitEnd());
    ASSERT_TRUE(run.finished.has_value());
    EXPECT_FALSE(run.finished->has_value());

    // terminate() hangs up on a child that would otherwise run forever.
    ChildRun endless;
    ASSERT_TRUE(endless.shell("echo ready; while :; do sleep 1; done"));
    ASSERT_TRUE(endless.waitOutput("ready"));
    endless.process.terminate();
    ASSERT_TRUE(endless.waitEnd());
    EXPECT_FALSE(endless.finished->has_value());
}

TEST(PtyProcess, LaunchFailuresAreReportedAsSuch)
{
    QTemporaryDir dir;
    using Stage = PtyProcess::LaunchFailure::Stage;
    struct Case {
        QString executable;
        std::optional<QString> cwd;
        PtyProcess::LaunchFailure expected;
    } cases[] = {
        {dir.path() + "/missing", std::nullopt, {Stage::program, dir.path() + "/missing", "No such file or directory"}},
        {dir.path(), std::nullopt, {Stage::program, dir.path(), "Permission denied"}},
        {"/bin/sh", dir.path() + "/gone", {Stage::workingDirectory, dir.path() + "/gone", "No such file or directory"}},
    };
    for (const Case& c : cases) {
        ChildRun run;
        bool reportedDuringStart = false;
        QObject::connect(&run.process, &PtyProcess::launchFailed, [&] { reportedDuringStart = true; });
        ASSERT_TRUE(run.process.start(c.executable, {}, {}, "x", c.cwd, {24, 80}));
        // Never reported from inside start(): the caller is still busy there.
        EXPECT_FALSE(reportedDuringStart);
        ASSERT_TRUE(run.waitEnd()) << c.executable.toStdString();
        ASSERT_TRUE(run.failure.has_value()) << c.executable.toStdString();
        EXPECT_EQ(*run.failure, c.expected)
            << run.failure->subject.toStdString() << ": " << run.failure->error.toStdString();
        EXPECT_FALSE(run.finished.has_value());
        EXPECT_FALSE(run.process.isRunning());
    }
}

TEST(PtyProcess, StartsWithArgumentZeroEnvironmentAndFolder)
{
    QTemporaryDir dir;
    ChildRun run;
    ASSERT_TRUE(run.process.start("sh", {"-c", "echo \"[$FOO][$HOME][$(pwd)][$(tr '\\0' ' ' < /proc/$$/cmdline)]\""},
                                  {"FOO=bar baz", "PATH=/usr/bin:/bin"}, "-login-sh", dir.path(), {24, 80}));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.output.contains(QStringLiteral("[bar baz][][%1][-login-sh -c ").arg(dir.path()).toUtf8()))
        << run.output.toStdString();
}

TEST(PtyProcess, InputReachesTheChildAndTheWindowSizeFollows)
{
    ChildRun run;
    ASSERT_TRUE(run.shell("trap 'stty size' WINCH; stty size; read line; echo \"got:$line\"; "
                          "while :; do sleep 0.05; done",
                          {30, 100}));
    ASSERT_TRUE(run.waitOutput("30 100"));
    run.process.write("typed text\n");
    ASSERT_TRUE(run.waitOutput("got:typed text"));
    run.process.setWindowSize({40, 120});
    ASSERT_TRUE(run.waitOutput("40 120"));
    run.process.terminate();
    ASSERT_TRUE(run.waitEnd());
}

TEST(PtyProcess, AnswersToAProgramThatDoesNotReadAreBounded)
{
    // A program that floods the terminal with queries and never reads the answers
    // must not make them pile up without end; the newest are kept.
    ChildRun run;
    ASSERT_TRUE(run.shell("stty -echo -icanon; echo ready; sleep 30"));
    ASSERT_TRUE(run.waitOutput("ready"));
    for (int i = 0; i < 20000; ++i)
        run.process.writeReply(QByteArray("\x1b[?1;2c") + QByteArray::number(i));
    EXPECT_LE(run.process.pendingReplyBytes(), PtyProcess::MaxPendingReplies);
    EXPECT_GT(run.process.pendingReplyBytes(), PtyProcess::MaxPendingReplies / 2);
    run.process.terminate();
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.process.pendingReplyBytes(), 0);
}

TEST(PtyProcess, ARunningProcessIsNotStartedTwiceAndCanBeRestarted)
{
    ChildRun run;
    ASSERT_TRUE(run.shell("read x"));
    EXPECT_FALSE(run.shell("true"));
    run.process.write("\n");
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(*run.finished, std::optional<int>(0));
    run.finished.reset();
    run.output.clear();
    ASSERT_TRUE(run.shell("echo again"));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.output.contains("again"));
}

TEST(PtyProcess, AFloodArrivesWholeInOrderAndInBoundedBlocks)
{
    // Numbered lines, so a lost, doubled or reordered block shows; a receiver that is
    // slow at first, as a terminal is while it draws.
    ChildRun run;
    qsizetype largest = 0;
    int blocks = 0;
    QObject::connect(&run.process, &PtyProcess::outputReceived, [&](const QByteArray& b) {
        largest = std::max(largest, b.size());
        if (++blocks < 5)
            QThread::msleep(20);
    });
    ASSERT_TRUE(run.shell("stty raw -echo; seq 1 400000; printf END"));
    ASSERT_TRUE(run.waitEnd());
    QByteArray expected;
    for (int i = 1; i <= 400000; ++i)
        expected += QByteArray::number(i) + '\n';
    expected += "END";
    EXPECT_EQ(run.output.size(), expected.size());
    EXPECT_TRUE(run.output == expected);
    EXPECT_LE(largest, PtyOutputReader::BlockSize);
    EXPECT_EQ(*run.finished, std::optional<int>(0));
}

TEST(PtyProcess, HeldOutputWaitsAndIsNotLostWhenTheChildEnds)
{
    // Held from the start: nothing is handed over until the hold ends or the child does,
    // and then all of it, before the exit status.
    ChildRun run;
    ASSERT_TRUE(run.shell("printf 'first\\n'; read line; printf 'second %s\\n' \"$line\"; exit 4"));
    run.process.setOutputHeld(true);
    run.process.write("go\n");
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.output.contains("first\r\n"));
    EXPECT_TRUE(run.output.endsWith("second go\r\n"));
    EXPECT_EQ(*run.finished, std::optional<int>(4));

    ChildRun released;
    ASSERT_TRUE(released.shell("printf 'one\\n'; read line; printf 'two\\n'"));
    released.process.setOutputHeld(true);
    released.process.setOutputHeld(false);
    ASSERT_TRUE(released.waitOutput("one\r\n"));
    released.process.setOutputHeld(true);
    released.process.setOutputHeld(false);
    released.process.write("\n");
    ASSERT_TRUE(released.waitEnd());
    EXPECT_TRUE(released.output.endsWith("two\r\n"));
}

TEST(PtyProcess, AChildOutrunningTheReceiverWaitsInsteadOfFillingMemory)
{
    // While the owner's thread takes nothing, at most a bounded amount is read ahead:
    // the child stays blocked in its writes and cannot reach the end of its script.
    QTemporaryDir dir;
    const QString marker = dir.filePath("wrote-everything");
    ChildRun run;
    ASSERT_TRUE(run.shell(QStringLiteral("stty raw -echo; head -c 16000000 /dev/zero; : > '%1'").arg(marker)));
    QElapsedTimer blocked;
    blocked.start();
    while (blocked.elapsed() < 1500) {
        ASSERT_FALSE(QFile::exists(marker)) << "16 MB were taken in without the receiver";
        QThread::msleep(50);
    }
    ASSERT_TRUE(run.waitEnd());
    EXPECT_EQ(run.output.size(), 16000000);
    EXPECT_TRUE(QFile::exists(marker));
}

// A receiver that reads the terminal on a thread of its own, as the terminal's output
// thread does: PtyProcess hands it the terminal at the start, waits for its hang-up (or
// detaches it when a background process keeps the terminal open and hands it what is
// left), and only then reports the end.
class ThreadReceiver final : public PtyOutputReceiver {
public:
    ~ThreadReceiver() override { detachTerminal(); }

    void attachTerminal(int fd, std::function<void()> hungUp) override
    {
        ++attached;
        m_stop = false;
        m_thread = std::thread([this, fd, hungUp = std::move(hungUp)] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                offOwnersThread = false;
            char buffer[4096];
            while (!m_stop) {
                pollfd p = {fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard lock(m_mutex);
                    m_taken.append(buffer, n);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    hungUp();
                    return;
                }
            }
        });
    }
    void detachTerminal() override
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
            ++detached;
        }
    }
    void receiveOutput(const char* bytes, qsizetype length) override
    {
        std::lock_guard lock(m_mutex);
        leftover += length;
        m_taken.append(bytes, length);
    }
    QByteArray taken()
    {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }

    std::atomic<int> attached{0};
    std::atomic<int> detached{0};
    std::atomic<bool> offOwnersThread{true};
    qsizetype leftover = 0;

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QByteArray m_taken;
};

struct ReceiverRun : ChildRun {
    ThreadReceiver receiver;
    QByteArray takenAtEnd;
    int detachedAtEnd = -1;

    ReceiverRun()
    {
        process.setOutputReceiver(&receiver);
        QObject::connect(&process, &PtyProcess::finished, [this] {
            takenAtEnd = receiver.taken();
            detachedAtEnd = receiver.detached;
        });
    }
};

TEST(PtyProcess, AReceiverReadsTheTerminalAndTheEndWaitsForItsHangUp)
{
    ReceiverRun run;
    ASSERT_TRUE(run.shell("stty raw -echo; seq 1 300000; printf END; exit 5"));
    ASSERT_TRUE(run.waitEnd());
    QByteArray expected;
    for (int i = 1; i <= 300000; ++i)
        expected += QByteArray::number(i) + '\n';
    expected += "END";
    EXPECT_EQ(run.takenAtEnd.size(), expected.size());
    EXPECT_TRUE(run.takenAtEnd == expected);
    EXPECT_TRUE(run.output.isEmpty()) << "nothing goes through outputReceived";
    EXPECT_TRUE(run.receiver.offOwnersThread);
    EXPECT_EQ(*run.finished, std::optional<int>(5));
    // Detached before the terminal closed, and only once; a second run attaches again.
    EXPECT_EQ(run.detachedAtEnd, 1);
    run.finished.reset();
    ASSERT_TRUE(run.shell("printf again; exit 6"));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_TRUE(run.takenAtEnd.endsWith("again"));
    EXPECT_EQ(run.receiver.attached, 2);
    EXPECT_EQ(*run.finished, std::optional<int>(6));
}

TEST(PtyProcess, ATerminalKeptOpenByABackgroundProcessIsDetachedAndItsRestHandedOver)
{
    // The child is gone but a process it left behind (deaf to the hang-up) keeps the
    // terminal open: no hang-up comes, so the end is reported after a moment, the
    // receiver detached and given what the terminal still held, while the holder lives.
    QTemporaryDir dir;
    const QString marker = dir.filePath("holder-ended");
    ReceiverRun run;
    ASSERT_TRUE(run.shell(
        QStringLiteral("stty raw -echo; (trap '' HUP; sleep 8; : > '%1') & printf 'last words'; exit 2").arg(marker)));
    ASSERT_TRUE(run.waitEnd());
    EXPECT_FALSE(QFile::exists(marker)) << "the end waited for the process left behind";
    EXPECT_TRUE(run.takenAtEnd.endsWith("last words")) << run.takenAtEnd.toStdString();
    EXPECT_EQ(run.detachedAtEnd, 1);
    EXPECT_EQ(*run.finished, std::optional<int>(2));
}

}  // namespace
