// Prints what one monitored ssh tab costs the application per sampling interval:
// reading the status lines, parsing, statistics and the bar's redraw, beside what
// the status script costs the host for the same cycle.
//
// The status script runs on this machine under /bin/sh, carried by a stand-in for
// ssh, so the whole road is the real one: the stream's reader thread, the worker
// hop per line, the monitor, and a shown status bar that repaints.
//
//   monitor_app_bench [seconds]      (needs a display, or QT_QPA_PLATFORM=offscreen)

#include "OVL10n/L10n.h"
#include "OVMonitor/ServerMonitor.h"
#include "OVMonitor/ServerMonitorParser.h"
#include "OVMonitor/ServerMonitorScript.h"
#include "OVPlatform/Core/UserDefaults.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Monitor/ServerStatusBar.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A real event loop that sleeps between events, as the application's does.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One cycle of the real script's output on this host, then the same cycle again
// and again with the uptime moved on, so every replay gives new statistics.
QList<QStringList> capturedCycles(int count)
{
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), ServerMonitorScript::command(1, 1)});
    sh.waitForStarted();
    QStringList lines;
    while (lines.count(QStringLiteral("@@orv end")) < 2 && sh.waitForReadyRead(5000))
        lines += QString::fromUtf8(sh.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    sh.kill();
    sh.waitForFinished();
    const qsizetype cpu = lines.indexOf(QStringLiteral("@@orv cpu"));
    const qsizetype end = lines.indexOf(QStringLiteral("@@orv end"));
    QStringList cycle = lines.mid(cpu, end - cpu + 1);
    const qsizetype up = cycle.indexOf(QStringLiteral("@@orv up")) + 1;
    const double uptime = cycle.value(up).section(u' ', 0, 0).toDouble();
    QList<QStringList> cycles;
    for (int i = 0; i < count; ++i) {
        QStringList c = cycle;
        c[up] = QString::number(uptime + 2.0 * i, 'f', 2) + QStringLiteral(" 0.00");
        cycles.append(c);
    }
    return cycles;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int wallSeconds = argc > 1 ? std::max(4, atoi(argv[1])) : 12;
    QTemporaryDir scratch(QStringLiteral("/tmp/orvb-XXXXXX"));
    UserDefaults defaults(scratch.filePath(QStringLiteral("defaults.json")));
    AppModel::Services services;
    services.defaults = &defaults;
    services.secrets = std::make_shared<MemorySecretBackend>();
    services.locateX11Installation = false;
    AppModel model(AppPaths{scratch.filePath(QStringLiteral("support")), scratch.filePath(QStringLiteral("run"))},
                   std::nullopt, services);

    // A stand-in for ssh: the master is always up and the remote command runs here.
    const QString fakeSSH = scratch.filePath(QStringLiteral("ssh"));
    {
        QFile f(fakeSSH);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\nfor a; do last=$a; done\n"
                "case \" $* \" in *\" -O check \"*) exit 0;; esac\nexec /bin/sh -c \"$last\"\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    Session session;
    session.id = QUuid::createUuid();
    session.host = QStringLiteral("bench.invalid");
    auto tab = std::make_shared<TerminalTab>(TerminalTab::Target::ssh(session, false), model.launcher());
    auto monitor = std::make_shared<ServerMonitor>(tab->connection());
    ServerStatusBar bar(model, tab, monitor);
    bar.resize(1200, 24);
    bar.show();
    runFor(200);

    // 1. The steps on the main thread, per cycle: parse, statistics, redraw.
    const QList<QStringList> cycles = capturedCycles(400);
    std::printf("one cycle of this host: %lld lines\n", (long long)cycles.first().size());
    double parse = 0, apply = 0, redraw = 0;
    int measured = 0;
    for (int i = 0; i < cycles.size(); ++i) {
        double t0 = threadCpuSeconds();
        ServerMonitorParser parser;
        std::optional<ServerSample> sample;
        for (const QString& line : cycles[i])
            if (auto event = parser.feed(line))
                if (auto* s = std::get_if<ServerSample>(&*event))
                    sample = *s;
        double t1 = threadCpuSeconds();
        monitor->apply(*sample);
        double t2 = threadCpuSeconds();
        bar.refreshNow();
        bar.repaint();
        double t3 = threadCpuSeconds();
        if (i >= 20) {  // after the first layouts and glyph caches
            parse += t1 - t0;
            apply += t2 - t1;
            redraw += t3 - t2;
            ++measured;
        }
    }
    std::printf("main thread per cycle (CPU time):\n");
    std::printf("  %-40s %8.1f us\n", "parse the cycle", parse / measured * 1e6);
    std::printf("  %-40s %8.1f us\n", "statistics and history", apply / measured * 1e6);
    std::printf("  %-40s %8.1f us\n", "status bar layout and repaint", redraw / measured * 1e6);
    monitor->reset(ServerMonitor::Status::idle);

    // 2. The whole road for a while at a 1 s interval: every thread of this
    //    process, against the script and its commands on the host.
    SSHCommandBuilder builder = model.launcher().builder;
    builder.sshPath = fakeSSH;
    CancellationSource cancel;
    int streams = 0;
    QObject::connect(monitor.get(), &ServerMonitor::streamStarted, [&] { ++streams; });
    int samples = 0;
    QObject::connect(monitor.get(), &ServerMonitor::statsChanged, [&] { ++samples; });
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    QCoro::Task<void> running = monitor->run(builder, 1, cancel.token());
    runFor(wallSeconds * 1000);
    const double selfUsed = cpuSeconds(RUSAGE_SELF) - selfBefore;
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    cancel.cancel();
    runFor(1500);  // the script is stopped and reaped
    const double scriptUsed = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const int intervals = std::max(samples, 1);
    const double perInterval = selfUsed / intervals;
    std::printf("whole road, %d s at a 1 s interval: %d streams, %d statistics\n", wallSeconds, streams, samples);
    std::printf("  %-40s %8.2f ms per interval\n", "application (all threads)", perInterval * 1e3);
    std::printf("  %-40s %8.2f ms per cycle\n", "status script on the host", scriptUsed / intervals * 1e3);
    std::printf("  %-40s %8.3f %% of one core (aim: under 1 %%)\n", "application at the 2 s default",
                perInterval / 2.0 * 100);
    return 0;
}
