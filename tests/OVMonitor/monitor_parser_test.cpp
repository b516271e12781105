/*
 * Tests ServerMonitorParser, which reads the status script's output one line at a time. A line
 * "@@orv <name>" opens a section and the lines after it are collected under that name. Closing who
 * with a named section yields an Identity. "@@orv end" turns the collected sections into a
 * ServerSample, or into nothing when the cpu summary or the uptime is missing, and in both cases
 * clears them. The static helpers cpuTicks, memory, interface and disks are tested on single
 * lines, as are DiskUsage::percent and the limits on sections, lines and characters.
 */
#include "OVMonitor/ServerMonitorParser.h"

#include <gtest/gtest.h>

namespace {

using Event = ServerMonitorParser::Event;
using Ticks = ServerSample::CPUTicks;
constexpr uint64_t kMax = ServerCounters::kMax;

QStringList lines(std::initializer_list<const char*> texts)
{
    QStringList result;
    for (const char* text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

// Feeds every line and keeps only the events, in the order the lines produced them.
std::vector<Event> feedAll(ServerMonitorParser& parser, const QStringList& input)
{
    std::vector<Event> events;
    for (const QString& line : input) {
        if (auto event = parser.feed(line))
            events.push_back(*event);
    }
    return events;
}

// A minimal cycle: a cpu summary and an uptime are all a sample needs.
QStringList minimalCycle(const char* cpu = "cpu 10 0 10 80 0", const char* uptime = "100.5 50.0")
{
    // The default cpu line gives a total of 10+0+10+80+0 = 100 ticks, with 80+0 = 80 idle.
    return lines({"@@orv cpu", cpu, "@@orv up", uptime, "@@orv end"});
}

// Lines outside a section are dropped. The who section keeps its lines as sent, blanks included,
// and becomes an Identity when the cpu section opens. The cpu total sums the first eight counters,
// and idle is the fourth plus the fifth. Memory, df and net counters are kB or bytes as shown,
// with the kB values multiplied by 1024.
TEST(ServerMonitorParser, FullCycleGivesIdentityAndSample)
{
    ServerMonitorParser parser;
    const auto events = feedAll(
        parser,
        lines({
            "stray line before any marker",
            "@@orv who",
            " orvtest ",
            "build-host",
            "@@orv cpu",
            "cpu  4705 356 584 3699 23 0 16 0 7 3",
            "cpu0 1393 280 134 1888 12 0 5 0",
            "cpu1 3312 76 450 1811 11 0 11 0",
            "@@orv mem",
            "MemTotal:        8000000 kB",
            "MemFree:         1000000 kB",
            "MemAvailable:    6000000 kB",
            "Buffers:          100000 kB",
            "Cached:          2000000 kB",
            "SwapTotal:       2000000 kB",
            "SwapFree:        1500000 kB",
            "@@orv net",
            "Inter-|   Receive                                                |  Transmit",
            " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed",
            "    lo:    5000      50    0    0    0     0          0         0     5000      50    0    0    0     0       0          0",
            "  eth0:123456789 1000 0 0 0 0 0 0 987654321 900 0 0 0 0 0 0",
            "@@orv up",
            "35000.25 120000.00",
            "0.50 0.75 1.25 2/345 6789",
            "@@orv df",
            "Filesystem     Type     1024-blocks     Used Available Capacity Mounted on",
            "/dev/sda1      ext4        41152736 12000000  27000000      31% /",
            "tmpfs          tmpfs         100000        0    100000       0% /run/user/0",
            "@@orv phy",
            " eth0\t",
            "",
            "@@orv end",
            "trailing line after end",
        }));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0],
              Event(ServerMonitorParser::Identity{QStringLiteral(" orvtest "), QStringLiteral("build-host")}));
    ASSERT_TRUE(std::holds_alternative<ServerSample>(events[1]));
    const ServerSample& sample = std::get<ServerSample>(events[1]);
    // The two trailing counters, 7 and 3, are beyond the eighth and are not counted; idle is 3699
    // + 23.
    EXPECT_EQ(sample.cpu, (Ticks{4705 + 356 + 584 + 3699 + 23 + 0 + 16 + 0, 3699 + 23}));
    EXPECT_EQ(sample.cores,
              (QList<Ticks>{{1393 + 280 + 134 + 1888 + 12 + 5, 1900}, {3312 + 76 + 450 + 1811 + 11 + 11, 1822}}));
    EXPECT_EQ(sample.memory,
              (ServerSample::Memory{8000000ull * 1024, 1000000ull * 1024, 6000000ull * 1024, 100000ull * 1024,
                                    2000000ull * 1024, 2000000ull * 1024, 1500000ull * 1024}));
    // used() is total minus available: 8000000 - 6000000 = 2000000 kB.
    EXPECT_EQ(sample.memory.used(), 2000000ull * 1024);
    EXPECT_EQ(sample.memory.swapUsed(), 500000ull * 1024);
    // The two header lines of the net section are skipped; received is the first counter after the
    // colon and sent is the ninth.
    EXPECT_EQ(sample.interfaces, (QList<ServerSample::Interface>{{QStringLiteral("lo"), 5000, 5000},
                                                                 {QStringLiteral("eth0"), 123456789, 987654321}}));
    EXPECT_DOUBLE_EQ(sample.uptime, 35000.25);
    // Only the first three fields of the loadavg line are load; "2/345" and "6789" are not.
    EXPECT_EQ(sample.load, (QList<double>{0.5, 0.75, 1.25}));
    ASSERT_TRUE(sample.disks.has_value());
    EXPECT_EQ(*sample.disks, (QList<DiskUsage>{
                                 {QStringLiteral("/dev/sda1"), QStringLiteral("ext4"), 41152736ull * 1024,
                                  12000000ull * 1024, 27000000ull * 1024, QStringLiteral("/")},
                                 {QStringLiteral("tmpfs"), QStringLiteral("tmpfs"), 100000ull * 1024, 0,
                                  100000ull * 1024, QStringLiteral("/run/user/0")},
                             }));
    // Names in phy are trimmed of blanks and tabs, and the empty line adds nothing.
    EXPECT_EQ(sample.physical, QStringList{QStringLiteral("eth0")});
    // After end, no section is open and no lines are held, so the next cycle starts empty.
    EXPECT_TRUE(parser.section().isEmpty());
    EXPECT_TRUE(parser.lines().isEmpty());
}

TEST(ServerMonitorParser, MarkersAndSections)
{
    // Extra blanks around the name still open the section; the prefix run together
    // with the name is data of the open section.
    ServerMonitorParser parser;
    // A line starting with the marker and a blank opens the section named by the rest, with the
    // surrounding blanks trimmed.
    EXPECT_FALSE(parser.feed(QStringLiteral("@@orv  cpu ")));
    EXPECT_EQ(parser.section(), u"cpu");
    EXPECT_FALSE(parser.feed(QStringLiteral("@@orvup")));
    EXPECT_EQ(parser.lines().value(QStringLiteral("cpu")), QStringList{QStringLiteral("@@orvup")});

    // Opening a section again in the same cycle discards what it held.
    parser.feed(QStringLiteral("cpu 1 1 1 1"));
    parser.feed(QStringLiteral("@@orv cpu"));
    EXPECT_TRUE(parser.lines().value(QStringLiteral("cpu")).isEmpty());

    // "unsupported" is reported wherever it comes and changes nothing.
    EXPECT_EQ(parser.feed(QStringLiteral("@@orv unsupported")), Event(ServerMonitorParser::Unsupported{}));
    EXPECT_EQ(parser.section(), u"cpu");
    parser.feed(QStringLiteral("cpu 10 0 10 80"));
    parser.feed(QStringLiteral("@@orv up"));
    parser.feed(QStringLiteral("5.0"));
    // The "cpu 1 1 1 1" line was discarded when cpu was opened again, so only "cpu 10 0 10 80"
    // counts: total 100, idle 80.
    const auto end = parser.feed(QStringLiteral("@@orv end"));
    ASSERT_TRUE(end && std::holds_alternative<ServerSample>(*end));
    EXPECT_EQ(std::get<ServerSample>(*end).cpu, (Ticks{100, 80}));
}

// Only the first two lines of who are used, and only when a named section closes it; end discards
// who, and the section is not kept once it is read.
TEST(ServerMonitorParser, IdentityOnlyWhenWhoIsLeftForANamedSectionWithTwoLines)
{
    ServerMonitorParser oneLine;
    EXPECT_TRUE(feedAll(oneLine, lines({"@@orv who", "root", "@@orv cpu"})).empty());

    ServerMonitorParser closedByEnd;
    EXPECT_TRUE(feedAll(closedByEnd, lines({"@@orv who", "root", "box", "@@orv end"})).empty());

    ServerMonitorParser extraLines;
    const auto events = feedAll(extraLines, lines({"@@orv who", "root", "box", "ignored", "@@orv cpu"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Event(ServerMonitorParser::Identity{QStringLiteral("root"), QStringLiteral("box")}));
    EXPECT_FALSE(extraLines.lines().contains(QStringLiteral("who")));
}

// Each cycle lacks something a sample needs, or carries an uptime that does not read as a finite
// number ("1e999" overflows). Each must yield no event and leave no lines behind.
TEST(ServerMonitorParser, CycleWithoutCpuSummaryOrUptimeGivesNothingAndStartsClean)
{
    const QStringList broken[] = {
        lines({"@@orv cpu", "cpu0 1 2 3 4", "@@orv up", "10.0", "@@orv end"}),  // no summary
        lines({"@@orv cpu", "cpu 1 2 3 4", "@@orv end"}),                       // no up section
        lines({"@@orv cpu", "cpu 1 2 3 4", "@@orv up", "@@orv end"}),           // empty up
        lines({"@@orv cpu", "cpu 1 2 3 4", "@@orv up", "   ", "@@orv end"}),    // no field
        lines({"@@orv cpu", "cpu 1 2 3 4", "@@orv up", "ten 5", "@@orv end"}),
        lines({"@@orv cpu", "cpu 1 2 3 4", "@@orv up", "nan 5", "@@orv end"}),  // never a non-finite uptime
        lines({"@@orv cpu", "cpu 1 2 3 4", "@@orv up", "1e999", "@@orv end"}),
    };
    for (const QStringList& cycle : broken) {
        ServerMonitorParser parser;
        EXPECT_TRUE(feedAll(parser, cycle).empty()) << cycle.join(u'|').toStdString();
        EXPECT_TRUE(parser.lines().isEmpty());
        // The next cycle is not polluted by the broken one.
        const auto next = feedAll(parser, minimalCycle());
        ASSERT_EQ(next.size(), 1u);
        // The broken cycle's sections are gone, so the clean cycle, which has no df section,
        // carries no disk listing.
        EXPECT_FALSE(std::get<ServerSample>(next[0]).disks.has_value());
    }
}

// cpuTicks returns the label with the ticks. It needs the label to begin with cpu and needs at
// least four counters. Idle is the fourth plus the fifth counter. A counter that does not read as
// an unsigned number counts as 0, as with "x", "-1" and "+2": 0+0+3+4 = 7.
TEST(ServerMonitorParser, CpuLines)
{
    struct Case {
        const char* line;
        std::optional<Ticks> ticks;
    };
    const Case cases[] = {
        {"cpu 1 2 3 4", Ticks{10, 4}},
        {"cpu 1 2 3 4 5", Ticks{15, 9}},
        {"cpu 1 1 1 1 1 1 1 1 100 100 100 100", Ticks{8, 2}},  // guests and beyond not counted
        {"cpu 1 2 3", std::nullopt},
        {"cpu", std::nullopt},
        {"", std::nullopt},
        {"intr 1 2 3 4", std::nullopt},
        {"cpu 1 x 3 4", Ticks{8, 4}},  // a non-numeric counter counts as 0
        {"cpu -1 +2 3 4", Ticks{7, 4}},
        {"  cpu7   5  5 5  5 ", Ticks{20, 5}},
        {"cpu\t1 2 3 4", std::nullopt},                      // tabs are not separators: "cpu\t1" then only three values
        {"cpu 18446744073709551615 1 0 0", Ticks{kMax, 0}},  // sums saturate
        {"cpu 18446744073709551616 1 0 0", Ticks{1, 0}},     // beyond 64 bits does not read
        {"cpu 1 2 3 18446744073709551615 18446744073709551615", Ticks{kMax, kMax}},
    };
    for (const Case& c : cases) {
        const auto parsed = ServerMonitorParser::cpuTicks(QString::fromUtf8(c.line));
        ASSERT_EQ(parsed.has_value(), c.ticks.has_value()) << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->second, *c.ticks) << c.line;
        }
    }
    // The label is returned trimmed of the leading blanks.
    EXPECT_EQ(ServerMonitorParser::cpuTicks(u"  cpu7 1 2 3 4")->first, u"cpu7");
}

TEST(ServerMonitorParser, Memory)
{
    // Without MemAvailable the estimate is free + buffers + cached = 4 + 2 + 4 = 10 GiB, which is
    // capped to the 8 GiB total, so used() is 0.
    const uint64_t gib = 1024ull * 1024 * 1024;
    // Without MemAvailable the estimate never exceeds the total.
    auto memory = ServerMonitorParser::memory(lines({
        "MemTotal: 8388608 kB",
        "MemFree: 4194304 kB",
        "Buffers: 2097152 kB",
        "Cached: 4194304 kB",
    }));
    EXPECT_EQ(memory.total, 8 * gib);
    EXPECT_EQ(memory.available, 8 * gib);
    EXPECT_EQ(memory.used(), 0u);

    memory = ServerMonitorParser::memory(lines({
        "MemTotal: 100 kB",
        "MemTotal: 200 kB",                 // a later line replaces an earlier one
        "::MemFree: 7 kB",                  // leading colons are skipped
        "Cached:",                          // no value part
        "Buffers: x kB",                    // no number
        "SwapTotal: 18014398509481984 kB",  // times 1024 saturates
        "SwapFree 5 kB",                    // no colon
        "MemAvailable:   300 kB",
    }));
    EXPECT_EQ(memory.total, 200u * 1024);
    EXPECT_EQ(memory.free, 7u * 1024);
    EXPECT_EQ(memory.cached, 0u);
    EXPECT_EQ(memory.buffers, 0u);
    // 18014398509481984 kB times 1024 is 2^64 bytes, which does not fit, so the value saturates at
    // kMax.
    EXPECT_EQ(memory.swapTotal, kMax);
    EXPECT_EQ(memory.swapFree, 0u);
    EXPECT_EQ(memory.available, 300u * 1024);
    EXPECT_EQ(memory.used(), 0u);  // available above total
    // Free swap above the total gives 0 used instead of wrapping round.
    EXPECT_EQ((ServerSample::Memory{0, 0, 0, 0, 0, 10, 20}).swapUsed(), 0u);

    EXPECT_EQ(ServerMonitorParser::memory({}), ServerSample::Memory{});
}

// The name is what comes before the first colon, trimmed. The value part needs at least nine
// counters, and a received counter that is not a number rejects the whole line, unlike the cpu
// counters.
TEST(ServerMonitorParser, Interfaces)
{
    using I = ServerSample::Interface;
    struct Case {
        const char* line;
        std::optional<I> interface;
    };
    const Case cases[] = {
        {"  eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", I{QStringLiteral("eth0"), 1, 9}},
        {"wlan0:100 0 0 0 0 0 0 0 200", I{QStringLiteral("wlan0"), 100, 200}},
        {"Inter-|   Receive    |  Transmit", std::nullopt},
        {"eth1: 1 2 3 4 5 6 7 8", std::nullopt},
        {"eth1: x 2 3 4 5 6 7 8 9", std::nullopt},
        {"eth1:", std::nullopt},
        {"veth:a: 1 2 3 4 5 6 7 8 9", std::nullopt},  // the second colon stays in the value part
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServerMonitorParser::interface(QString::fromUtf8(c.line)), c.interface) << c.line;
}

TEST(ServerMonitorParser, LoadReadsWhatItCan)
{
    ServerMonitorParser parser;
    const auto events = feedAll(
        parser, lines({"@@orv cpu", "cpu 1 1 1 1", "@@orv up", "12.5 3", "0.50 word 0.20 9.0", "@@orv end"}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ServerSample>(events[0]).load, (QList<double>{0.5, 0.2}));

    ServerMonitorParser infinite;
    const auto more = feedAll(infinite,
                              lines({"@@orv cpu", "cpu 1 1 1 1", "@@orv up", "12.5", "inf 1e400 nan", "@@orv end"}));
    // Infinite and NaN values are skipped like words, so nothing is left.
    EXPECT_TRUE(std::get<ServerSample>(more[0]).load.isEmpty());
}

// The header decides whether a Type column exists. The mount is everything after the percent
// field, rejoined with single blanks. A row is dropped if it is short, has a counter that is not a
// number, or has a capacity without %. Sizes are 1024-byte blocks: 1000 blocks give 1024000 bytes.
TEST(ServerMonitorParser, Disks)
{
    // Without a type column the size is the second field and the type stays empty.
    EXPECT_EQ(
        ServerMonitorParser::disks(lines({
            "Filesystem 1024-blocks Used Available Capacity Mounted on",
            "/dev/vda1 1000 400 600 40% /data  with   blanks",
            "/dev/vda2 1000 400 600 40%",             // too few fields
            "/dev/vda3 1000 400 x 40% /x",            // not a counter
            "/dev/vda4 1000 400 600 40 /y",           // no percent sign
            "/dev/vda5 18014398509481984 0 1 0% /z",  // saturates
        })),
        (QList<DiskUsage>{
            {QStringLiteral("/dev/vda1"), QString(), 1024000, 409600, 614400, QStringLiteral("/data with blanks")},
            {QStringLiteral("/dev/vda5"), QString(), kMax, 0, 1024, QStringLiteral("/z")},
        }));
    EXPECT_TRUE(ServerMonitorParser::disks({}).isEmpty());
    // With a Type column this row has no mount field, so it is dropped.
    EXPECT_TRUE(ServerMonitorParser::disks(lines({"Filesystem Type 1024-blocks Used Available Capacity Mounted on",
                                                  "/dev/sda1 ext4 10 5 5 50%"}))
                    .isEmpty());

    // A df section that listed nothing still marks the cycle as a disk cycle.
    ServerMonitorParser parser;
    QStringList cycle = minimalCycle();
    cycle.insert(cycle.size() - 1, QStringLiteral("@@orv df"));
    const auto events = feedAll(parser, cycle);
    ASSERT_EQ(events.size(), 1u);
    // An empty but present df section gives an empty list; only a cycle with no df section at all
    // gives no listing.
    EXPECT_EQ(std::get<ServerSample>(events[0]).disks, QList<DiskUsage>{});
}

TEST(ServerMonitorParser, DiskPercent)
{
    // The percent is used / (used + available). A nonzero share below one percent shows as 1 (1 of
    // 1000), and kMax + kMax does not overflow into a wrong result.
    const std::tuple<uint64_t, uint64_t, int> cases[] = {
        {1, 999, 1}, {0, 0, 0}, {0, 5, 0}, {5, 0, 100}, {1, 1, 50}, {kMax, kMax, 50},
    };
    for (auto [used, available, percent] : cases)
        EXPECT_EQ((DiskUsage{QString(), QString(), 0, used, available, QString()}).percent(), percent) << used;
}

// Past kMaxLinesPerSection further lines are dropped, and opening sections is limited to
// kMaxSections, so output that never ends cannot grow the parser without limit.
TEST(ServerMonitorParser, SectionThatNeverEndsIsBounded)
{
    ServerMonitorParser parser;
    parser.feed(QStringLiteral("@@orv net"));
    for (int i = 0; i < ServerMonitorParser::kMaxLinesPerSection + 1000; ++i)
        parser.feed(QStringLiteral("x"));
    EXPECT_EQ(parser.lines().value(QStringLiteral("net")).size(), ServerMonitorParser::kMaxLinesPerSection);
    for (int i = 0; i < 100; ++i)
        parser.feed(QStringLiteral("@@orv s") + QString::number(i));
    EXPECT_LE(parser.lines().size(), ServerMonitorParser::kMaxSections);

    // Long lines are bounded by their total size too, and a flooded section does
    // not starve the others of the cycle.
    ServerMonitorParser wide;
    wide.feed(QStringLiteral("@@orv df"));
    // 40 lines of 256 Ki characters each would pass the line limit, so only the character limit
    // can hold this section down.
    const QString big(256 * 1024, u'a');
    for (int i = 0; i < 40; ++i)
        wide.feed(big);
    EXPECT_LE(wide.lines().value(QStringLiteral("df")).size() * big.size(), ServerMonitorParser::kMaxCharsPerSection);
    const auto events = feedAll(wide, minimalCycle());
    ASSERT_EQ(events.size(), 1u);
    // The flooded df section leaves room for the rest of the cycle, which still yields a sample;
    // df was opened, so the listing is present but empty.
    EXPECT_EQ(std::get<ServerSample>(events[0]).disks, QList<DiskUsage>{});
}

}  // namespace
