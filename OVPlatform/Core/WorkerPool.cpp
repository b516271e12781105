#include "OVPlatform/Core/WorkerPool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <shared_mutex>

namespace WorkerPool {

namespace {

struct PoolState {
    // Held shared while work is handed to the pool, exclusively to close it: once
    // closed, nothing more can reach the pool, so it can be waited for and deleted.
    std::shared_mutex mutex;
    QThreadPool* pool = nullptr;
    bool ended = false;
    CancellationSource stopping;
};

PoolState& state()
{
    // Never destroyed: threads that outlive a pool that could not end in time may
    // still ask for it.
    static auto* instance = new PoolState;
    return *instance;
}

// Delivers what the pool's work posted to this thread: the ends of awaited runs,
// which resume their coroutines (and may hand more work over, which is refused).
void deliverPostedEvents()
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

namespace detail {

bool withOpenPool(const std::function<void(QThreadPool*)>& submit)
{
    PoolState& s = state();
    {
        std::shared_lock lock(s.mutex);
        if (s.ended)
            return false;
        if (s.pool) {
            submit(s.pool);
            return true;
        }
    }
    std::unique_lock lock(s.mutex);
    if (s.ended)
        return false;
    if (!s.pool) {
        s.pool = new QThreadPool;
        // Most work here waits (on ssh, on the user, on the network) rather than
        // computes, so the limit is generous.
        s.pool->setMaxThreadCount(128);
        s.pool->setExpiryTimeout(30000);
    }
    submit(s.pool);
    return true;
}

}  // namespace detail

CancellationToken stopping()
{
    return state().stopping.token();
}

int busyThreads()
{
    PoolState& s = state();
    std::shared_lock lock(s.mutex);
    return s.pool ? s.pool->activeThreadCount() : 0;
}

bool end(std::chrono::milliseconds limit)
{
    PoolState& s = state();
    QThreadPool* pool = nullptr;
    {
        std::unique_lock lock(s.mutex);
        if (s.ended && !s.pool)
            return true;
        s.ended = true;
        pool = s.pool;
    }
    s.stopping.cancel();
    if (pool) {
        const QDeadlineTimer deadline(limit);
        for (;;) {
            deliverPostedEvents();
            if (pool->waitForDone(10))
                break;
            if (deadline.hasExpired())
                return false;
        }
    }
    // The last runs' ends are delivered while their coroutines' owners still exist.
    deliverPostedEvents();
    {
        std::unique_lock lock(s.mutex);
        s.pool = nullptr;
    }
    delete pool;
    return true;
}

}  // namespace WorkerPool
