// Prints how long the status parser and statistics take per cycle for a large host
// (512 processors, 300 interfaces, 100 mounts, generated), and how much processor
// time the status script costs the host per cycle, beside `top -b -n 1`.
#include "OVMonitor/DiskFilter.h"
#include "OVMonitor/ServerMonitorParser.h"
#include "OVMonitor/ServerMonitorScript.h"
#include "OVMonitor/ServerStats.h"
#include "OVPlatform/Core/SpawnedChild.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One cycle of a big host's status output; `step` moves every counter on.
QStringList bigCycle(uint64_t step, bool withDisks)
{
    QStringList lines;
    lines << QStringLiteral("@@orv cpu");
    // Each line has ten counters; all but the fourth, sixth and eighth to tenth grow with `step`,
    // so two steps apart give nonzero deltas, e.g. base 1'000'000 at step 2 starts "1000080 100002
    // 200020".
    const auto cpuLine = [&](const QString& name, uint64_t base) {
        return name
               + QStringLiteral(" %1 %2 %3 %4 %5 0 %6 0 0 0")
                     .arg(base + step * 40)
                     .arg(base / 10 + step)
                     .arg(base / 5 + step * 10)
                     .arg(base * 3 + step * 50)
                     .arg(base / 100 + step)
                     .arg(base / 50);
    };
    // The aggregate line comes first, named with a trailing space, then 512 per-core lines whose
    // bases rise by 1000 each.
    lines << cpuLine(QStringLiteral("cpu "), 512'000'000);
    for (int i = 0; i < 512; ++i)
        lines << cpuLine(QStringLiteral("cpu") + QString::number(i), 1'000'000 + uint64_t(i) * 1000);
    lines << QStringLiteral("@@orv mem");
    // Every memory key gets the same value, falling by 10 per step.
    for (const char* key : {"MemTotal", "MemFree", "MemAvailable", "Buffers", "Cached", "SwapTotal", "SwapFree"})
        lines << QStringLiteral("%1:       %2 kB").arg(QLatin1String(key)).arg(1'000'000'000 - step * 10);
    lines << QStringLiteral("@@orv net")
          << QStringLiteral("Inter-|   Receive                                                |  Transmit")
          << QStringLiteral(" face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
                            "drop fifo colls carrier compressed");
    // Four eth interfaces, then veth names with six zero-padded hex digits (i = 255 gives
    // veth0000ff), each name right-aligned in 16 columns.
    for (int i = 0; i < 300; ++i) {
        const QString name = i < 4 ? QStringLiteral("eth%1").arg(i)
                                   : QStringLiteral("veth%1").arg(i, 6, 16, QChar(u'0'));
        lines << QStringLiteral("%1: %2 %3 0 0 0 0 0 0 %4 %5 0 0 0 0 0 0")
                     .arg(name, 16)
                     .arg(uint64_t(i) * 1'000'000'000 + step * 12345)
                     .arg(step * 10)
                     .arg(uint64_t(i) * 2'000'000'000 + step * 54321)
                     .arg(step * 20);
    }
    // The first uptime figure grows by 2 per step, so successive steps look two seconds apart.
    lines << QStringLiteral("@@orv up") << QStringLiteral("%1.25 1000000.00").arg(123456 + step * 2)
          << QStringLiteral("12.50 11.25 10.00 9/3000 123456");
    // Only disk cycles carry the df and phy sections; every third mount (i % 3 == 0, 34 of 100) is
    // a tmpfs under /run/user, the rest ext4 under /srv.
    if (withDisks) {
        lines << QStringLiteral("@@orv df")
              << QStringLiteral("Filesystem     Type     1024-blocks      Used Available Capacity Mounted on");
        for (int i = 0; i < 100; ++i) {
            const bool pseudo = i % 3 == 0;
            lines << QStringLiteral("%1 %2 %3 %4 %5 %6% %7")
                         .arg(pseudo ? QStringLiteral("tmpfs") : QStringLiteral("/dev/nvme%1n1p1").arg(i))
                         .arg(pseudo ? QStringLiteral("tmpfs") : QStringLiteral("ext4"))
                         .arg(1'000'000'000)
                         .arg(400'000'000 + i)
                         .arg(600'000'000 - i)
                         .arg(40)
                         .arg(pseudo ? QStringLiteral("/run/user/%1").arg(i) : QStringLiteral("/srv/data%1").arg(i));
        }
        // The phy list names exactly the four eth interfaces made above, not the veth ones.
        lines << QStringLiteral("@@orv phy") << QStringLiteral("eth0") << QStringLiteral("eth1")
              << QStringLiteral("eth2") << QStringLiteral("eth3");
    }
    lines << QStringLiteral("@@orv end");
    return lines;
}

// Feeds the lines one by one and keeps the last sample event; other event kinds are dropped, and a
// cycle that yields no sample ends the process.
ServerSample parseCycle(const QStringList& lines)
{
    ServerMonitorParser parser;
    std::optional<ServerSample> sample;
    for (const QString& line : lines) {
        if (auto event = parser.feed(line)) {
            if (auto* s = std::get_if<ServerSample>(&*event))
                sample = std::move(*s);
        }
    }
    if (!sample) {
        std::fprintf(stderr, "fixture did not parse\n");
        std::exit(1);
    }
    return *sample;
}

// `first` is a disk cycle at step 2 and `second` a plain one at step 3, so the statistics see
// counters moved by one step; only `first` has disks and physical names, which are dereferenced
// below.
void benchParser()
{
    const QStringList plain = bigCycle(1, false);
    const QStringList disks = bigCycle(2, true);
    const ServerSample first = parseCycle(disks);
    const ServerSample second = parseCycle(bigCycle(3, false));
    // The cpu line count adds one for the aggregate line, which is not among the cores.
    std::printf("fixture: %lld cpu lines, %lld interfaces, %lld mounts; %lld lines per disk cycle\n",
                (long long)second.cores.size() + 1, (long long)second.interfaces.size(), (long long)first.disks->size(),
                (long long)disks.size());

    // A tenth of the rounds runs untimed first (20 of 200), then the mean over all rounds is
    // printed.
    const auto timeIt = [](const char* label, int rounds, auto&& body) {
        for (int i = 0; i < rounds / 10; ++i)
            body();
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i)
            body();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
        std::printf("  %-44s %9.1f us per cycle\n", label, us);
    };

    std::printf("status parser and statistics:\n");
    timeIt("parse a cycle (cpu, mem, net, up)", 200, [&] { (void)parseCycle(plain); });
    timeIt("parse a disk cycle (+ df, phy)", 200, [&] { (void)parseCycle(disks); });
    // The physical set and visible mounts are built once, so the statistics timing excludes them.
    const QSet<QString> physical(first.physical->begin(), first.physical->end());
    const QList<DiskUsage> visible = DiskFilter::visible(*first.disks);
    timeIt("ServerStats from two samples", 2000, [&] { (void)ServerStats::compute(first, second, visible, physical); });
    timeIt("DiskFilter over 100 mounts", 2000, [&] { (void)DiskFilter::visible(*first.disks); });
}

// Counts only children already waited for, so each caller reaps its children before reading the
// total again.
double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Output on a pipe, or on the null device.
std::unique_ptr<SpawnedChild> spawn(const std::vector<QByteArray>& args, bool pipeOutput)
{
    // The program path also serves as the first argument.
    SpawnOptions options;
    options.program = args.front();
    options.arguments = args;
    options.output = pipeOutput ? SpawnOptions::Stream::pipe : SpawnOptions::Stream::null;
    // A spawn failure yields null instead of an exception; each caller checks for it.
    try {
        return std::make_unique<SpawnedChild>(options);
    } catch (const SpawnError&) {
        return nullptr;
    }
}

// Runs the real script under /bin/sh for `cycles` cycles and returns the processor
// time it and every command it started used, per cycle.
double scriptCostPerCycle(int cycles, double& wallSeconds)
{
    const QByteArray command = ServerMonitorScript::command(1, 5).toUtf8();
    const double before = childCpuSeconds();
    const auto start = Clock::now();
    std::unique_ptr<SpawnedChild> child = spawn({"/bin/sh", "-c", command}, true);
    if (!child)
        return -1;
    // `pending` carries a partial line from one read to the next.
    std::string pending;
    int ends = 0;
    char buffer[65536];
    while (ends < cycles) {
        const ssize_t n = read(child->outputFd(), buffer, sizeof buffer);
        // End of output or a read error stops early, but the total is still divided by the full
        // cycle count.
        if (n <= 0)
            break;
        pending.append(buffer, size_t(n));
        size_t at;
        while ((at = pending.find('\n')) != std::string::npos) {
            // Only a line equal to the end marker counts, since the compare covers exactly the
            // bytes before the newline.
            if (pending.compare(0, at, "@@orv end") == 0)
                ++ends;
            pending.erase(0, at + 1);
        }
    }
    wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Reaping must come before the next line, or the script's time would be missing from the
    // children's total.
    child.reset();  // killed and reaped
    return (childCpuSeconds() - before) / cycles;
}

double topCost(int runs)
{
    const double before = childCpuSeconds();
    for (int i = 0; i < runs; ++i) {
        // Output goes to the null device, and waiting for exit reaps top so its time is counted.
        if (std::unique_ptr<SpawnedChild> top = spawn({"/usr/bin/top", "-b", "-n", "1"}, false))
            top->waitExit();
    }
    return (childCpuSeconds() - before) / runs;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchParser();

    // Reading stops once six end markers arrive.
    constexpr int cycles = 6;  // the first, four plain ones, and the next disk cycle
    double wall = 0;
    // A result of -1 means the shell could not be started; it is printed as it stands.
    const double script = scriptCostPerCycle(cycles, wall);
    const double top = topCost(5);
    std::printf("processor time on this host (user + system, the script's commands included):\n");
    std::printf("  %-44s %9.2f ms per cycle (%d cycles in %.1f s)\n", "status script under /bin/sh", script * 1e3,
                cycles, wall);
    std::printf("  %-44s %9.2f ms per run\n", "top -b -n 1 (reference)", top * 1e3);
    return 0;
}
