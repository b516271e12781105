/*
 * Starts real /bin/sh children through SpawnedChild and checks how they are reaped, signalled,
 * ended and connected. Tests read the child's output until a marker line arrives, so a signal or
 * close is sent only once the script has reached a known point. What the child received is
 * observed from inside the script: /proc/$$/fd shows its descriptors and /proc/$$/stat its
 * session. A failure to start is expected as a SpawnError naming the failed step and an errno
 * value.
 */
#include "OVPlatform/Core/SpawnedChild.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// argv[0] is "sh" and the script follows -c; output is a pipe, so outputFd() can be read by
// readUntil.
SpawnOptions shell(const char* script)
{
    SpawnOptions o;
    o.program = "/bin/sh";
    o.arguments = {"sh", "-c", script};
    o.output = SpawnOptions::Stream::pipe;
    return o;
}

// Reads `fd` until `text` has arrived or it ends; blocks as long as the child
// writes nothing, so the ctest time-out bounds a hang.
QByteArray readUntil(int fd, const QByteArray& text)
{
    QByteArray out;
    char buffer[4096];
    while (!out.contains(text)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried, not taken as the end of the stream.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file and a negative value is any other error; either way the loop returns
        // what has arrived so far.
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

}  // namespace

TEST(SpawnedChild, WaitsReapOnlyTheirOwnChild)
{
    SpawnedChild slow(shell("exec sleep 30"));
    SpawnedChild quick(shell("exit 7"));
    // The pid descriptor turns readable once that child has ended, which proves an exit status is
    // waiting before slow is asked, within a 20-second bound.
    ASSERT_TRUE(::poll(std::array{pollfd{quick.pidFd(), POLLIN, 0}}.data(), 1, 20000) == 1);
    // The other child has ended, but waiting on this one must not take its status.
    EXPECT_FALSE(slow.waitExit(50ms));
    EXPECT_FALSE(slow.exit());
    ASSERT_TRUE(quick.tryReap());
    // The fields read as signalled flag, exit code and signal number: here a normal exit with code
    // 7.
    EXPECT_EQ(quick.exit(), (ChildExit{false, 7, 0}));
    EXPECT_FALSE(quick.signal(SIGTERM)) << "a reaped child is never signalled";
}

TEST(SpawnedChild, TerminateEscalatesToKillAndDroppingTheOwnerEndsTheChild)
{
    SpawnedChild polite(shell("echo ready; exec sleep 30"));
    // Waiting for "ready" means the shell is running before terminate sends its first signal.
    ASSERT_TRUE(readUntil(polite.outputFd(), "ready").contains("ready"));
    EXPECT_EQ(polite.terminate(5s), (ChildExit{true, 0, SIGTERM}));

    SpawnedChild stubborn(shell("trap '' TERM; echo ready; while :; do sleep 0.05; done"));
    ASSERT_TRUE(readUntil(stubborn.outputFd(), "ready").contains("ready"));
    // The script ignores SIGTERM, so after the 200 ms grace the child is ended by SIGKILL and the
    // result records that signal.
    EXPECT_EQ(stubborn.terminate(200ms), (ChildExit{true, 0, SIGKILL}));

    pid_t pid = -1;
    {
        SpawnedChild dropped(shell("exec sleep 30"));
        pid = dropped.pid();
        // Signal 0 only tests that the process exists; it must still be running inside the scope.
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // Killed and reaped: no process and no zombie is left under that pid.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(SpawnedChild, TheChildGetsItsStreamsAndNothingElse)
{
    // A descriptor without close-on-exec, as a library might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A number of 3 or more is a descriptor beyond the standard three, so it would appear in the
    // child's listing if it were inherited.
    ASSERT_GE(leaked, 3);
    SpawnedChild child(shell("ls /proc/$$/fd; echo end"));
    // The shell lists only stdin, stdout and stderr; the leaked descriptor does not reach it.
    EXPECT_EQ(readUntil(child.outputFd(), "end\n"), QByteArray("0\n1\n2\nend\n"));
    ::close(leaked);
    // Reaps the child so it does not outlive the test as a zombie.
    child.waitExit();
}

TEST(SpawnedChild, OutputAndErrorGoToACopyOfTheCallersDescriptor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("child.log")));
    // Without close-on-exec, so only the layer keeps it from leaking under its own number.
    const int log = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log, 3);
    SpawnOptions o = shell("read _; ls /proc/$$/fd; echo failed >&2");
    o.input = SpawnOptions::Stream::pipe;
    o.output = SpawnOptions::Stream::descriptor;
    o.outputDescriptor = log;
    o.error = SpawnOptions::Stream::descriptor;
    o.errorDescriptor = log;
    SpawnedChild child(o);
    // With descriptor streams the parent keeps no end of its own, so both accessors report -1.
    EXPECT_EQ(child.outputFd(), -1);
    EXPECT_EQ(child.errorFd(), -1);
    // The child writes only after the caller has closed its own descriptor.
    ::close(log);
    // Closing the input pipe gives `read _` end of file, which lets the script go on to list its
    // descriptors and write to stderr.
    child.closeInput();
    ASSERT_TRUE(child.waitExit(20s));
    EXPECT_EQ(child.exit(), (ChildExit{false, 0, 0}));
    QFile written(dir.filePath(QStringLiteral("child.log")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Both streams reached the one file, and the listing shows only 0, 1 and 2, so the log was not
    // also left open under its own number.
    EXPECT_EQ(written.readAll(), QByteArray("0\n1\n2\nfailed\n"));

    SpawnOptions unset = shell("true");
    unset.error = SpawnOptions::Stream::descriptor;
    // errorDescriptor left unset
    try {
        SpawnedChild never(unset);
        FAIL() << "started without the descriptor to write to";
    } catch (const SpawnError& e) {
        EXPECT_EQ(e.stage, SpawnError::Stage::streams);
        // A descriptor stream without a descriptor fails at the streams step with EBADF, before
        // any program is started.
        EXPECT_EQ(e.code, EBADF);
    }
}

TEST(SpawnedChild, ASocketInputThatWasClosedFailsWithoutASignal)
{
    const auto previous = std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test
    // The script closes its end of the input socket and then keeps running, so the parent's end
    // sees a hang-up while the child is still alive.
    SpawnOptions o = shell("exec 0<&-; echo closed; exec sleep 30");
    o.input = SpawnOptions::Stream::socket;
    SpawnedChild child(o);
    ASSERT_TRUE(readUntil(child.outputFd(), "closed").contains("closed"));
    pollfd hangUp{child.inputFd(), 0, 0};
    ASSERT_EQ(::poll(&hangUp, 1, 20000), 1);
    EXPECT_TRUE(hangUp.revents & POLLHUP);
    char byte = 'x';
    const iovec part{&byte, 1};
    // Writing to the closed socket must return -1 with EPIPE; under SIG_DFL a raised SIGPIPE would
    // have killed the test process instead.
    EXPECT_EQ(child.writeInput(&part, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    std::signal(SIGPIPE, previous);
}

TEST(SpawnedChild, ATerminalChildRunsInItsOwnSessionWithTheTerminalAsItsOwn)
{
    SpawnOptions o;
    o.program = "/bin/sh";
    // stty size prints rows and columns; writing to /dev/tty needs a controlling terminal; field 6
    // of /proc/$$/stat is the session id, which equals the pid only for a session leader.
    o.arguments = {"sh", "-c",
                   "stty size; echo ok > /dev/tty; [ $(cut -d' ' -f6 /proc/$$/stat) -eq $$ ] && echo leader"};
    // Only PATH is passed, so the script does not depend on the test's own environment.
    o.environment = std::vector<QByteArray>{"PATH=/usr/bin:/bin"};
    o.terminal = SpawnOptions::WindowSize{24, 100};
    SpawnedChild child(o);
    const QByteArray out = readUntil(child.terminalFd(), "leader");
    // The terminal turns each newline into CR LF, so the size line reads "24 100\r\n".
    EXPECT_TRUE(out.contains("24 100\r\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("ok\r\n")) << "/dev/tty is the controlling terminal: " << out.toStdString();
    EXPECT_TRUE(out.contains("leader")) << out.toStdString();
    EXPECT_TRUE(child.waitExit(20s));
    EXPECT_EQ(child.exit(), (ChildExit{false, 0, 0}));
}

TEST(SpawnedChild, FailuresSayWhichStepFailed)
{
    SpawnOptions missing = shell("true");
    missing.program = "/nonexistent/program";
    try {
        SpawnedChild child(missing);
        FAIL() << "started a missing program";
    } catch (const SpawnError& e) {
        EXPECT_EQ(e.stage, SpawnError::Stage::program);
        // A missing program is reported at the program step with ENOENT.
        EXPECT_EQ(e.code, ENOENT);
    }
    SpawnOptions nowhere = shell("true");
    nowhere.workingDirectory = "/nonexistent/folder";
    try {
        SpawnedChild child(nowhere);
        FAIL() << "started in a missing folder";
    } catch (const SpawnError& e) {
        // Only the step is checked for a missing working folder, not the errno value.
        EXPECT_EQ(e.stage, SpawnError::Stage::workingDirectory);
    }
}
