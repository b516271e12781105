/*
 * Tests how ServerStats::compute turns two samples into figures: the time between them from
 * uptime, the CPU busy fraction overall and per core, per-second rates for each interface with a
 * total over the physical ones, and the values copied from the newer sample. It also tests the
 * name rule for virtual interfaces and how DiskFilter::visible hides pseudo file systems and
 * repeated bind mounts.
 */
#include "OVMonitor/DiskFilter.h"
#include "OVMonitor/ServerStats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Ticks = ServerSample::CPUTicks;

// Builds a sample holding only an uptime, CPU ticks and interface counters, which are the values
// these tests look at.
ServerSample sampleAt(double uptime, Ticks cpu = {}, QList<ServerSample::Interface> interfaces = {})
{
    ServerSample sample;
    sample.uptime = uptime;
    sample.cpu = cpu;
    sample.interfaces = std::move(interfaces);
    return sample;
}

TEST(ServerStats, NeedsMoreThanFiftyMillisecondsBetweenSamples)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Figures need uptimes more than 0.05 seconds apart, so 100.05 - 100.00 is not enough and 0.06
    // is. A smaller uptime after a reboot, or a non-finite one, gives nothing.
    const std::tuple<double, double, bool> cases[] = {
        {100.00, 100.05, false}, {100.00, 100.06, true}, {100.0, 50.0, false},  // rebooted
        {nan, 100.0, false},     {100.0, inf, false},    {-inf, 1.0, false},
    };
    for (auto [before, after, expected] : cases)
        EXPECT_EQ(ServerStats::compute(sampleAt(before), sampleAt(after), {}, {}).has_value(), expected)
            << before << " " << after;
}

TEST(ServerStats, BusyFractions)
{
    // Busy is 1 minus idle growth over total growth: 1 - 50/100 = 0.5. When the total does not
    // grow, or idle goes down, the result is 0; when idle grows more than the total, it is clamped
    // to 0.
    const std::tuple<Ticks, Ticks, double> cases[] = {
        {{1000, 800}, {1100, 850}, 0.5},
        {{1000, 800}, {1000, 900}, 0.0},  // totals did not grow
        {{1000, 800}, {1100, 700}, 0.0},  // idle went down
        {{1000, 800}, {1100, 800}, 1.0},
        {{1000, 800}, {1100, 1000}, 0.0},  // idle grew more than the total: clamped
        {{0, 0}, {ServerCounters::kMax, 0}, 1.0},
    };
    for (auto [before, after, busy] : cases)
        EXPECT_DOUBLE_EQ(ServerStats::busyFraction(before, after), busy) << after.total << "/" << after.idle;

    ServerSample previous = sampleAt(10, {1000, 800});
    ServerSample current = sampleAt(12, {1100, 850});
    previous.cores = {{500, 400}, {500, 400}};
    current.cores = {{600, 400}, {550, 450}};
    current.load = {0.5, 1, 2};
    current.memory.total = 42;
    const QList<DiskUsage> disks{{QStringLiteral("tmpfs"), QStringLiteral("tmpfs"), 1, 0, 1, QStringLiteral("/run")}};
    auto stats = ServerStats::compute(previous, current, disks, {});
    ASSERT_TRUE(stats);
    EXPECT_DOUBLE_EQ(stats->cpu, 0.5);
    // Core 0 grew 100 ticks with no idle, so it is 1.0; core 1 grew 50 ticks, all idle, so it is
    // 0.0.
    EXPECT_EQ(stats->cores, (QList<double>{1.0, 0.0}));
    EXPECT_EQ(stats->load, current.load);
    EXPECT_EQ(stats->memory, current.memory);
    // The uptime is taken from the newer sample.
    EXPECT_EQ(stats->uptime, 12);
    EXPECT_EQ(stats->disks, disks);  // carried unfiltered

    current.cores.append({1, 1});
    // When the two samples have different numbers of cores, no per-core figures are given.
    EXPECT_TRUE(ServerStats::compute(previous, current, {}, {})->cores.isEmpty());
}

TEST(ServerStats, InterfaceRatesSumOnlyPhysicalInterfaces)
{
    const ServerSample previous = sampleAt(
        100, {},
        {
            {QStringLiteral("eth0"), 1000, 2000},
            {QStringLiteral("lo"), 0, 0},
            {QStringLiteral("docker0"), 0, 0},
            {QStringLiteral("wlan0"), 1000, 1000},
            {QStringLiteral("eth0"), 0, 0},  // a duplicate name: the first occurrence counts
        });
    const ServerSample current = sampleAt(102, {},
                                          {
                                              {QStringLiteral("eth0"), 3000, 6000},
                                              {QStringLiteral("lo"), 8000, 8000},
                                              {QStringLiteral("docker0"), 4000, 4000},
                                              {QStringLiteral("wlan0"), 500, 1200},  // received went down: both rates 0
                                              {QStringLiteral("ens3"), 9000, 9000},  // new: 0
                                          });
    // Rates divide the counter growth by the 2 seconds between the samples: eth0 (3000 - 1000) / 2
    // = 1000 received. An interface missing from the older sample, or whose counter went down,
    // gets 0 for both rates.
    auto stats = ServerStats::compute(previous, current, {}, {});
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->interfaces, (QList<ServerStats::InterfaceRate>{
                                     {QStringLiteral("eth0"), 1000, 2000, 3000, 6000, true},
                                     {QStringLiteral("lo"), 4000, 4000, 8000, 8000, false},
                                     {QStringLiteral("docker0"), 2000, 2000, 4000, 4000, false},
                                     {QStringLiteral("wlan0"), 0, 0, 500, 1200, true},
                                     {QStringLiteral("ens3"), 0, 0, 9000, 9000, true},
                                 }));
    // With no physical set, the totals add up eth0, wlan0 and ens3 but skip lo and docker0: 1000 +
    // 0 + 0 received.
    EXPECT_EQ(stats->received, 1000);
    EXPECT_EQ(stats->sent, 2000);

    // A known physical set decides instead of the name rule; lo never counts.
    stats = ServerStats::compute(previous, current, {}, {QStringLiteral("docker0"), QStringLiteral("lo")});
    EXPECT_FALSE(stats->interfaces[0].isPhysical);
    EXPECT_TRUE(stats->interfaces[2].isPhysical);
    EXPECT_FALSE(stats->interfaces[1].isPhysical);
    // Only docker0 counts now, with 2000 received per second.
    EXPECT_EQ(stats->received, 2000);
}

