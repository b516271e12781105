#include "tests/support/AppShellFixture.h"

#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVUI/MainWindow.h"
#include "OVUI/Sidebar/SidebarView.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

void answerNextAlert(QObject* owner, std::function<void(QMessageBox*)> answer)
{
    auto* poll = new QTimer(owner);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert || !alert->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer(alert);
    });
    poll->start();
}

void AppShellTest::SetUp()
{
    ORV_REQUIRE_HARNESS();
    ASSERT_TRUE(m_dir.isValid());
    previousHome = qgetenv("HOME");
    const QString home = m_dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));

    startApp(false);
}

void AppShellTest::useFullMainWindow()
{
    app.reset();
    startApp(true);
}

void AppShellTest::startApp(bool fullMainWindow)
{
    OrvalisApp::Options options;
    if (fullMainWindow) {
        options.makeWindow = [](AppModel& model) -> QMainWindow* {
            auto* window = new MainWindow(model);
            window->setSidebar(new SidebarView(model, window->sidebarState()));
            return window;
        };
        options.openSettings = [](QMainWindow* window) {
            if (auto* main = qobject_cast<MainWindow*>(window))
                main->openSettings();
        };
    }
    options.paths = isolatedPaths();
    options.services = isolatedServices();
    app = std::make_unique<OrvalisApp>(std::move(options));
    // No welcome card: shells start at once.
    model().settings().setShowLocalBanner(false);
}

void AppShellTest::TearDown()
{
    alertWatches.reset();
    app.reset();
    if (!previousHome.isNull())
        qputenv("HOME", previousHome);
}

void AppShellTest::showAndActivate()
{
    app->showMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow(), 30000));
    // Without a window manager nobody else hands out the focus.
    QApplication::setActiveWindow(app->mainWindow());
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == app->mainWindow(); }));
}

void AppShellTest::press(int key, Qt::KeyboardModifiers modifiers)
{
    // Tests run side by side on one display without a window manager, so another
    // test's window can take the input focus at any moment; a shortcut then finds
    // no active window and does nothing. The user pressing keys has this window in
    // front (a dialog of ours that is active keeps the keys).
    if (!QApplication::activeWindow())
        QApplication::setActiveWindow(app->mainWindow());
    QTest::keyClick(app->mainWindow(), Qt::Key(key), modifiers);
    QApplication::processEvents();
}

void AppShellTest::openRunningLocalTabs(int count)
{
    for (int i = 0; i < count; ++i)
        model().openLocalTerminal();
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& tab : model().workspace().tabs())
            if (tab->state().kind != TerminalTab::State::Kind::running)
                return false;
        return true;
    })) << "local shells did not start";
}

QString AppShellTest::askpassSocket() const
{
    return m_dir.filePath(QStringLiteral("run/askpass-%1.sock").arg(qint64(::getpid())));
}
