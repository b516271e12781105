/*
 * Turns two samples into the status figures: busyFraction() compares tick differences for the
 * whole cpu line and each core, and compute() divides interface byte differences by the uptime
 * difference. An interface counts as physical by the given name set or, when that set is empty, by
 * the virtual-name rule; only physical interfaces add to the received and sent totals.
 */
#include "OVMonitor/ServerStats.h"

#include <QHash>

#include <cmath>

namespace {

// Interfaces of bridges, containers, VMs and tunnels: their traffic is already
// counted on a physical interface, or never leaves the host.
const QStringView kVirtualPrefixes[] = {
    u"veth", u"docker", u"br-", u"virbr", u"vnet", u"cni",       u"flannel", u"cali",
    u"kube", u"lxc",    u"tap", u"tun",   u"wg",   u"tailscale", u"zt",
};

// Smaller uptime gaps give no result, so a tiny divisor cannot inflate the rates.
constexpr double kMinimumElapsed = 0.05;

}  // namespace

bool ServerStats::isVirtualInterface(QStringView name)
{
    if (name == u"lo")
        return true;
    // A prefix match: "wg0", "tun1" and any name starting with "zt" are all virtual.
    for (QStringView prefix : kVirtualPrefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

double ServerStats::busyFraction(const ServerSample::CPUTicks& previous, const ServerSample::CPUTicks& current)
{
    // A total that did not grow or an idle count that shrank means the counters restarted; 0 is
    // returned instead of dividing by zero or by a wrapped difference.
    if (current.total <= previous.total || current.idle < previous.idle)
        return 0;
    const double total = double(current.total - previous.total);
    const double idle = double(current.idle - previous.idle);
    // 100 ticks in total with 25 idle gives 0.75.
    const double busy = (total - idle) / total;
    if (!(busy > 0))
        return 0;  // negative or not a number
    return busy >= 1 ? 1 : busy;
}

std::optional<ServerStats> ServerStats::compute(const ServerSample& previous, const ServerSample& current,
                                                const QList<DiskUsage>& disks, const QSet<QString>& physical)
{
    const double elapsed = current.uptime - previous.uptime;
    // A negative difference, as after a reboot, fails the second test.
    if (!std::isfinite(elapsed) || !(elapsed > kMinimumElapsed))
        return std::nullopt;

    ServerStats stats;
    stats.cpu = busyFraction(previous.cpu, current.cpu);
    // Per-core figures only when the counts match, since index i must name the same core in both
    // samples.
    if (previous.cores.size() == current.cores.size()) {
        stats.cores.reserve(current.cores.size());
        for (qsizetype i = 0; i < current.cores.size(); ++i)
            stats.cores.append(busyFraction(previous.cores[i], current.cores[i]));
    }
    stats.memory = current.memory;
    stats.uptime = current.uptime;
    stats.load = current.load;
    stats.disks = disks;

    QHash<QString, const ServerSample::Interface*> before;
    before.reserve(previous.interfaces.size());
    for (const ServerSample::Interface& interface : previous.interfaces) {
        // When a name repeats, its first entry wins; the pointers into previous stay valid for
        // this call.
        if (!before.contains(interface.name))
            before.insert(interface.name, &interface);
    }

    stats.interfaces.reserve(current.interfaces.size());
    for (const ServerSample::Interface& interface : current.interfaces) {
        InterfaceRate rate;
        rate.name = interface.name;
        rate.totalReceived = interface.received;
        rate.totalSent = interface.sent;
        // lo is never physical, even when the set names it.
        if (interface.name == u"lo")
            rate.isPhysical = false;
        else if (!physical.isEmpty())
            rate.isPhysical = physical.contains(interface.name);
        else
            rate.isPhysical = !isVirtualInterface(interface.name);

        // A new interface has no earlier entry, so its rates stay 0.
        const ServerSample::Interface* old = before.value(interface.name);
        // A counter that went down was reset or wrapped: no rate this cycle.
        if (old && old->received <= interface.received && old->sent <= interface.sent) {
            // 1,000,000 bytes over 2 s of uptime gives 500,000 bytes per second.
            rate.received = double(interface.received - old->received) / elapsed;
            rate.sent = double(interface.sent - old->sent) / elapsed;
        }
        if (rate.isPhysical) {
            stats.received += rate.received;
            stats.sent += rate.sent;
        }
        stats.interfaces.append(std::move(rate));
    }
    return stats;
}
