/*
 * Builds synthetic monitor readings for tests, where every counter grows linearly with `step`, so
 * any two samples differ by fixed amounts that the tests can check.
 */
#include "tests/OVMonitor/MonitorSamples.h"

// From step 1 to step 2 the CPU counters rise by 100 and 50. The second counter of core i rises by
// 20 + i, and eth0 by 125000 and 12500.
ServerSample makeSample(int step, std::optional<QList<DiskUsage>> disks, int cores)
{
    ServerSample s;
    const uint64_t k = uint64_t(step);
    s.cpu = {1000 + k * 100, 500 + k * 50};
    for (int i = 0; i < cores; ++i)
        s.cores.append({500 + k * 50, 250 + k * (20 + uint64_t(i))});
    s.memory = {8ull << 30, 1ull << 30, 4ull << 30, 256ull << 20, 1ull << 30, 2ull << 30, 1ull << 30};
    s.interfaces = {{QStringLiteral("lo"), k * 1000, k * 1000},
                    {QStringLiteral("eth0"), k * 125000, k * 12500},
                    {QStringLiteral("veth1a2b"), k * 10, k * 10}};
    s.uptime = 100000 + step * 2.0;
    s.load = {0.52, 0.4, 0.31};
    s.disks = std::move(disks);
    return s;
}

// The total is 100 GiB and total / 100 is exactly 1 GiB, so used is `percent` GiB: 25 gives 25 GiB
// used and 75 GiB free.
DiskUsage makeDisk(const QString& mount, int percent, const QString& source, const QString& type)
{
    const uint64_t total = 100ull << 30;
    const uint64_t used = total / 100 * uint64_t(percent);
    return DiskUsage{source, type, total, used, total - used, mount};
}
