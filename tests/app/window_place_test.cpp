// The real orvalis binary under a window manager (openbox), quit with SIGTERM and
// started again over the same settings: its main window comes back exactly where
// it was, its title bar never above the screen.

#include "tests/app/AppEnvironment.h"
#include "tests/app/TestDisplay.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

namespace {

class AppWindowPlaceUnderAWindowManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_HARNESS();
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
        m_env = appEnvironment(m_dir, m_dir.filePath(QStringLiteral("run")));
    }

    QString defaultsFile() const { return m_dir.filePath(QStringLiteral("defaults.json")); }

    QJsonObject storedFrame() const
    {
        QFile file(defaultsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("mainWindowFrame")).toObject();
    }

    void storeFrame(int x, int y, const QJsonObject& margins = {})
    {
        QJsonObject frame{{"x", x},
                          {"y", y},
                          {"width", 900},
                          {"height", 600},
                          {"maximized", false},
                          {"sidebarWidth", 260},
                          {"sidebarVisible", true}};
        for (auto side = margins.begin(); side != margins.end(); ++side)
            frame.insert(side.key(), side.value());
        QFile file(defaultsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"mainWindowFrame", frame}}).toJson());
    }

    // One run: started until its window is managed and its frame's corner is where
    // `expected` says (the application places it once it knows the frame, which a
    // busy machine can hold up for seconds), then quit with SIGTERM. Where its
    // frame's corner stood.
    std::optional<QPoint> runOnce(const TestDisplay& display, const std::function<bool(const QPoint&)>& expected)
    {
        QProcess app;
        app.setProcessEnvironment(m_env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(ORV_APP_BINARY), {});
        const QString socket = m_dir.filePath(QStringLiteral("run/askpass-%1.sock").arg(app.processId()));
        std::optional<QPoint> corner;
        waitUntil(
            [&] {
                const xcb_window_t client = display.clientOf(app.processId());
                corner = client != XCB_WINDOW_NONE && display.isViewable(client) ? display.frameCorner(client)
                                                                                 : std::nullopt;
                return (corner && expected(*corner) && QFileInfo::exists(socket))
                       || app.state() == QProcess::NotRunning;
            },
            60000);
        // Settled: a window that is moved once placed would have moved by now.
        waitUntil([] { return false; }, 500);
        if (const xcb_window_t client = display.clientOf(app.processId()); client != XCB_WINDOW_NONE)
            corner = display.frameCorner(client);
        ::kill(pid_t(app.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(60000));
        EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
        return corner;
    }

    // One run quit as soon as its window exists, before the manager may have
    // framed it.
    void runAndQuitAtOnce(const TestDisplay& display)
    {
        QProcess app;
        app.setProcessEnvironment(m_env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(ORV_APP_BINARY), {});
        waitUntil(
            [&] { return display.clientOf(app.processId()) != XCB_WINDOW_NONE || app.state() == QProcess::NotRunning; },
            60000);
        ::kill(pid_t(app.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(60000));
        EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

TEST_F(AppWindowPlaceUnderAWindowManager, TheWindowComesBackWhereItWasAtEveryStartWithItsTitleBarOnTheScreen)
{
    TestDisplay display;
    ASSERT_TRUE(display.isOpen());
    OpenboxSession openbox;
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();

    // A record from before frames were measured puts the client area at the
    // stored corner once (its title bar brought onto the screen when that puts
    // it above); from then on the window stays where it is.
    storeFrame(70, -20);
    const std::optional<QPoint> first = runOnce(display, [](const QPoint& at) { return at.y() == 0; });
    ASSERT_TRUE(first) << "the window was never managed";
    EXPECT_EQ(first->y(), 0) << "the title bar is off the screen";
    const QJsonObject stored = storedFrame();
    const QJsonObject margins{{"frameLeft", stored.value(QStringLiteral("frameLeft"))},
                              {"frameTop", stored.value(QStringLiteral("frameTop"))},
                              {"frameRight", stored.value(QStringLiteral("frameRight"))},
                              {"frameBottom", stored.value(QStringLiteral("frameBottom"))}};
    ASSERT_GT(margins.value(QStringLiteral("frameTop")).toInt(), 0) << "no title bar was measured";

    const auto atStoredPlace = [](const QPoint& at) { return at == QPoint(70, 60); };
    storeFrame(70, 60, margins);
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        const std::optional<QPoint> corner = runOnce(display, atStoredPlace);
        ASSERT_TRUE(corner) << "the window was never managed";
        EXPECT_EQ(*corner, QPoint(70, 60));
        EXPECT_EQ(storedFrame().value(QStringLiteral("x")).toInt(), 70);
        EXPECT_EQ(storedFrame().value(QStringLiteral("y")).toInt(), 60);
    }

    // A quit right after the start, before the frame is known, keeps the record:
    // the next start is where the window was, at its size.
    const QJsonObject kept = storedFrame();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        runAndQuitAtOnce(display);
        EXPECT_EQ(QJsonDocument(storedFrame()).toJson(), QJsonDocument(kept).toJson());
    }
    const std::optional<QPoint> afterQuickQuits = runOnce(display, atStoredPlace);
    ASSERT_TRUE(afterQuickQuits) << "the window was never managed";
    EXPECT_EQ(*afterQuickQuits, QPoint(70, 60));

    // A place whose title bar would be above the screen (as the climbing left it)
    // comes down onto it, and stays there.
    storeFrame(70, -20, margins);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::optional<QPoint> corner = runOnce(display, [](const QPoint& at) { return at == QPoint(70, 0); });
        ASSERT_TRUE(corner) << "the window was never managed";
        EXPECT_EQ(*corner, QPoint(70, 0));
    }
}

}  // namespace
