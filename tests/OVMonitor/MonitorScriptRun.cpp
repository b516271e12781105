/*
 * Runs a status-script program and gathers its standard output, parses the lines into events and
 * checks the events of a three-cycle run. runStatusScript reads until it has seen the requested
 * number of end markers or the deadline passes, then kills the program if it is still running.
 * parseAll feeds those lines to one parser in order, and expectThreeStatusCycles checks the
 * identity, the samples and the stats computed from the first two samples.
 */
#include "tests/OVMonitor/MonitorScriptRun.h"

#include "OVMonitor/DiskFilter.h"
#include "OVMonitor/ServerStats.h"

#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>

#include <QDeadlineTimer>
#include <QProcess>

ScriptRun runStatusScript(const QString& program, const QStringList& arguments, int cycles, int timeoutMs)
{
    ScriptRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // With standard input on the null device, the program sees end of input at once instead of
    // waiting for it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        run.error = process.errorString();
        return run;
    }
    // This deadline covers only the reading loop, because startup had its own timeout above.
    QDeadlineTimer deadline(timeoutMs);
    int ends = 0;
    QByteArray pending;
    while (ends < cycles && !deadline.hasExpired()) {
        // Each wait lasts at most one second, so an exited process or a passed deadline is noticed
        // promptly.
        if (!process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)))) {
            if (process.state() == QProcess::NotRunning)
                break;
            continue;
        }
        pending += process.readAllStandardOutput();
        qsizetype newline;
        // Only complete lines are taken, and a partial line stays in `pending`. Once the wanted
        // marker count is reached, any later lines are left unread.
        while ((newline = pending.indexOf('\n')) >= 0 && ends < cycles) {
            const QString line = QString::fromUtf8(pending.left(newline));
            pending.remove(0, newline + 1);
            run.lines.append(line);
            if (line == u"@@orv end")
                ++ends;
        }
    }
    // The short wait lets a program that exits right after its output be treated as ended by
    // itself rather than killed.
    if (process.state() != QProcess::NotRunning && ends < cycles) {
        // Ended by itself only if it finishes now; otherwise it is stopped below.
        process.waitForFinished(100);
    }
    if (process.state() == QProcess::NotRunning) {
        // `finished` is set only when the program stopped before all markers were seen, so
        // reaching the count leaves it false even if the program exited.
        run.finished = ends < cycles;
        run.exitCode = process.exitCode();
        pending += process.readAllStandardOutput();
        // Empty pieces are skipped, so a final line without a newline is still kept.
        for (const QByteArray& line : pending.split('\n')) {
            if (!line.isEmpty() && ends < cycles)
                run.lines.append(QString::fromUtf8(line));
        }
    } else {
        process.kill();
        process.waitForFinished(5000);
    }
    // An error is reported only when the run was cut short by the deadline, and it includes
    // whatever the program wrote to standard error.
    if (ends < cycles && !run.finished)
        run.error = QStringLiteral("timed out after %1 cycles; stderr: %2")
                        .arg(ends)
                        .arg(QString::fromUtf8(process.readAllStandardError()));
    return run;
}

// A single parser carries its state across lines, and only lines that complete an event add to the
// result.
std::vector<ServerMonitorParser::Event> parseAll(const QStringList& lines)
{
    ServerMonitorParser parser;
    std::vector<ServerMonitorParser::Event> events;
    for (const QString& line : lines) {
        if (auto event = parser.feed(line))
            events.push_back(std::move(*event));
    }
    return events;
}

// Checks three parsed cycles of the real script with disks every second cycle.
void expectThreeStatusCycles(const std::vector<ServerMonitorParser::Event>& events, const QString& user)
{
    // The first of the four events must be the identity and the other three must be samples.
    ASSERT_EQ(events.size(), 4u);
    const auto* identity = std::get_if<ServerMonitorParser::Identity>(&events[0]);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->user, user);
    EXPECT_FALSE(identity->host.isEmpty());

    std::vector<ServerSample> samples;
    for (size_t i = 1; i < events.size(); ++i) {
        ASSERT_TRUE(std::holds_alternative<ServerSample>(events[i])) << "event " << i;
        samples.push_back(std::get<ServerSample>(events[i]));
    }
    // Disks and physical interfaces in the first cycle and again in cycle D + 1.
    EXPECT_TRUE(samples[0].disks && samples[0].physical);
    EXPECT_FALSE(samples[1].disks || samples[1].physical);
    EXPECT_TRUE(samples[2].disks && samples[2].physical);

    for (const ServerSample& sample : samples) {
        EXPECT_GT(sample.cpu.total, 0u);
        EXPECT_FALSE(sample.cores.isEmpty());
        EXPECT_GT(sample.memory.total, 0u);
        EXPECT_LE(sample.memory.available, sample.memory.total);
        EXPECT_GT(sample.uptime, 0);
        EXPECT_EQ(sample.load.size(), 3);
        EXPECT_FALSE(sample.interfaces.isEmpty());
    }

    // The interface names from the first sample's physical listing become the set that tells
    // physical from virtual interfaces.
    const QSet<QString> physical(samples[0].physical->begin(), samples[0].physical->end());
    // The checks below apply to the filtered disks, which must keep "/" and drop /proc, /sys and
    // /dev mounts.
    const QList<DiskUsage> visible = DiskFilter::visible(*samples[0].disks);
    ASSERT_FALSE(samples[0].disks->isEmpty());
    EXPECT_TRUE(std::any_of(visible.begin(), visible.end(), [](const DiskUsage& d) { return d.mount == u"/"; }));
    for (const DiskUsage& disk : visible) {
        EXPECT_FALSE(disk.mount.startsWith(u"/proc") || disk.mount.startsWith(u"/sys") || disk.mount == u"/dev")
            << disk.mount.toStdString();
        EXPECT_GT(disk.total, 0u);
    }

    // The pause after the first cycle is a second: two samples give figures.
    const auto stats = ServerStats::compute(samples[0], samples[1], visible, physical);
    // compute yields nothing unless the two samples allow figures, so a missing result fails here.
    ASSERT_TRUE(stats);
    EXPECT_GE(stats->cpu, 0.0);
    EXPECT_LE(stats->cpu, 1.0);
    EXPECT_EQ(stats->cores.size(), samples[1].cores.size());
    for (double core : stats->cores)
        EXPECT_TRUE(core >= 0 && core <= 1);
    EXPECT_EQ(stats->interfaces.size(), samples[1].interfaces.size());
    for (const auto& rate : stats->interfaces) {
        // The loopback interface must never be classed as physical.
        if (rate.name == u"lo") {
            EXPECT_FALSE(rate.isPhysical);
        }
        EXPECT_GE(rate.received, 0);
    }
    EXPECT_GE(stats->received, 0);
}
