// The real orvalis binary started on an X server that starts over whenever its
// last client leaves, as one that xinit starts for it, a kiosk's or a screenshot
// session's: its window must come every time.

#include "tests/app/AppEnvironment.h"
#include "tests/app/TestDisplay.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"
#include "tests/support/XvfbScreen.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Whether, from the first client on, the server ever had none left before a
// client of `pid` had been connected `connections` times: the moment such a
// server starts over and drops whoever connects then. Read from the server's
// audit log (-audit 4).
struct ClientCount {
    bool emptied = false;
    int connectionsOfPid = 0;
};
ClientCount countClients(const QString& log, qint64 pid, int connections)
{
    static const QRegularExpression connected(QStringLiteral(R"(client (\d+) connected from .*pid=(\d+))"));
    static const QRegularExpression disconnected(QStringLiteral(R"(client (\d+) disconnected)"));
    ClientCount count;
    int open = 0;
    for (const QString& line : log.split(u'\n')) {
        if (count.connectionsOfPid >= connections)
            break;
        if (const QRegularExpressionMatch match = connected.match(line); match.hasMatch()) {
            ++open;
            if (match.captured(2).toLongLong() == pid)
                ++count.connectionsOfPid;
        } else if (disconnected.match(line).hasMatch() && --open == 0) {
            count.emptied = true;
        }
    }
    return count;
}

TEST(AppOnAResettingDisplay, OpensItsWindowAndNeverLeavesTheServerWithoutClientsWhileItStarts)
{
    ORV_REQUIRE_HARNESS();
    XvfbScreen screen(
        1280, 800,
        {.resetsWhenLastClientLeaves = true, .extraArguments = {QStringLiteral("-audit"), QStringLiteral("4")}});
    ASSERT_FALSE(screen.display().isEmpty()) << screen.failure();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = appEnvironment(dir, dir.filePath(QStringLiteral("run/orv")));
    env.insert(QStringLiteral("DISPLAY"), screen.display());
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(ORV_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(30000)) << app.errorString().toStdString();
    const qint64 pid = app.processId();

    // No client of the test's own until the application has two connections
    // made (its look at the display and the toolkit's): one of the test's
    // would keep the server from starting over.
    ASSERT_TRUE(waitUntil(
        [&] { return countClients(screen.log(), pid, 2).connectionsOfPid == 2 || app.state() != QProcess::Running; },
        60000))
        << screen.log().toStdString();
    const ClientCount count = countClients(screen.log(), pid, 2);
    EXPECT_FALSE(count.emptied) << "the server had no client left while the application started:\n"
                                << screen.log().toStdString();

    TestDisplay display(screen.display());
    ASSERT_TRUE(display.isOpen());
    xcb_window_t window = XCB_WINDOW_NONE;
    waitUntil(
        [&] {
            window = display.windowOf(pid);
            return window != XCB_WINDOW_NONE || app.state() != QProcess::Running;
        },
        60000);
    EXPECT_NE(window, XCB_WINDOW_NONE) << app.readAll().toStdString();
    if (app.state() == QProcess::Running) {
        ::kill(pid_t(pid), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(60000));
    }
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
}

}  // namespace
