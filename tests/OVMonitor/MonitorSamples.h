#pragma once

#include "OVMonitor/ServerSample.h"

#include <QList>
#include <QString>

#include <optional>

// A sample whose counters move on by `step`, with the disks given (absent: the
// cycle listed none).
ServerSample makeSample(int step, std::optional<QList<DiskUsage>> disks = std::nullopt, int cores = 2);
DiskUsage makeDisk(const QString& mount, int percent, const QString& source = QStringLiteral("/dev/sda1"),
                   const QString& type = QStringLiteral("ext4"));