TEST(ServerStats, VirtualInterfaceNames)
{
    for (const char* name : {"docker0", "veth1a2b", "br-1234", "lo", "tailscale0", "virbr0", "vnet3", "cni0",
                             "flannel.1", "cali123", "kube-ipvs0", "lxcbr0", "tap0", "tun0", "wg0", "zt0"})
        EXPECT_TRUE(ServerStats::isVirtualInterface(QString::fromUtf8(name))) << name;
    // The rule is case-sensitive and matches whole names: "Docker0" and "lo0" are not virtual.
    for (const char* name : {"eth0", "ens3", "wlan0", "enp0s31f6", "Docker0", "lo0", "bond0"})
        EXPECT_FALSE(ServerStats::isVirtualInterface(QString::fromUtf8(name))) << name;

    const ServerSample sample = sampleAt(1, {}, {{QStringLiteral("eth0"), 0, 0}, {QStringLiteral("ens3"), 0, 0}});
    auto stats = ServerStats::compute(sampleAt(0), sample, {}, {QStringLiteral("ens3")});
    // Once a physical set is given, eth0 is left out because it is not in the set, even though its
    // name looks physical.
    EXPECT_FALSE(stats->interfaces[0].isPhysical);
    EXPECT_TRUE(stats->interfaces[1].isPhysical);
}

// Half of the total is used and half is free, so only the source, type, mount and size decide each
// filter case.
DiskUsage disk(const char* source, const char* type, uint64_t total, const char* mount)
{
    return {QString::fromUtf8(source), QString::fromUtf8(type), total, total / 2, total / 2, QString::fromUtf8(mount)};
}

TEST(DiskFilter, ShowsRealStorageOnly)
{
    struct Case {
        DiskUsage disk;
        bool shown;
    };
    // tmpfs shows only at /tmp and overlay only at /. A file system of size zero is hidden, and
    // "/runner" shows because it is not the /run component.
    const Case cases[] = {
        {disk("tmpfs", "tmpfs", 100, "/tmp"), true},
        {disk("tmpfs", "tmpfs", 100, "/dev/shm"), false},
        {disk("tmpfs", "tmpfs", 100, "/run"), false},
        {disk("tmpfs", "tmpfs", 100, "/run/user/1000"), false},
        {disk("overlay", "overlay", 100, "/"), true},
        {disk("overlay", "overlay", 100, "/mnt"), false},
        {disk("/dev/loop3", "squashfs", 100, "/snap/core/123"), false},
        {disk("/dev/sda1", "ext4", 100, "/boot"), true},
        {disk("/dev/vda1", "", 100, "/data"), true},
        {disk("tmpfs", "", 100, "/mnt/ram"), false},
        {disk("/dev/sda1", "ext4", 0, "/"), false},
        {disk("/dev/sdb1", "ext4", 100, "/runner"), true},  // only whole path components hide
        {disk("/dev/sdb2", "ext4", 100, "/var/lib/docker/volumes"), false},
        {disk("/dev/sdb3", "ext4", 100, "/etc/hosts"), false},
        {disk("/dev/sdb4", "nfs", 100, "/home"), true},
        {disk("server:/export", "nfs4", 100, "/srv/nfs"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskFilter::visible({c.disk}).size(), c.shown ? 1 : 0) << c.disk.mount.toStdString();
}

TEST(DiskFilter, BindMountsShowOnceUnderTheShorterMount)
{
    // Entries with the same source containing "/" and the same total count as one file system. The
    // shortest mount is kept, in the place of the first entry, and on equal length the earlier one
    // wins.
    const QList<DiskUsage> input{
        disk("/dev/sda1", "ext4", 1000, "/"),
        disk("/dev/sda2", "ext4", 500, "/srv/data"),
        disk("/dev/sda3", "ext4", 700, "/home"),
        disk("/dev/sda2", "ext4", 500, "/data"),
        disk("/dev/sda2", "ext4", 500, "/dat2"),  // equal length: the earlier one stays
        disk("/dev/sda2", "ext4", 999, "/big"),   // other size: a file system of its own
        disk("tank", "zfs", 300, "/tank"),
        disk("tank", "zfs", 300, "/mnt/tank"),  // no "/" in the source: shown twice
    };
    // /data replaces /srv/data at index 1, /dat2 loses to /data on equal length, and /big stays
    // because its total differs.
    const QList<DiskUsage> expected{input[0], input[3], input[2], input[5], input[6], input[7]};
    EXPECT_EQ(DiskFilter::visible(input), expected);
}

}  // namespace
