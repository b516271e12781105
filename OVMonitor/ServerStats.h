#pragma once

#include "OVMonitor/ServerSample.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

// The figures the status bar shows, computed from two consecutive samples of one
// host. Counters only mean something as differences, so there is no figure from a
// single sample.
struct ServerStats {
    struct InterfaceRate {
        QString name;
        double received = 0;  // bytes per second
        double sent = 0;
        uint64_t totalReceived = 0;  // the current counters
        uint64_t totalSent = 0;
        bool isPhysical = false;

        bool operator==(const InterfaceRate&) const = default;
    };

    double cpu = 0;       // busy fraction of all processors, 0...1
    QList<double> cores;  // per processor; empty when the processor count changed
    ServerSample::Memory memory;
    double received = 0;  // bytes per second over the physical interfaces
    double sent = 0;
    QList<InterfaceRate> interfaces;
    double uptime = 0;
    QList<double> load;
    QList<DiskUsage> disks;  // as given, unfiltered

    bool operator==(const ServerStats&) const = default;

    // No result when the samples are less than 0.05 s of remote uptime apart, out of
    // order (the host rebooted) or carry an uptime that is not a finite number.
    // `physical` names the interfaces known to be physical; when it is empty the
    // virtual-name rule decides.
    static std::optional<ServerStats> compute(const ServerSample& previous, const ServerSample& current,
                                              const QList<DiskUsage>& disks, const QSet<QString>& physical);

    static bool isVirtualInterface(QStringView name);

    // Busy share of the time between two readings of one cpu line, 0...1.
    static double busyFraction(const ServerSample::CPUTicks& previous, const ServerSample::CPUTicks& current);
};
