// The embedded X server against the real Xvfb and real X clients. Every test here
// takes displays from 41 to 60, so they run alone (see CMakeLists.txt).

#include "OVX11/Server/X11ServerError.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/Server/X11ServerState.h"
#include "tests/OVX11Server/X11ServerTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace X11ServerTest;

namespace {

// An empty environment keeps the host's ORV_X11_SERVER and ORV_X11_XKBDIR from choosing the
// server.
std::optional<X11ServerInstallation> realServer()
{
    return X11ServerInstallation::locate(QProcessEnvironment());
}

// Under CI a missing Xvfb fails the test, elsewhere it skips it; both return from the test body.
// The do-while lets the macro stand as one statement followed by a semicolon.
#define REQUIRE_XVFB(installation)                                                                                     \
    do {                                                                                                               \
        if (!(installation)) {                                                                                         \
            if (TestHarness::inCI())                                                                                   \
                FAIL() << "Xvfb is not installed";                                                                     \
            GTEST_SKIP() << "needs Xvfb";                                                                              \
        }                                                                                                              \
    } while (0)

// Permission bits, or -1 when the path is missing.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Writes a shell script with mode 0700 and returns its path; the fake servers below use $0 to keep
// their own files next to the script.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

bool endsWithin(pid_t pid, int timeoutMs)
{
    // A pidfd becomes readable once the process ends, even before it is reaped; a failed open is
    // taken as the process being gone.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;  // already gone
    pollfd p{fd, POLLIN, 0};
    // poll gives 1 when the end came within the timeout and 0 when it did not.
    const bool ended = ::poll(&p, 1, timeoutMs) == 1;
    ::close(fd);
    return ended;
}

}  // namespace

