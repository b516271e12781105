#pragma once

#include "OVMonitor/ServerSample.h"

#include <QList>

// Decides which file systems of a disk listing are worth showing: real storage, not
// the pseudo, container and snap mounts that crowd a modern host's listing.
namespace DiskFilter {

// Keeps the input order; a device mounted twice (a bind mount) shows once, under
// its shorter mount point.
QList<DiskUsage> visible(const QList<DiskUsage>& disks);

}  // namespace DiskFilter
