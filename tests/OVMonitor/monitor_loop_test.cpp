// The monitor loop over real processes: a stand-in ssh program answers the master
// check and carries the status script, either running it on this machine or
// playing a host that is down, lacks /proc, sends nonsense or stops answering.

#include "OVMonitor/ServerMonitor.h"
#include "OVSSH/TabConnection.h"
#include "tests/OVMonitor/MonitorSamples.h"
#include "tests/support/EventLoopWait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

using Status = ServerMonitor::Status;

// A running ssh tab's connection; the stand-in ssh plays its host.
class MonitorLoopTest : public ::testing::Test {
protected:
    // Writes an executable shell script that takes the place of ssh. It reads the mode file on
    // every call. For a call containing "-O check" it exits 255 in mode down and 0 otherwise. For
    // any other call it appends its pid to the streams file and acts on the mode. In mode good it
    // execs /bin/sh on its last argument, the remote command, so the real status script runs here
    // under the recorded pid.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(runDir.isValid());
        fakeSSH = dir.filePath(QStringLiteral("fake-ssh"));
        QFile script(fakeSSH);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        const QString d = dir.path();
        script.write(QStringLiteral(R"(#!/bin/sh
mode=$(cat '%1/mode')
for a; do last=$a; done
case " $* " in *" -O check "*) [ "$mode" = down ] && exit 255; exit 0;; esac
echo $$ >> '%1/streams'
case $mode in
  good) exec /bin/sh -c "$last" ;;
  unsupported) echo '@@orv unsupported' ;;
  nonsense) printf '@@orv who\nme\nbox\n@@orv cpu\nnonsense\n@@orv end\n' ;;
  silent) printf '@@orv who\nme\nbox\n'; exec sleep 600 ;;
esac
)")
                         .arg(d)
                         .toUtf8());
        script.close();
        // The script is run directly as the ssh program, so it needs the owner execute bit.
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        builder.sshPath = fakeSSH;
        // Control sockets go in runDir, whose short /tmp path keeps socket paths within the Unix
        // length limit.
        builder.controlDirectory = runDir.path();
        Session s;
        s.id = QUuid::createUuid();
        s.name = QStringLiteral("monitored");
        s.host = QStringLiteral("monitor.invalid");
        s.user = QStringLiteral("ops");
        tab.setSession(s);
        // The monitor only polls a tab that has a session and is running; a tab without a session
        // returns at once, as LocalTabReturnsAtOnceAndStaysIdle shows.
        tab.setState(ConnectionState::running());
        monitor = std::make_unique<ServerMonitor>(&tab);
        // Short delays keep every retry, restart and give-up path within the waitUntil limits of
        // these tests.
        ServerMonitor::Timing fast;
        fast.quickPoll = std::chrono::milliseconds(20);
        fast.slowPoll = std::chrono::milliseconds(40);
        fast.quickPolls = 3;
        fast.restartPause = std::chrono::milliseconds(50);
        fast.retryAfterGivingUp = std::chrono::milliseconds(200);
        fast.stallGrace = std::chrono::milliseconds(0);
        monitor->setTiming(fast);
    }
    void TearDown() override
    {
        // Cancelling the shared token and waiting until no loop runs makes sure no loop is still
        // using the tab or the monitor when the fixture's members are destroyed.
        cancel.cancel();
        // Loops end once their tokens are cancelled.
        EXPECT_TRUE(waitUntil([] { return ServerMonitor::runningLoops() == 0; }));
    }

    // The script reads this file on each call, so a new mode only affects the calls made after it.
    // Truncate matters: writing "good" over "unsupported" without it would leave "goodupported".
    void setMode(const char* mode)
    {
        QFile f(dir.filePath(QStringLiteral("mode")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(mode);
    }
    // Returns the pids of the stream calls in the order they started. The list is empty while the
    // file does not exist, that is, before any stream has started.
    QList<int> streams() const
    {
        QFile f(dir.filePath(QStringLiteral("streams")));
        QList<int> pids;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    pids.append(line.toInt());
        return pids;
    }
    // The returned task is not awaited; the loop keeps running on the event loop until cancel is
    // cancelled, which TearDown always does.
    void start(qint64 interval = 1)
    {
        QCoro::Task<void> running = monitor->run(builder, interval, cancel.token());
        Q_UNUSED(running);
    }

    QTemporaryDir dir;
    // Control sockets live here: a Unix socket path has room for about 100 bytes.
    QTemporaryDir runDir{QStringLiteral("/tmp/orvm-XXXXXX")};
    QString fakeSSH;
    SSHCommandBuilder builder;
    TabConnection tab;
    std::unique_ptr<ServerMonitor> monitor;
    CancellationSource cancel;
};

TEST_F(MonitorLoopTest, HostOfThisMachineGoesLiveWithItsOwnIdentity)
{
    setMode("good");
    QSignalSpy started(monitor.get(), &ServerMonitor::streamStarted);
    start();
    // In mode good the ssh script runs the real status script, so the identity and figures below
    // are this machine's own.
    ASSERT_TRUE(waitUntil([&] { return monitor->status() == Status::live; }));
    ASSERT_TRUE(monitor->stats());
    EXPECT_EQ(monitor->user(), qEnvironmentVariable("USER", QStringLiteral("root")));
    EXPECT_TRUE(monitor->host() && !monitor->host()->isEmpty());
    EXPECT_GT(monitor->stats()->memory.total, 0u);
    EXPECT_FALSE(monitor->disks().isEmpty());
    EXPECT_EQ(monitor->cpuHistory().size(), 1);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0][0].toLongLong(), 1);

    // Cancelling leaves the figures as they are and ends the remote command.
    cancel.cancel();
    ASSERT_TRUE(waitUntil([] { return ServerMonitor::runningLoops() == 0; }));
    EXPECT_EQ(monitor->status(), Status::live);
    // kill with signal 0 only checks whether the pid exists. Mode good execs the shell, so the
    // last recorded pid is the status script itself, and it has to be gone after cancelling.
    EXPECT_TRUE(waitUntil([&] { return ::kill(streams().constLast(), 0) != 0; }));
}