TEST(X11ServerDisplays, StartAdmitsOnlyOurCookieAndTheNextStartReusesDisplayAndCookie)
{
    const auto installation = realServer();
    REQUIRE_XVFB(installation);
    QTemporaryDir dir;
    const QString authority = X11ServerFiles::authorityPath(dir.path());

    auto first = std::make_shared<X11ServerProcess>(*installation, dir.path());
    std::atomic<int> exits{0};
    // Counts exit reports; both servers here are ended by stop, so none is expected.
    first->setOnExit([&] { ++exits; });
    const X11ServerEndpoint endpoint = first->startBlocking(800, 600, 96);
    // Without saved state the display comes from 41 to 60.
    EXPECT_GE(endpoint.display, 41);
    EXPECT_LE(endpoint.display, 60);
    EXPECT_TRUE(xdpyinfoConnects(endpoint.display, authority));
    QFile empty(dir.filePath(QStringLiteral("no-cookie")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // An authority file without the cookie must be refused, showing that the server admits only
    // the saved cookie.
    EXPECT_FALSE(xdpyinfoConnects(endpoint.display, empty.fileName()));

    EXPECT_EQ(modeOf(authority), 0600);
    EXPECT_EQ(modeOf(X11ServerFiles::logPath(dir.path())), 0600);
    EXPECT_EQ(modeOf(X11ServerFiles::statePath(dir.path())), 0600);
    EXPECT_EQ(modeOf(X11ServerFiles::xauthPath(dir.path())), 0700);
    EXPECT_EQ(X11ServerFiles::loadState(dir.path()), endpoint);

    first->stop();
    first->stop();  // a second stop does nothing
    // The display is free again once stop returns, which the second start relies on.
    EXPECT_FALSE(X11ServerFiles::isListening(endpoint.display));

    auto second = std::make_shared<X11ServerProcess>(*installation, dir.path());
    const X11ServerEndpoint again = second->startBlocking(800, 600, 96);
    // The second process reads the saved state and gets the same display and cookie, so the old
    // authority file still connects.
    EXPECT_EQ(again, endpoint);
    EXPECT_TRUE(xdpyinfoConnects(again.display, authority));
    second->stop();
    EXPECT_EQ(exits.load(), 0) << "a stopped server reports no exit";
}

TEST(X11ServerDisplays, AServerThatDiesByItselfIsReported)
{
    const auto installation = realServer();
    REQUIRE_XVFB(installation);
    QTemporaryDir dir;
    auto server = std::make_shared<X11ServerProcess>(*installation, dir.path());
    std::atomic<int> exits{0};
    server->setOnExit([&] { ++exits; });
    server->startBlocking(640, 480, 96);
    // Exactly one Xvfb child of this process: the server just started.
    const QList<pid_t> xvfb = childrenNamed(::getpid(), QStringLiteral("Xvfb"));
    ASSERT_EQ(xvfb.size(), 1);
    ::kill(xvfb.first(), SIGKILL);
    // The exit is reported without any stop, and the later stop does not report it a second time.
    EXPECT_TRUE(waitUntil([&] { return exits.load() == 1; }));
    server->stop();
    EXPECT_EQ(exits.load(), 1);
}

TEST(X11ServerDisplays, AllDisplaysInUseGiveTheLastDisplaysMessage)
{
    const auto installation = realServer();
    REQUIRE_XVFB(installation);
    QList<std::pair<int, int>> held;  // display, listener
    // Every display from 41 to 60 gets a listener. occupyDisplay gives -1 for one that another
    // program already serves, and only the ones bound here are recorded for cleanup.
    for (int n = X11ServerFiles::firstDisplay; n <= X11ServerFiles::lastDisplay; ++n) {
        const int fd = occupyDisplay(n);
        if (fd >= 0)
            held.append({n, fd});
        ASSERT_TRUE(X11ServerFiles::isListening(n)) << n;
    }
    QTemporaryDir dir;
    auto server = std::make_shared<X11ServerProcess>(*installation, dir.path());
    try {
        server->startBlocking(640, 480, 96);
        ADD_FAILURE() << "started although every display is served";
    } catch (const X11ServerError& error) {
        // With no saved state the displays are tried from 41 to 60, so the message names the last
        // one, 60.
        EXPECT_EQ(error, X11ServerError::startFailed(QStringLiteral("display :60 is in use")));
        EXPECT_EQ(error.description(), QStringLiteral("The built-in X server did not start: display :60 is in use"));
    }
    // Closing a listener leaves its socket file, so each file is unlinked too.
    for (const auto& [n, fd] : held) {
        ::close(fd);
        ::unlink(QByteArray("/tmp/.X11-unix/X" + QByteArray::number(n)).constData());
    }
}

TEST(X11ServerDisplays, AStaleSocketFileDoesNotBlockTheSavedDisplay)
{
    const auto installation = realServer();
    REQUIRE_XVFB(installation);
    int free = -1;
    // Searches down from 60 for a display with neither a listener nor an X lock file.
    for (int n = 60; n >= 41 && free < 0; --n) {
        if (!X11ServerFiles::isListening(n) && !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            free = n;
    }
    ASSERT_GT(free, 0);
    // What a crashed server leaves behind: the socket file without a listener.
    const int fd = occupyDisplay(free);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(free)));
    ASSERT_FALSE(X11ServerFiles::isListening(free));

    QTemporaryDir dir;
    const X11ServerEndpoint saved{free, X11Authority::random()};
    // Saving the display makes it the first candidate, so getting it back shows the stale file was
    // replaced rather than the display skipped.
    X11ServerFiles::saveState(dir.path(), saved);
    auto server = std::make_shared<X11ServerProcess>(*installation, dir.path());
    EXPECT_EQ(server->startBlocking(640, 480, 96), saved);
    EXPECT_TRUE(xdpyinfoConnects(free, X11ServerFiles::authorityPath(dir.path())));
    server->stop();
}

TEST(X11ServerDisplays, AFailedStateSaveStopsTheServerItStarted)
{
    const auto installation = realServer();
    REQUIRE_XVFB(installation);
    QTemporaryDir dir;
    // A folder where the state file belongs cannot be replaced by a file.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("x11-state/keep")));
    auto server = std::make_shared<X11ServerProcess>(*installation, dir.path());
    // Xvfb starts, then saving the state fails with a file error.
    EXPECT_THROW(server->startBlocking(640, 480, 96), X11ServerFileError);
    // Neither the Xvfb child nor the sh watchdog may remain once the start has thrown.
    EXPECT_TRUE(childrenNamed(::getpid(), QStringLiteral("Xvfb")).isEmpty());
    EXPECT_TRUE(childrenNamed(::getpid(), QStringLiteral("sh")).isEmpty()) << "no watchdog left either";
}

TEST(X11ServerDisplays, WithoutItsFolderNoDisplayIsTried)
{
    QTemporaryDir dir;
    const QString script = writeScript(dir, QStringLiteral("fake-xvfb"), "echo called > \"$0.calls\"\n");
    // The runtime folder does not exist.
    auto server = std::make_shared<X11ServerProcess>(X11ServerInstallation{script, std::nullopt},
                                                     dir.filePath(QStringLiteral("gone")));
    EXPECT_THROW(server->startBlocking(640, 480, 96), X11ServerFileError);
    // The fake server records each run in a .calls file; its absence shows the server was never
    // launched.
    EXPECT_FALSE(QFile::exists(script + QStringLiteral(".calls")));
}

TEST(X11ServerDisplays, KillingTheOwnerWithSigkillEndsTheServerWithinASecond)
{
    const auto installation = realServer();
    REQUIRE_XVFB(installation);
    // Orphans of the owner come to this process, so they can be watched and reaped.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QTemporaryDir dir;
    QProcess owner;
    // x11-server-owner is built next to this test binary and is given the folder to keep its state
    // in.
    owner.start(QCoreApplication::applicationDirPath() + QStringLiteral("/x11-server-owner"), {dir.path()});
    ASSERT_TRUE(owner.waitForStarted(10000));
    // Waits up to 30 seconds for the owner to print its line or to stop running.
    ASSERT_TRUE(waitUntil([&] { return owner.canReadLine() || owner.state() != QProcess::Running; }, 30000));
    // The line holds the display number and the pid of the later child; on any other shape, the
    // owner's error output is shown.
    const QList<QByteArray> facts = owner.readLine().trimmed().split(' ');
    ASSERT_EQ(facts.size(), 2) << owner.readAllStandardError().toStdString();
    const int display = facts[0].toInt();
    const pid_t laterChild = facts[1].toInt();

    // The server and its sh watchdog are children of the owner, one of each.
    const QList<pid_t> xvfb = childrenNamed(pid_t(owner.processId()), QStringLiteral("Xvfb"));
    const QList<pid_t> watchdog = childrenNamed(pid_t(owner.processId()), QStringLiteral("sh"));
    ASSERT_EQ(xvfb.size(), 1);
    ASSERT_EQ(watchdog.size(), 1);
    ASSERT_TRUE(X11ServerFiles::isListening(display));

    ::kill(pid_t(owner.processId()), SIGKILL);
    // After the owner gets SIGKILL, Xvfb must end within one second; the watchdog gets five.
    EXPECT_TRUE(endsWithin(xvfb.first(), 1000)) << "Xvfb outlived its owner";
    EXPECT_TRUE(endsWithin(watchdog.first(), 5000));
    owner.waitForFinished(5000);
    ::kill(laterChild, SIGKILL);
    for (pid_t pid : xvfb + watchdog + QList<pid_t>{laterChild})
        ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(X11ServerFiles::isListening(display));
}

TEST(X11ServerDisplays, AWrongOrLateAnswerMovesOnToTheNextDisplay)
{
    QTemporaryDir dir;
    // First launch answers with another number and logs why, the second never
    // answers, the third serves.
    const QString script = writeScript(
        dir, QStringLiteral("fake-xvfb"),
        "count=$(cat \"$0.count\" 2>/dev/null || echo 0); count=$((count + 1)); echo $count > \"$0.count\"\n"
        "echo \"$# $1\" >> \"$0.calls\"\n"
        "n=${1#:}\n"
        "case $count in\n"
        "  1) echo 'first line' >&2; echo '  wrong display  ' >&2; echo >&2; echo $((n + 1)); exit 0 ;;\n"
        "  2) exec sleep 30 ;;\n"
        "  *) echo $n; exec sleep 30 ;;\n"
        "esac\n");
    // The state and sockets go in a folder of their own, apart from the script's count and calls
    // files.
    const QString runtime = dir.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    auto server = std::make_shared<X11ServerProcess>(X11ServerInstallation{script, std::nullopt}, runtime, 500);
    const X11ServerEndpoint endpoint = server->startBlocking(640, 480, 96);

    QFile calls(script + QStringLiteral(".calls"));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    // Three launches are logged, one per display tried.
    const QList<QByteArray> lines = calls.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    for (const QByteArray& line : lines)
        EXPECT_TRUE(line.startsWith("13 :")) << line.toStdString();
    // The endpoint is the display of the third launch, which echoed its own number; the first
    // launch answered another number and was passed over.
    EXPECT_EQ(lines[2], "13 :" + QByteArray::number(endpoint.display));
    // Only the third launch's sleep remains, because the second was ended when it stayed silent;
    // stop then ends the third.
    EXPECT_EQ(childrenNamed(::getpid(), QStringLiteral("sleep")).size(), 1) << "the silent one was terminated";
    server->stop();
    EXPECT_TRUE(childrenNamed(::getpid(), QStringLiteral("sleep")).isEmpty());
}

TEST(X11ServerDisplays, WhenEveryLaunchFailsTheLogsLastLineIsTheMessage)
{
    QTemporaryDir dir;
    // Prints an error line, then a line of one space to standard error; the blank line is passed
    // over when the message is chosen.
    const QString failing = writeScript(dir, QStringLiteral("failing"), "echo '(EE) no screens' >&2\necho ' ' >&2\n");
    // Exits with no output at all.
    const QString silent = writeScript(dir, QStringLiteral("silent"), "exit 1\n");
    struct Case {
        QString executable;
        QString message;
    };
    const QString missing = dir.filePath(QStringLiteral("missing"));
    // With nothing logged, the message names the last display tried, 60; a missing executable
    // gives its path with the system's reason.
    for (const Case& c : {Case{failing, QStringLiteral("(EE) no screens")},
                          Case{silent, QStringLiteral("display :60 is not available")},
                          Case{missing, QStringLiteral("Cannot start %1: No such file or directory").arg(missing)}}) {
        auto server = std::make_shared<X11ServerProcess>(X11ServerInstallation{c.executable, std::nullopt}, dir.path());
        try {
            server->startBlocking(640, 480, 96);
            ADD_FAILURE() << "a failing server started";
        } catch (const X11ServerError& error) {
            // The expected messages assume that display 60 was free for this process to try.
            if (X11ServerFiles::isListening(60))
                GTEST_SKIP() << "display 60 is served by another program";
            EXPECT_EQ(error, X11ServerError::startFailed(c.message));
        }
    }
}
