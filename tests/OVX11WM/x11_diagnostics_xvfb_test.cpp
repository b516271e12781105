// The diagnostics' listing of the X side, against a real Xvfb with our manager and
// a real X client.

#include "OVX11/WM/X11Diagnostics.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Awaits the manager's run loop until it returns, then sets the shared flag. The test can then
// wait on `ended` to see that the loop stopped once its connection was closed.
QCoro::Task<void> runUntilEnd(X11WindowManager* manager, std::shared_ptr<bool> done)
{
    co_await manager->run();
    *done = true;
}

TEST(X11Diagnostics, ListTheRunningXSideAndNothingWithoutIt)
{
    // With no manager, the listing is empty and the pasteboard offer returns at once. Both are
    // checked before any X server exists.
    EXPECT_TRUE(X11Diagnostics::windows(nullptr, true).isEmpty());
    X11Diagnostics::offerPasteboard(nullptr);  // does nothing, and does not crash

    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    XConnection connection(server.socketPath(), server.authority().bytes());
    auto manager = waitTask(X11WindowManager::create(connection, X11Desktop{QRectF(0, 0, 1024, 768), 1}));
    waitTask(manager->start());
    auto ended = std::make_shared<bool>(false);
    // The task is held in `loop` so the coroutine running the manager lives as long as the test
    // does.
    QCoro::Task<void> loop = runUntilEnd(manager.get(), ended);

    std::unique_ptr<QProcess> xlogo(
        server.startClient(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("120x90+30+40")}));
    // Searches the manager's listing for a mapped window titled xlogo. It finds nothing until the
    // client has mapped its window, so the test polls it.
    const auto listed = [&] {
        for (const X11WindowDump& dump : X11Diagnostics::windows(manager.get(), false))
            if (dump.title == QStringLiteral("xlogo") && dump.isMapped)
                return std::optional<X11WindowDump>(dump);
        return std::optional<X11WindowDump>();
    };
    ASSERT_TRUE(waitUntil([&] { return listed().has_value(); }));
    const X11WindowDump dump = *listed();
    // The values come from the client's geometry argument 120x90+30+40: width 120, height 90, x
    // 30, y 40.
    EXPECT_EQ((QList<int>{dump.x, dump.y, dump.width, dump.height}), (QList<int>{30, 40, 120, 90}));
    EXPECT_FALSE(dump.overrideRedirect);
    EXPECT_FALSE(dump.hostFrame.has_value());
    EXPECT_TRUE(dump.png.isEmpty() && dump.icon.isEmpty() && dump.dockTile.isEmpty());
    // Checks the listed id against the server itself: the id is formatted as 0x plus hex digits,
    // the form xwininfo's -id takes.
    const QString info = QString::fromUtf8(server.runClient(
        QStringLiteral("xwininfo"), {QStringLiteral("-id"), QStringLiteral("0x") + QString::number(dump.id, 16)}));
    EXPECT_TRUE(info.contains(QStringLiteral("Width: 120"))) << info.toStdString();

    xlogo->kill();
    xlogo->waitForFinished(5000);
    // Closing the connection makes run() return, which sets `ended`. After that, the listing for
    // the same manager must be empty.
    connection.close();
    EXPECT_TRUE(waitUntil([&] { return *ended; }));
    EXPECT_TRUE(X11Diagnostics::windows(manager.get(), false).isEmpty());  // torn down with the connection
}

}  // namespace
