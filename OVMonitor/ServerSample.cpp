/*
 * Computes a disk's used share of used plus available space, rounding up.
 */
#include "OVMonitor/ServerSample.h"

#include <cmath>

int DiskUsage::percent() const
{
    const double reachable = double(used) + double(available);
    if (reachable == 0)
        return 0;
    return int(std::ceil(double(used) * 100.0 / reachable));
}
