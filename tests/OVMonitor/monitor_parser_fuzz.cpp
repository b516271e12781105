// Feeds arbitrary bytes, cut into lines, to the status parser and everything that
// consumes its samples. With -DORV_FUZZ=ON and clang it is a libFuzzer target; the
// monitor tests also drive it with pseudo-random inputs under any compiler.
#include "OVMonitor/DiskFilter.h"
#include "OVMonitor/ServerMonitorParser.h"
#include "OVMonitor/ServerStats.h"
#include "OVMonitor/StatFormat.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    ServerMonitorParser parser;
    std::optional<ServerSample> previous;
    QSet<QString> physical;
    for (const QByteArray& line : input.split('\n')) {
        const auto event = parser.feed(QString::fromUtf8(line));
        if (!event)
            continue;
        const auto* sample = std::get_if<ServerSample>(&*event);
        if (!sample)
            continue;
        if (sample->physical)
            physical = QSet<QString>(sample->physical->begin(), sample->physical->end());
        const QList<DiskUsage> disks = DiskFilter::visible(sample->disks.value_or(QList<DiskUsage>{}));
        for (const DiskUsage& disk : disks) {
            (void)disk.percent();
            (void)StatFormat::bytes(disk.total);
        }
        if (previous) {
            if (auto stats = ServerStats::compute(*previous, *sample, disks, physical)) {
                (void)StatFormat::percent(stats->cpu);
                (void)StatFormat::rate(stats->received);
                (void)StatFormat::rate(stats->sent);
                (void)StatFormat::uptime(stats->uptime);
                for (const auto& rate : stats->interfaces)
                    (void)StatFormat::rate(rate.received + rate.sent);
            }
        }
        (void)StatFormat::bytes(sample->memory.used());
        previous = *sample;
    }
    return 0;
}
