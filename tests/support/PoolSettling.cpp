#include "tests/support/PoolSettling.h"

#include "OVPlatform/Core/WorkerPool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int endWorkerPool(int status)
{
    // Pool work is bounded (every ssh run and wait has its own limit, and what
    // watches WorkerPool::stopping() ends at once), so this ends; the limit only
    // keeps a fault from hanging the run.
    if (WorkerPool::end(std::chrono::seconds(20)))
        return status;
    std::fprintf(stderr, "worker pool still busy at exit\n");
    std::fflush(stderr);
    std::_Exit(status != 0 ? status : 1);
}