TEST_F(MonitorLoopTest, HostWithoutProcIsUnavailableAndRecoversWhenItIsBack)
{
    setMode("unsupported");
    start();
    ASSERT_TRUE(waitUntil([&] { return monitor->status() == Status::unavailable; }));
    EXPECT_FALSE(monitor->stats());
    // After the host reports unsupported, the loop starts no second stream right away.
    EXPECT_EQ(streams().size(), 1);

    // The next attempt runs the real script because the mode file is read again on each call.
    setMode("good");
    ASSERT_TRUE(waitUntil([&] { return monitor->status() == Status::live; }));
    EXPECT_TRUE(monitor->stats());
}

TEST_F(MonitorLoopTest, ThreeRunsWithoutASampleGiveUp)
{
    // In mode nonsense each call prints an identity and a cycle with no cpu summary and no up
    // section, so no call ever yields a sample.
    setMode("nonsense");
    QSignalSpy statuses(monitor.get(), &ServerMonitor::statusChanged);
    start();
    ASSERT_TRUE(waitUntil([&] { return monitor->status() == Status::unavailable; }));
    EXPECT_EQ(streams().size(), 3);
    // No sample ever arrived, so the status never became live; it goes straight from idle to
    // unavailable.
    EXPECT_EQ(statuses.size(), 1);  // idle straight to unavailable
    // The identity the host sent stays, also through a reset.
    monitor->reset(Status::idle);
    EXPECT_EQ(monitor->user(), QStringLiteral("me"));
    EXPECT_EQ(monitor->host(), QStringLiteral("box"));
}

TEST_F(MonitorLoopTest, HostThatStopsAnsweringIsUnavailable)
{
    // In mode silent the script sends an identity and then execs sleep, so the recorded pid is the
    // sleep, which keeps the stream open without sending data.
    setMode("silent");
    start();
    ASSERT_TRUE(waitUntil([&] { return monitor->status() == Status::unavailable; }));
    // The silent stream was stopped, not left behind.
    const int first = streams().constFirst();
    EXPECT_TRUE(waitUntil([&] { return ::kill(first, 0) != 0; }));
}

