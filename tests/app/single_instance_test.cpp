// One running copy per user: the real orvalis binary started twice on the
// harness's display over the same folders. The second launch ends at once with
// status 0 and the first copy's window gets the keyboard back; what a killed
// copy leaves behind does not stop the next start.

#include "tests/app/AppEnvironment.h"
#include "tests/app/TestDisplay.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The application over folders of the test's own, on the harness's display.
class AppSingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORV_REQUIRE_HARNESS();
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
        m_env = appEnvironment(m_dir, runtime());
    }

    QString runtime() const { return m_dir.filePath(QStringLiteral("run")); }
    QString askpassSocket(qint64 pid) const { return runtime() + QStringLiteral("/askpass-%1.sock").arg(pid); }

    std::unique_ptr<QProcess> launch(const QString& runtimeDirectory = {}) const
    {
        auto app = std::make_unique<QProcess>();
        QProcessEnvironment env = m_env;
        if (!runtimeDirectory.isEmpty())
            env.insert(QStringLiteral("ORV_RUNTIME_DIR"), runtimeDirectory);
        app->setProcessEnvironment(env);
        app->setProcessChannelMode(QProcess::MergedChannels);
        app->start(QStringLiteral(ORV_APP_BINARY), {});
        return app;
    }

    // Started through to a running model (its askpass socket) and a shown window.
    xcb_window_t waitUntilRunning(QProcess& app, const TestDisplay& display, const QString& runtimeDirectory = {}) const
    {
        const QString socket = (runtimeDirectory.isEmpty() ? runtime() : runtimeDirectory)
                               + QStringLiteral("/askpass-%1.sock").arg(app.processId());
        xcb_window_t window = XCB_WINDOW_NONE;
        waitUntil(
            [&] {
                window = display.windowOf(app.processId());
                return (window != XCB_WINDOW_NONE && QFileInfo::exists(socket)) || app.state() == QProcess::NotRunning;
            },
            60000);
        return app.state() == QProcess::Running ? window : xcb_window_t(XCB_WINDOW_NONE);
    }

    static void quit(QProcess& app)
    {
        ::kill(pid_t(app.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(60000));
        EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

TEST_F(AppSingleInstanceTest, ASecondLaunchBringsTheRunningWindowUpAndEnds)
{
    TestDisplay display;
    ASSERT_TRUE(display.isOpen());
    // No window manager runs, whether none ever ran or one ended and left its
    // mark on the root (the user switched managers, or one crashed).
    for (const bool endedManager : {false, true}) {
        SCOPED_TRACE(endedManager ? "a window manager ended" : "no window manager ran");
        display.markRootWithEndedWindowManager(endedManager);
        const std::unique_ptr<QProcess> first = launch();
        const xcb_window_t window = waitUntilRunning(*first, display);
        ASSERT_NE(window, XCB_WINDOW_NONE) << first->readAll().toStdString();
        // The first copy settles: the last event it saw is older than the focus
        // change below, as when the user has worked elsewhere for a while.
        waitUntil([] { return false; }, 1500);

        // Someone else has the keyboard when the user launches again.
        const xcb_window_t other = display.takeFocus();
        ASSERT_NE(other, XCB_WINDOW_NONE);
        ASSERT_TRUE(waitUntil([&] { return display.focus() == other; }));

        const std::unique_ptr<QProcess> second = launch();
        ASSERT_TRUE(second->waitForFinished(60000)) << "the second copy kept running";
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0) << second->readAll().toStdString();
        EXPECT_FALSE(QFileInfo::exists(askpassSocket(second->processId()))) << "the second copy started a model";

        EXPECT_TRUE(waitUntil([&] { return display.focus() == window; })) << "the running window has no keyboard";
        EXPECT_EQ(first->state(), QProcess::Running);
        quit(*first);
    }
    display.markRootWithEndedWindowManager(false);
}

TEST_F(AppSingleInstanceTest, UnderAWindowManagerASecondLaunchBringsTheWindowToTheUsersDesktop)
{
    // The user minimised the window, or left it on another virtual desktop, and
    // launches the application again from the desktop they are on.
    TestDisplay display;
    ASSERT_TRUE(display.isOpen());
    OpenboxSession openbox;
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();
    const auto xdotool = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral("xdotool"), arguments);
        return process.waitForFinished(10000) && process.exitCode() == 0;
    };
    ASSERT_TRUE(xdotool({QStringLiteral("set_num_desktops"), QStringLiteral("2")}));
    ASSERT_TRUE(waitUntil([&] { return display.desktop(display.root()) == 0u; }));

    const std::unique_ptr<QProcess> first = launch();
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(waitUntil(
        [&] {
            window = display.clientOf(first->processId());
            return window != XCB_WINDOW_NONE && display.activeWindow() == window
                   && QFileInfo::exists(askpassSocket(first->processId()));
        },
        60000))
        << "no managed, active window: " << first->readAll().toStdString();

    const struct {
        const char* where;
        QStringList hide;
    } cases[] = {
        {"minimised", {QStringLiteral("windowminimize"), QString::number(window)}},
        {"on another desktop",
         {QStringLiteral("set_desktop_for_window"), QString::number(window), QStringLiteral("1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_TRUE(xdotool(c.hide));
        ASSERT_TRUE(waitUntil([&] { return !display.isViewable(window) && display.activeWindow() != window; }))
            << "the window was not put out of sight";

        const std::unique_ptr<QProcess> again = launch();
        ASSERT_TRUE(again->waitForFinished(60000)) << "the second copy kept running";
        EXPECT_EQ(again->exitCode(), 0) << again->readAll().toStdString();
        EXPECT_TRUE(waitUntil([&] {
            return display.isViewable(window) && display.activeWindow() == window
                   && display.desktop(window) == display.desktop(display.root());
        })) << "the window is not in front of the user: on desktop "
            << display.desktop(window).value_or(99) << " while the user is on "
            << display.desktop(display.root()).value_or(99);
    }
    EXPECT_EQ(first->state(), QProcess::Running);
    quit(*first);
}

TEST_F(AppSingleInstanceTest, WhatAKilledCopyLeftBehindDoesNotBlockTheNextStart)
{
    TestDisplay display;
    ASSERT_TRUE(display.isOpen());
    const std::unique_ptr<QProcess> killed = launch();
    ASSERT_NE(waitUntilRunning(*killed, display), XCB_WINDOW_NONE) << killed->readAll().toStdString();
    ::kill(pid_t(killed->processId()), SIGKILL);
    ASSERT_TRUE(killed->waitForFinished(60000));
    EXPECT_TRUE(QFileInfo::exists(runtime() + QStringLiteral("/instance.lock")));
    EXPECT_TRUE(QFileInfo::exists(runtime() + QStringLiteral("/instance.sock"))) << "the killed copy's socket stays";

    const std::unique_ptr<QProcess> next = launch();
    ASSERT_NE(waitUntilRunning(*next, display), XCB_WINDOW_NONE) << next->readAll().toStdString();
    // It answers on the socket it made in place of the stale one.
    const std::unique_ptr<QProcess> later = launch();
    ASSERT_TRUE(later->waitForFinished(60000)) << "the later copy kept running";
    EXPECT_EQ(later->exitCode(), 0) << later->readAll().toStdString();
    EXPECT_EQ(next->state(), QProcess::Running);
    quit(*next);
}

TEST_F(AppSingleInstanceTest, ACopyWithAnotherRuntimeFolderRunsBesideAndSaysItSharesTheLibrary)
{
    // A home folder shared by two machines, or a copy with a /tmp of its own: the
    // runtime lock is not shared, the one beside the library is.
    TestDisplay display;
    ASSERT_TRUE(display.isOpen());
    const std::unique_ptr<QProcess> first = launch();
    ASSERT_NE(waitUntilRunning(*first, display), XCB_WINDOW_NONE) << first->readAll().toStdString();
    const QString otherRuntime = m_dir.filePath(QStringLiteral("run-elsewhere"));
    const std::unique_ptr<QProcess> second = launch(otherRuntime);
    ASSERT_NE(waitUntilRunning(*second, display, otherRuntime), XCB_WINDOW_NONE) << second->readAll().toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("data/Orvalis/instance.lock"))));
    quit(*second);
    const QString told = QString::fromUtf8(second->readAll());
    EXPECT_TRUE(told.contains(QStringLiteral("does not share this runtime folder"))) << told.toStdString();
    EXPECT_TRUE(told.contains(m_dir.filePath(QStringLiteral("data/Orvalis")))) << told.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    quit(*first);
}

}  // namespace

