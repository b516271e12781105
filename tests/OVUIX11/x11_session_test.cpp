// Sessions with X11 forwarding through the root model as the application wires
// it: the tab's ssh gets our display and the orv-xauth script, a remote X client
// reaches our private server and shows on the desktop, the settings row follows,
// and quitting ends it all.

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVUI/MainWindow.h"
#include "OVUI/SettingsWindow.h"
#include "OVX11/Service/X11Service.h"
#include "OVX11/Server/X11ServerError.h"
#include "OVX11/WM/X11ClipboardBridge.h"
#include "OVX11/WM/X11WindowManager.h"
#include "tests/OVUI/AppModelFixture.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/OVX11Server/X11ServerTestSupport.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QWindow>

#include <unistd.h>

namespace {

class X11SessionTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        ORV_REQUIRE_HARNESS();
        if (!installation) {
            if (TestHarness::inCI())
                FAIL() << "Xvfb is not installed";
            GTEST_SKIP() << "needs Xvfb";
        }
    }
    void TearDown() override
    {
        if (model)
            model->shutdown();
        // The manager's event loop learns of the closed connection through the
        // event queue: let it finish.
        QCoreApplication::processEvents();
        AppModelTest::TearDown();
    }

    AppModel& makeX11Model(std::optional<X11ServerInstallation> server)
    {
        AppModel::Services services;
        services.x11Installation = std::move(server);
        model = &makeModel(services);
        return *model;
    }

    Session x11Session()
    {
        return saveHarnessSession(*model, QStringLiteral("x11"), {}, [](Session& s) { s.x11Forwarding = true; });
    }

    static QStringList environmentOf(pid_t pid)
    {
        QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList entries;
        for (const QByteArray& entry : file.readAll().split('\0'))
            if (!entry.isEmpty())
                entries << QString::fromLocal8Bit(entry);
        return entries;
    }

    QList<pid_t> servers() const { return X11ServerTest::childrenNamed(::getpid(), QStringLiteral("Xvfb")); }

    std::optional<X11ServerInstallation> installation = X11ServerInstallation::locate(QProcessEnvironment());
    AppModel* model = nullptr;
};