TEST_F(MonitorLoopTest, MasterThatGoesAwayClearsTheFiguresUntilItIsBack)
{
    setMode("good");
    start();
    ASSERT_TRUE(waitUntil([&] { return monitor->status() == Status::live; }));
    // With the mode set to down, the master check now fails. Killing the running stream ends the
    // current run, so the loop has to check the master again.
    setMode("down");
    ASSERT_EQ(::kill(streams().constLast(), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return monitor->status() == Status::unavailable; }));
    EXPECT_FALSE(monitor->stats());
    EXPECT_TRUE(monitor->cpuHistory().isEmpty());

    setMode("good");
    EXPECT_TRUE(waitUntil([&] { return monitor->status() == Status::live; }));
}

TEST_F(MonitorLoopTest, WaitingForAMasterEndsIdleWhenCancelled)
{
    // The master check fails in mode down, so no stream is ever started; the two samples applied
    // directly make the monitor live without any process.
    setMode("down");
    monitor->apply(makeSample(1));
    monitor->apply(makeSample(2));
    ASSERT_EQ(monitor->status(), Status::live);
    start();
    ASSERT_TRUE(waitUntil([&] { return ServerMonitor::runningLoops() == 1; }));
    cancel.cancel();
    ASSERT_TRUE(waitUntil([] { return ServerMonitor::runningLoops() == 0; }));
    // Cancelling while the loop waits for a master resets the monitor to idle and drops the
    // figures from the applied samples.
    EXPECT_EQ(monitor->status(), Status::idle);
    EXPECT_FALSE(monitor->stats());
    EXPECT_TRUE(streams().isEmpty());
}

// --- The model without processes ------------------------------------------------------

TEST(ServerMonitorModel, LocalTabReturnsAtOnceAndStaysIdle)
{
    TabConnection local;  // a local tab's connection has no session
    ServerMonitor monitor(&local);
    SSHCommandBuilder builder;
    // This path does not exist, so the test would fail if run tried to start ssh for a tab without
    // a session.
    builder.sshPath = QStringLiteral("/nonexistent/ssh");
    QCoro::Task<void> running = monitor.run(builder, 2, CancellationToken());
    EXPECT_TRUE(running.isReady());
    EXPECT_EQ(monitor.status(), Status::idle);
}

TEST(ServerMonitorModel, StatisticsHistoryAndDisks)
{
    // A monitor without a tab is used here only as a model fed through apply().
    ServerMonitor monitor(nullptr);
    QSignalSpy stats(&monitor, &ServerMonitor::statsChanged);
    monitor.apply(makeSample(0, QList<DiskUsage>{makeDisk(QStringLiteral("/"), 40)}));
    // Figures come from the difference between two samples, so the first sample on its own
    // produces no stats and no statsChanged.
    EXPECT_FALSE(monitor.stats());  // one sample gives no figures
    EXPECT_EQ(stats.size(), 0);
    for (int i = 1; i <= 70; ++i)
        monitor.apply(makeSample(i));
    EXPECT_EQ(monitor.status(), Status::live);
    // Samples 1 to 70 give 70 figures, but the CPU history stops growing at historyCapacity.
    EXPECT_EQ(monitor.cpuHistory().size(), ServerMonitor::historyCapacity);
    EXPECT_EQ(stats.size(), 70);
    // A cycle without a disk listing keeps the last one; an empty listing empties it.
    ASSERT_EQ(monitor.stats()->disks.size(), 1);
    monitor.apply(makeSample(71, QList<DiskUsage>{}));
    EXPECT_TRUE(monitor.stats()->disks.isEmpty());

    // Equal writes are silent.
    QSignalSpy statuses(&monitor, &ServerMonitor::statusChanged);
    QSignalSpy users(&monitor, &ServerMonitor::userChanged);
    monitor.setIdentity(QStringLiteral("u"), QStringLiteral("h"));
    monitor.setIdentity(QStringLiteral("u"), QStringLiteral("h"));
    monitor.reset(Status::unavailable);
    monitor.reset(Status::unavailable);
    EXPECT_EQ(users.size(), 1);
    // The second setIdentity and the second reset change nothing, so they emit no signal.
    EXPECT_EQ(statuses.size(), 1);
    EXPECT_TRUE(monitor.cpuHistory().isEmpty());
    EXPECT_EQ(monitor.user(), QStringLiteral("u"));
    // The next run starts from scratch: one sample alone gives nothing.
    monitor.apply(makeSample(80));
    // reset also drops the previous sample, so one sample after it still gives no figures.
    EXPECT_FALSE(monitor.stats());
}

}  // namespace
