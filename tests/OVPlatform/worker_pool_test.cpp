#include "OVPlatform/Core/Cancellation.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

template <typename T>
T runLoopUntilDone(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

QCoro::Task<int> addOnPool(int a, int b)
{
    const Qt::HANDLE caller = QThread::currentThreadId();
    const auto [sum, worker] = co_await WorkerPool::run([a, b] {
        return std::pair{a + b, QThread::currentThreadId()};
    });
    EXPECT_NE(worker, caller);
    EXPECT_EQ(QThread::currentThreadId(), caller);
    co_return sum;
}

QCoro::Task<QString> failOnPool()
{
    try {
        co_await WorkerPool::run([] { throw OVError(QStringLiteral("disk full")); });
    } catch (const OVError& e) {
        co_return e.description();
    }
    co_return QString();
}

}  // namespace

TEST(WorkerPool, RunsOffTheCallingThreadAndResumesOnIt)
{
    EXPECT_EQ(runLoopUntilDone(addOnPool(2, 3)), 5);
}

TEST(WorkerPool, RethrowsErrorsInTheAwaitingCoroutine)
{
    EXPECT_EQ(runLoopUntilDone(failOnPool()).toStdString(), "disk full");
}

TEST(WorkerPool, ManyBlockingWaitsDoNotStarveThePool)
{
    // More simultaneous waiters than cores: all must be running at once.
    constexpr int waiters = 24;
    std::atomic<int> started{0};
    CancellationSource release;
    std::vector<QFuture<void>> futures;
    for (int i = 0; i < waiters; ++i) {
        futures.push_back(WorkerPool::start([&] {
            started++;
            while (!release.isCancelled())
                QThread::msleep(2);
        }));
    }
    for (int i = 0; i < 5000 && started.load() < waiters; ++i)
        QThread::msleep(1);
    EXPECT_EQ(started.load(), waiters);
    release.cancel();
    for (auto& f : futures)
        f.waitForFinished();
}

TEST(WorkerPool, StartedWorkKeepsAnEscapedErrorInItsFuture)
{
    QFuture<void> failed = WorkerPool::start([] { throw OVError(QStringLiteral("disk full")); });
    EXPECT_ANY_THROW(failed.waitForFinished());
}

TEST(Cancellation, CallbacksRunOnceAndLateOnesRunAtOnce)
{
    CancellationSource source;
    const CancellationToken token = source.token();
    int calls = 0;
    int removed = 0;
    token.onCancel([&] { calls++; });
    const int id = token.onCancel([&] { removed++; });
    token.removeCallback(id);
    EXPECT_FALSE(token.isCancelled());
    source.cancel();
    source.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(removed, 0);
    token.onCancel([&] { calls++; });
    EXPECT_EQ(calls, 2);
    EXPECT_THROW(token.throwIfCancelled(), CancelledError);
    EXPECT_FALSE(CancellationToken().isCancelled());
}
