#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <optional>

// Counters read from a remote host are untrusted: sums and scalings saturate at the
// top of the range instead of wrapping around to small, plausible-looking figures.
namespace ServerCounters {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

constexpr uint64_t add(uint64_t a, uint64_t b)
{
    return a > kMax - b ? kMax : a + b;
}

constexpr uint64_t multiply(uint64_t a, uint64_t b)
{
    return (b != 0 && a > kMax / b) ? kMax : a * b;
}

}  // namespace ServerCounters

// One file system of the remote disk listing.
struct DiskUsage {
    QString source;
    QString type;  // empty when the disk command printed no type column
    uint64_t total = 0;
    uint64_t used = 0;
    uint64_t available = 0;
    QString mount;

    // Used share of the space the user can reach, rounded up: 1 byte of 1000 is 1%.
    int percent() const;

    bool operator==(const DiskUsage&) const = default;
};

// One complete cycle of the status script, as raw counters.
struct ServerSample {
    struct CPUTicks {
        uint64_t total = 0;  // sum of the first (up to) eight counters of a cpu line
        uint64_t idle = 0;   // idle plus I/O wait

        bool operator==(const CPUTicks&) const = default;
    };

    // All figures in bytes.
    struct Memory {
        uint64_t total = 0;
        uint64_t free = 0;
        uint64_t available = 0;
        uint64_t buffers = 0;
        uint64_t cached = 0;
        uint64_t swapTotal = 0;
        uint64_t swapFree = 0;

        uint64_t used() const { return available > total ? 0 : total - available; }
        uint64_t swapUsed() const { return swapFree > swapTotal ? 0 : swapTotal - swapFree; }

        bool operator==(const Memory&) const = default;
    };

    struct Interface {
        QString name;
        uint64_t received = 0;  // byte counters since boot
        uint64_t sent = 0;

        bool operator==(const Interface&) const = default;
    };

    CPUTicks cpu;
    QList<CPUTicks> cores;
    Memory memory;
    QList<Interface> interfaces;
    double uptime = 0;
    QList<double> load;                     // at most three: 1, 5 and 15 minutes
    std::optional<QList<DiskUsage>> disks;  // absent when the cycle listed no disks
    std::optional<QStringList> physical;    // absent when the cycle listed no interfaces

    bool operator==(const ServerSample&) const = default;
};