TEST_F(AppSingleInstanceTest, UnderAWindowManagerAnAlertAboutTheLibraryAtStartTakesTheKeyboard)
{
    // sessions.json is gone while its backup is there: the start shows the
    // sessions of the backup and says so in an alert, opened while the window is
    // first being mapped.
    const QString folder = m_dir.filePath(QStringLiteral("data/Orvalis"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile backup(folder + QStringLiteral("/sessions.json.bak"));
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    backup.write(R"({"schemaVersion":1,"folders":[],"sessions":[]})");
    backup.close();
    TestDisplay display;
    ASSERT_TRUE(display.isOpen());
    OpenboxSession openbox;
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();

    const std::unique_ptr<QProcess> app = launch();
    const auto named = [&](xcb_window_t window) {
        QProcess xprop;
        xprop.setProcessEnvironment(m_env);
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_NAME")});
        return xprop.waitForFinished(10000) ? QString::fromUtf8(xprop.readAllStandardOutput()) : QString();
    };
    QString focused;
    const auto alertHasTheKeyboard = [&] {
        const xcb_window_t focus = display.focus();
        focused = focus == XCB_WINDOW_NONE ? QString() : named(focus);
        return focused.contains(QStringLiteral("Sessions were loaded from the backup"));
    };
    // The keyboard goes to the alert, not to the window it blocks, and stays
    // there once the window manager has settled both windows.
    EXPECT_TRUE(waitUntil(
        [&] { return display.clientOf(app->processId()) != XCB_WINDOW_NONE && alertHasTheKeyboard(); }, 60000))
        << "the keyboard is with " << focused.toStdString() << app->readAll().toStdString();
    waitUntil([] { return false; }, 2000);
    EXPECT_TRUE(alertHasTheKeyboard()) << "the keyboard is with " << focused.toStdString();
    quit(*app);
}
