#include "tests/support/PoolSettling.h"

#include "OVPlatform/Core/WorkerPool.h"
#include "tests/support/EventLoopWait.h"

#include <cstdio>

void settleWorkerPool()
{
    // Pool work is bounded (every ssh run and wait has its own limit), so this ends;
    // the limit only keeps a fault from hanging the run.
    if (!waitUntil([] { return WorkerPool::pool()->activeThreadCount() == 0; }, 20000))
        std::fprintf(stderr, "worker pool still busy at exit\n");
}