TEST_F(X11SessionTest, RemoteClientsReachOurServerAndQuittingEndsIt)
{
    AppModel& app = makeX11Model(installation);
    SettingsWindow settings(app);
    QLabel* row = settings.x11StatusLabel();
    EXPECT_EQ(row->text(), QStringLiteral("Starts with the first X11 session"));

    // An X11 session connects with X11: no question, and the tab's ssh starts
    // the X side and gets its display and the xauth script.
    const Session session = x11Session();
    app.connectSession(session.id);
    EXPECT_FALSE(app.x11MissingRequest());
    const std::shared_ptr<TerminalTab> tab = app.workspace().selectedTab();
    ASSERT_TRUE(tab && tab->session() && tab->session()->x11Forwarding);
    ASSERT_TRUE(waitUntil([&] { return tab->state().kind == TerminalTab::State::Kind::running; }));
    ASSERT_EQ(app.x11().state().kind, X11Service::State::Kind::running);
    const QString display = app.x11().state().detail;
    EXPECT_EQ(row->text(), QStringLiteral("Running on ") + display);

    const QStringList environment = environmentOf(tab->terminalSession().process().pid());
    EXPECT_TRUE(environment.contains(QStringLiteral("DISPLAY=") + display)) << environment.join(' ').toStdString();
    EXPECT_FALSE(environment.contains(QStringLiteral("DISPLAY=") + TestHarness::display()))
        << "ssh never sees the desktop's display";
    const QStringList arguments = app.launcher().builder.arguments(session);
    EXPECT_TRUE(arguments.contains(QStringLiteral("XAuthLocation=") + X11Service::xauthLocation(runtimeDirectory())));

    // A program on the server opens its window on our display, through ssh's
    // forwarding and the cookie the script hands ssh.
    tab->terminalSession().process().write("xlogo -geometry 120x90\n");
    ASSERT_TRUE(waitUntil([&] {
        X11WindowManager* manager = app.x11().manager();
        if (!manager)
            return false;
        for (const auto& window : manager->windows())
            if (window->isMapped && window->properties.className == QStringLiteral("XLogo"))
                return true;
        return false;
    }));
    EXPECT_EQ(app.x11().windowCount(), 1);
    // ...and the window shows on the desktop as one of our own, under its title.
    EXPECT_TRUE(waitUntil([] {
        for (QWindow* window : QGuiApplication::topLevelWindows())
            if (window->isVisible() && window->title().startsWith(QStringLiteral("xlogo")))
                return true;
        return false;
    }));
    EXPECT_EQ(row->text(), QStringLiteral("Running on ") + display + QStringLiteral(", 1 window"))
        << "the settings row follows the X side while it is open";

    // A copy or paste the clipboard bridge refuses reaches the user without an
    // alert that would lock the window: one non-modal notice, updated in place.
    {
        MainWindow window(app);
        window.show();
        const QString refusal = QStringLiteral("The text on the clipboard is larger than 8 MB");
        emit app.x11().manager()->clipboard().transferRefused(fixedWording(refusal));
        EXPECT_FALSE(app.errorMessage()) << "an alert for a refusal";
        EXPECT_EQ(app.x11Notice(), refusal);
        auto* notice = window.findChild<QMessageBox*>(QStringLiteral("x11-notice"));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->windowModality(), Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(notice->text(), refusal);
        const QString another = QStringLiteral("The text copied in an X11 window is larger than 8 MB");
        emit app.x11().manager()->clipboard().transferRefused(fixedWording(another));
        EXPECT_EQ(window.findChildren<QMessageBox*>(QStringLiteral("x11-notice")).size(), 1);
        EXPECT_EQ(notice->text(), another);
    }

    // Quitting ends the X server, and with it every X client's connection.
    app.shutdown();
    EXPECT_EQ(app.x11().state().kind, X11Service::State::Kind::stopped);
    EXPECT_EQ(row->text(), QStringLiteral("Starts with the first X11 session"));
    for (QWindow* window : QGuiApplication::topLevelWindows())
        EXPECT_FALSE(window->isVisible() && window->title().startsWith(QStringLiteral("xlogo")))
            << "the host window goes with the X side";
    // (Its display number is free again: another test may take it at once.)
    EXPECT_TRUE(waitUntil([&] { return servers().isEmpty(); }));
}

TEST_F(X11SessionTest, TheSettingsRowShowsAFailureAsTheServerWordsItInTheLanguageOfTheMoment)
{
    AppModel& app = makeX11Model(X11ServerInstallation{QStringLiteral("/bin/false"), std::nullopt});
    SettingsWindow settings(app);
    EXPECT_TRUE(app.x11().isAvailable());
    EXPECT_THROW(waitTask(app.x11().ensureRunning()), X11ServerError);
    ASSERT_EQ(app.x11().state().kind, X11Service::State::Kind::failed);
    EXPECT_FALSE(SettingsWindow::x11Status(app).isHealthy);

    // Our own words follow a switch of the language made after the failure; the
    // server's (after the colon) stay as they came.
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    const QString lead = QStringLiteral("The built-in X server did not start: ");
    const QString row = settings.x11StatusLabel()->text();
    ASSERT_TRUE(row.startsWith(lead)) << row.toStdString();
    const QString serverWords = row.mid(lead.size());
    struct Case {
        AppLanguage language;
        QString lead;
    };
    const Case cases[] = {{AppLanguage::russian, QStringLiteral("Встроенный X-сервер не запустился: ")},
                          {AppLanguage::english, lead}};
    for (const Case& c : cases) {
        L10n::shared().overrideForThisRun(c.language);
        EXPECT_EQ(settings.x11StatusLabel()->text(), c.lead + serverWords);
    }
}

}  // namespace
