/*
 * Runs small /bin/sh scripts through ChildProcess and checks what it reports: exit status or
 * killing signal, captured stdout with or without stderr, the environment and arguments given, an
 * output cap, timeouts, cancellation and start errors. Most tests go through the static run(),
 * which takes Options, an optional timeout in milliseconds and an optional cancellation token, and
 * returns a Result. The last test drives one ChildProcess object by hand: start, then waitFor,
 * terminate and isRunning.
 */
#include "OVPlatform/Core/ChildProcess.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

// With sh -c, the words after the script become $0, $1 and so on. Stdout is piped; stderr keeps
// its default mode, which the first test shows stays out of the output.
ChildProcess::Options shell(const QString& script)
{
    ChildProcess::Options o;
    o.program = QStringLiteral("/bin/sh");
    o.arguments = {QStringLiteral("-c"), script};
    o.stdoutMode = ChildProcess::Output::Pipe;
    return o;
}

}  // namespace

TEST(ChildProcess, ReportsExitStatusOutputAndSignal)
{
    // printf writes a NUL between a and b, so the expected output is the three bytes a, NUL, b.
    // The expected exit is not signalled, status 3, signal 0.
    ChildProcess::Result r = ChildProcess::run(shell(QStringLiteral("printf 'a\\0b'; echo err >&2; exit 3")));
    EXPECT_EQ(r.exit, (ChildExit{false, 3, 0}));
    EXPECT_EQ(r.output, QByteArray("a\0b", 3)) << "stderr stays out of stdout unless merged";

    ChildProcess::Options merged = shell(QStringLiteral("echo out; echo err >&2"));
    merged.stderrMode = ChildProcess::Output::ToStdout;
    EXPECT_EQ(ChildProcess::run(merged).output, QByteArray("out\nerr\n"));

    // $$ is the shell's own pid, so the shell kills itself: there is no exit status, only SIGKILL
    // as the signal.
    r = ChildProcess::run(shell(QStringLiteral("kill -KILL $$")));
    EXPECT_TRUE(r.exit.signaled);
    EXPECT_EQ(r.exit.signal, SIGKILL);
}

TEST(ChildProcess, EnvironmentArgumentsAndDefaultSignals)
{
    ChildProcess::Options o = shell(
        QStringLiteral("printf '%s|%s|' \"$ONLY\" \"$HOME\"; printf '%s' \"$1\"; "
                       "v=$(awk '/^SigIgn/{print $2}' /proc/self/status); [ $(( 0x$v & 0x1000 )) -eq 0 ] || echo ign"));
    // "zero" becomes $0 and "a b'c" becomes $1, and it reaches the script unsplit and unquoted.
    o.arguments << QStringLiteral("zero") << QStringLiteral("a b'c");
    // HOME is not in this list and prints as empty in the expected "1||", so the list replaces the
    // inherited environment rather than adding to it.
    o.environment = QStringList{QStringLiteral("ONLY=1"), QStringLiteral("PATH=/usr/bin:/bin")};
    // Bit 0x1000 of SigIgn is SIGPIPE.
    // The test main ignores SIGPIPE; the child must not inherit that.
    EXPECT_EQ(ChildProcess::run(o).output, QByteArray("1||a b'c"));
}

TEST(ChildProcess, LargeOutputNeverStallsTheChild)
{
    // 3,000,000 bytes is far more than a pipe holds, so run must keep draining stdout while it
    // waits, or the child blocks and the 30-second timeout fires.
    const ChildProcess::Result r = ChildProcess::run(shell(QStringLiteral("head -c 3000000 /dev/zero")), 30000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.output.size(), 3000000);
}

TEST(ChildProcess, OutputWithoutEndIsCutAtTheLimitAndTheChildStopped)
{
    ChildProcess::Options endless = shell(QStringLiteral("yes /remote/path/of/a/match"));
    // yes never ends on its own, so the result can only come back through the 1,000,000-byte cap:
    // output is cut to exactly that size and the run ends before the timeout.
    endless.outputLimit = 1000000;
    const ChildProcess::Result r = ChildProcess::run(endless, 30000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.outputCut);
    EXPECT_EQ(r.output.size(), 1000000);
    EXPECT_TRUE(r.output.startsWith("/remote/path/of/a/match\n"));

    // Output within the limit is whole and not marked.
    ChildProcess::Options small = shell(QStringLiteral("echo done"));
    // "done\n" is exactly 5 bytes, so output that exactly fills the limit still counts as whole.
    small.outputLimit = 5;
    const ChildProcess::Result whole = ChildProcess::run(small);
    EXPECT_FALSE(whole.outputCut);
    EXPECT_EQ(whole.output, QByteArray("done\n"));
}

TEST(ChildProcess, TimeOutTerminatesAndKillsAStubbornChild)
{
    QElapsedTimer clock;
    clock.start();
    // exec makes sleep the child itself, so the SIGTERM sent on timeout ends it directly.
    ChildProcess::Result r = ChildProcess::run(shell(QStringLiteral("exec sleep 30")), 300);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exit.signal, SIGTERM);

    // trap '' TERM makes the shell ignore SIGTERM, so after the timeout the stop must go on to
    // SIGKILL. Output written before the kill is still returned.
    r = ChildProcess::run(shell(QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done")), 300);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exit.signal, SIGKILL);
    EXPECT_EQ(r.output, QByteArray("ready\n"));
    // Both runs together must finish well under the 30 seconds that either sleep would take.
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST(ChildProcess, CancellationStopsTheChildAndThrows)
{
    CancellationSource source;
    // The thread cancels after 200 ms, while run is blocked on a 30-second child, so run must stop
    // the child and throw.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        source.cancel();
    });
    EXPECT_THROW(ChildProcess::run(shell(QStringLiteral("exec sleep 30")), std::nullopt, source.token()),
                 CancelledError);
    // Joined first so the token is surely cancelled before the next call reuses it.
    canceller.join();
    // A token cancelled beforehand starts nothing.
    EXPECT_THROW(ChildProcess::run(shell(QStringLiteral("exit 0")), std::nullopt, source.token()), CancelledError);
}

TEST(ChildProcess, StartFailureIsAnError)
{
    // The temporary directory starts empty, so the program path does not exist and starting it
    // fails with ENOENT.
    QTemporaryDir dir;
    ChildProcess::Options o;
    o.program = dir.filePath(QStringLiteral("missing"));
    try {
        ChildProcess::run(o);
        FAIL();
    } catch (const ChildProcessError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_TRUE(e.description().contains(QStringLiteral("No such file or directory")));
    }
}

TEST(ChildProcess, ManualControlWaitsAndTerminates)
{
    ChildProcess child;
    child.start(shell(QStringLiteral("exec sleep 30")));
    EXPECT_TRUE(child.isRunning());
    EXPECT_EQ(child.waitFor(50), std::nullopt);
    child.terminate();
    const auto exit = child.waitFor(10000);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGTERM);
    EXPECT_FALSE(child.isRunning());
    child.terminate();  // after reaping: nothing happens
}
