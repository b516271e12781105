#include "OVPlatform/Core/WorkerPool.h"

namespace WorkerPool {

QThreadPool* pool()
{
    static QThreadPool* instance = [] {
        auto* p = new QThreadPool;
        // Most work here waits (on ssh, on the user, on the network) rather than
        // computes, so the limit is generous.
        p->setMaxThreadCount(128);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return instance;
}

}  // namespace WorkerPool
