#include "OVPlatform/Core/IdleMemory.h"

#include "OVPlatform/Core/WorkerPool.h"

#include <malloc.h>

#include <atomic>

namespace IdleMemory {

namespace {
std::atomic<bool> queued{false};
std::atomic<int> finished{0};
}  // namespace

void useOneArena()
{
    ::mallopt(M_ARENA_MAX, 1);
}

void releaseFreeHeap()
{
    ::malloc_trim(0);
}

void releaseFreeHeapInBackground()
{
    if (queued.exchange(true))
        return;
    const QFuture<void> started = WorkerPool::start([] {
        // Cleared before the release starts: what is freed while it runs may
        // need a release of its own.
        queued = false;
        releaseFreeHeap();
        ++finished;
    });
    if (started.isCanceled())
        queued = false;
}

int backgroundReleases()
{
    return finished.load();
}

}  // namespace IdleMemory
