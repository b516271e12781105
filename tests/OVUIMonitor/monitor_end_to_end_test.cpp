// The status bar of real ssh tabs to the harness's sshd, in the main window: live
// figures, a new interval, switching and closing tabs, the popovers, and a server
// whose status output is broken.

#include "OVMonitor/ServerMonitor.h"
#include "OVMonitor/StatFormat.h"
#include "OVSSH/ShellWords.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/MainWindow.h"
#include "OVUI/Monitor/ServerStatusBar.h"
#include "OVUI/Monitor/StatusItem.h"
#include "OVUI/Tabs/TerminalAreaView.h"
#include "tests/OVUIMonitor/MonitorTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

using Status = ServerMonitor::Status;

class MonitorEndToEndTest : public MonitorModelTest {
protected:
    void SetUp() override
    {
        MonitorModelTest::SetUp();
        // The window is built on the model that the base SetUp prepares, so the base call and the
        // harness check must come first.
        ORV_REQUIRE_HARNESS();
        window = std::make_unique<MainWindow>(*model);
        window->resize(1100, 700);
        window->show();
        // A fatal assertion here stops the test before its body runs, so no test ever drives a
        // window that was never exposed; the wait allows up to 30 seconds.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    }
    void TearDown() override
    {
        // The model is shut down while the window that shows it still exists; the window is
        // destroyed next, then the base fixture is torn down.
        if (model)
            model->shutdown();
        window.reset();
        MonitorModelTest::TearDown();
    }

    // A saved session that signs in to the harness, isolated from the machine's
    // own ssh configuration.
    Session harnessSession(const QString& name, const QString& key = TestHarness::sshKey())
    {
        Session s;
        // A fresh id on each call keeps two sessions with the same name apart in the library.
        s.id = QUuid::createUuid();
        s.name = name;
        s.host = TestHarness::sshHost();
        s.port = TestHarness::sshPort();
        s.user = TestHarness::sshUser();
        s.auth = AuthMethod::publicKey(key);
        // Passing the harness's own config file with -F and a dedicated known-hosts file keeps the
        // user's ssh configuration and known hosts out of the connection.
        s.extraOptions = ShellWords::join({QStringLiteral("-F"), TestHarness::sshConfig(), QStringLiteral("-o"),
                                           QStringLiteral("UserKnownHostsFile=") + TestHarness::knownHosts()});
        // The library is held here as a local copy, so the upsert takes effect only once the copy
        // is handed back through setLibrary.
        SessionLibrary library = model->library();
        library.upsert(s);
        model->setLibrary(library);
        return s;
    }
    // Call this afresh each time, since it can return null (with the monitor setting off) and
    // points at whichever bar the terminal area currently holds.
    ServerStatusBar* bar() const { return window->terminalArea()->statusBar(); }
    // findChildren searches recursively, so the texts of labels nested anywhere in a popover are
    // included.
    static QStringList labels(QWidget* w)
    {
        QStringList texts;
        for (QLabel* l : w->findChildren<QLabel*>())
            texts << l->text();
        return texts;
    }

    // Used as a failure message: the tab's state kind as a number, then every line the terminal
    // emulator holds.
    static QString screen(TerminalTab& tab)
    {
        const auto grid = TerminalTabView::of(tab)->emulator();
        const TerminalEmulator& e = *grid;
        QString text = QStringLiteral("state %1\n").arg(int(tab.state().kind));
        for (int r = 0; r < e.lineCount(); ++r)
            text += e.lineText(r) + u'\n';
        return text;
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(MonitorEndToEndTest, LiveFiguresFollowTheIntervalTheSelectedTabAndEndWithTheTab)
{
    const Session first = harnessSession(QStringLiteral("first"));
    model->connectSession(first.id);
    const std::shared_ptr<TerminalTab> tab1 = model->workspace().selectedTab();
    ServerMonitor& monitor1 = monitorOf(tab1);
    QSignalSpy started(&monitor1, &ServerMonitor::streamStarted);
    ASSERT_TRUE(bar());
    EXPECT_EQ(bar()->tab(), tab1.get());

    // Figures within two intervals of the script's start.
    ASSERT_TRUE(waitUntil([&] { return !started.isEmpty(); })) << screen(*tab1).toStdString();
    // The signal's first argument carries the interval the stream was started with, which is 2
    // here and 1 after the interval is changed below.
    EXPECT_EQ(started.first().first().toLongLong(), 2);
    // The 6000 ms limit allows two intervals of 2 seconds plus 2 seconds of slack.
    ASSERT_TRUE(waitUntil([&] { return monitor1.stats().has_value(); }, 2 * 2000 + 2000));
    // The labels are forced to reflect the latest sample now, instead of waiting for the bar's own
    // update.
    bar()->refreshNow();
    const ServerStats stats = *monitor1.stats();
    EXPECT_EQ(monitor1.status(), Status::live);
    EXPECT_EQ(bar()->identityItem()->label(), TestHarness::sshUser() + u'@' + *monitor1.host());
    EXPECT_TRUE(bar()->cpuItem()->label().endsWith(u'%'));
    EXPECT_TRUE(bar()->memoryItem()->label().endsWith(StatFormat::bytes(stats.memory.total)));
    EXPECT_TRUE(bar()->sentItem()->label().endsWith(QStringLiteral("b/s")));
    EXPECT_TRUE(bar()->receivedItem()->label().endsWith(QStringLiteral("b/s")));
    EXPECT_FALSE(bar()->uptimeItem()->label().isEmpty());
    EXPECT_FALSE(bar()->diskItems().isEmpty());
    EXPECT_EQ(stats.load.size(), 3);

    // Each popover opens with the last sample's details.
    QTest::mouseClick(bar()->memoryItem(), Qt::LeftButton);
    ASSERT_TRUE(bar()->memoryItem()->isOpen());
    EXPECT_TRUE(labels(bar()->memoryItem()->popover()).contains(StatFormat::bytes(monitor1.stats()->memory.total)));
    // The popover is closed again so that the items below are each opened on their own.
    bar()->memoryItem()->setOpen(false);
    const struct {
        StatusItem* item;
        QString title;
    } popovers[] = {{bar()->identityItem(), QStringLiteral("Connection")},
                    {bar()->cpuItem(), QStringLiteral("CPU")},
                    {bar()->sentItem(), QStringLiteral("Network")},
                    {bar()->receivedItem(), QStringLiteral("Network")},
                    {bar()->uptimeItem(), QStringLiteral("Uptime")},
                    {bar()->diskItems().first(), QStringLiteral("File Systems")}};
    // Each popover is expected to contain a label whose text is its title; the sent and received
    // items share the "Network" title.
    for (const auto& p : popovers) {
        p.item->setOpen(true);
        ASSERT_TRUE(p.item->isOpen()) << p.title.toStdString();
        EXPECT_TRUE(labels(p.item->popover()).contains(p.title)) << p.title.toStdString();
        p.item->setOpen(false);
    }

    // A new interval restarts the script once, at the new pace; the old one ends.
    const qsizetype before = started.size();
    model->settings().setMonitorInterval(1);
    ASSERT_TRUE(waitUntil([&] { return started.size() > before; }));
    EXPECT_EQ(started.last().first().toLongLong(), 1);
    // childSSHWith returns the process ids of ssh children whose command contains the text; the
    // script sleeping 2 seconds must disappear, and exactly one sleeping 1 second must remain.
    EXPECT_TRUE(waitUntil([] { return childSSHWith("else sleep 2;").isEmpty(); }));
    EXPECT_EQ(childSSHWith("else sleep 1;").size(), 1);
    // Exactly one restart: the interval change must not start the stream twice.
    EXPECT_EQ(started.size(), before + 1);

    // Another tab gets a bar of its own; only the tab on screen samples.
    const Session second = harnessSession(QStringLiteral("second"));
    model->connectSession(second.id);
    const std::shared_ptr<TerminalTab> tab2 = model->workspace().selectedTab();
    ASSERT_NE(tab2, tab1);
    ASSERT_TRUE(bar());
    EXPECT_EQ(bar()->tab(), tab2.get());
    ServerMonitor& monitor2 = monitorOf(tab2);
    ASSERT_TRUE(waitUntil([&] { return monitor2.stats().has_value(); }));
    // Two tabs are connected, but only one stream is running, which shows that only the selected
    // tab samples.
    EXPECT_EQ(childSSHWith("@@orv").size(), 1);
    EXPECT_TRUE(monitor1.stats().has_value());  // the hidden tab keeps its last figures

    model->workspace().setSelectedTabID(tab1->id());
    ASSERT_EQ(bar()->tab(), tab1.get());
    EXPECT_TRUE(bar()->showsStatistics());
    // Selecting the first tab again restarts its stream, so it reaches a second start after the
    // interval change.
    ASSERT_TRUE(waitUntil([&] { return started.size() == before + 2; }));

    // Turning the setting off takes the bar away and ends the remote command;
    // turning it on starts it again.
    model->settings().setMonitorEnabled(false);
    // With monitoring off there is no bar at all, and bar() returns null.
    EXPECT_FALSE(bar());
    EXPECT_TRUE(waitUntil([] { return childSSHWith("@@orv").isEmpty(); }));
    model->settings().setMonitorEnabled(true);
    ASSERT_TRUE(bar());
    ASSERT_TRUE(waitUntil([&] { return started.size() == before + 3; }));
    const QList<int> streams = childSSHWith("@@orv");
    ASSERT_EQ(streams.size(), 1);

    // Closing the tab ends its remote command.
    model->workspace().closeTab(tab1->id());
    // kill with signal 0 sends nothing and fails once the process no longer exists, so a nonzero
    // result means the stream's ssh has ended.
    EXPECT_TRUE(waitUntil([&] { return ::kill(streams.first(), 0) != 0; }));
    model->workspace().closeTab(tab2->id());
    EXPECT_TRUE(waitUntil([] { return childSSHWith("@@orv").isEmpty(); }));
}

TEST_F(MonitorEndToEndTest, ServerWithBrokenStatusOutputIsUnavailable)
{
    // A key of our own that the server ties to a different program: an ordinary
    // shell for the terminal, nonsense for the status script.
    QTemporaryDir keyDir(QDir::tempPath() + QStringLiteral("/orv-monitor-key-XXXXXX"));
    ASSERT_TRUE(keyDir.isValid());
    // Owner-writable only, but readable and searchable by group and others, so the server side can
    // reach the script inside.
    QFile::setPermissions(keyDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                             | QFileDevice::ExeGroup);
    const QString key = keyDir.filePath(QStringLiteral("key"));
    // -N with an empty argument gives the key no passphrase, so the connection never prompts.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ssh-keygen"),
                                {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                 QStringLiteral("-N"), QString(), QStringLiteral("-f"), key}),
              0);
    const QString forced = keyDir.filePath(QStringLiteral("forced.sh"));
    {
        QFile f(forced);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Any command containing @@orv gets a fixed reply: a valid who section, then a cpu section
        // with no figures. An empty command, as for the interactive terminal, gets a login bash,
        // and anything else runs under sh -c.
        f.write("#!/bin/sh\n"
                "case \"$SSH_ORIGINAL_COMMAND\" in\n"
                "  *@@orv*) printf '@@orv who\\nsomeone\\nbroken-host\\n@@orv cpu\\nno processor here\\n"
                "@@orv end\\n'; exit 0 ;;\n"
                "  '') exec /bin/bash -l ;;\n"
                "  *) exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\" ;;\n"
                "esac\n");
    }
    ASSERT_TRUE(QFile::setPermissions(forced, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    QFile publicKey(key + QStringLiteral(".pub"));
    ASSERT_TRUE(publicKey.open(QIODevice::ReadOnly));
    // The command= prefix makes the server run the script for this key, whatever the client asked
    // for.
    const QByteArray line = "command=\"" + QFile::encodeName(forced) + "\" " + publicKey.readAll().trimmed() + '\n';
    // One appending write: other tests read this file at the same time.
    QFile authorized(QFileInfo(TestHarness::sshKey()).dir().filePath(QStringLiteral("authorized_keys/"))
                     + TestHarness::sshUser());
    ASSERT_TRUE(authorized.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(authorized.write(line), line.size());
    authorized.close();

    const Session broken = harnessSession(QStringLiteral("broken"), key);
    model->connectSession(broken.id);
    const std::shared_ptr<TerminalTab> tab = model->workspace().selectedTab();
    ServerMonitor& monitor = monitorOf(tab);
    // The pause between restarts is cut to 100 ms, so the retries before the monitor gives up
    // finish quickly.
    ServerMonitor::Timing quick = monitor.timing();
    quick.restartPause = std::chrono::milliseconds(100);
    monitor.setTiming(quick);
    QSignalSpy started(&monitor, &ServerMonitor::streamStarted);

    ASSERT_TRUE(waitUntil([&] { return monitor.status() == Status::unavailable; }));
    // Three stream starts are expected before the monitor settles on unavailable.
    EXPECT_EQ(started.size(), 3);
    // The terminal session is unaffected by the broken status output and keeps running.
    EXPECT_EQ(tab->state().kind, TerminalTab::State::Kind::running);
    ASSERT_TRUE(bar());
    bar()->refreshNow();
    // The identity comes from the who section, which parsed correctly even though the statistics
    // did not.
    EXPECT_EQ(bar()->identityItem()->label(), QStringLiteral("someone@broken-host"));
    EXPECT_FALSE(bar()->showsStatistics());
    EXPECT_FALSE(bar()->showsSpinner());
    bar()->identityItem()->setOpen(true);
    EXPECT_TRUE(
        labels(bar()->identityItem()->popover())
            .contains(QStringLiteral("Statistics are not available for this server (they need Linux with /proc).")));
}

}  // namespace
