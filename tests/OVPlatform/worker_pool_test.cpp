#include "OVPlatform/Core/Cancellation.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Awaits work the pool refuses: the refusal arrives at once, as a CancelledError.
QCoro::Task<void> awaitRefusedRun(bool* refused)
{
    try {
        co_await WorkerPool::run([] { return 1; });
    } catch (const CancelledError&) {
        *refused = true;
    }
}

// Awaits work that was done before the await began.
QCoro::Task<void> awaitFinished(QFuture<void> done, bool* resumed)
{
    WorkerPool::detail::ResumeWhenDone resume{std::move(done)};
    co_await resume;
    *resumed = true;
}

}  // namespace

TEST(WorkerPool, RunsOffTheCallingThreadAndResumesOnIt)
{
    EXPECT_EQ(runLoopUntilDone(addOnPool(2, 3)), 5);
}

TEST(WorkerPool, WorkDoneBeforeTheAwaitStillResumesFromTheEventLoop)
{
    // Work the pool finished while the caller was not yet awaiting it: the caller
    // must return from the call that started it before the coroutine goes on, or an
    // outcome reported at once would reach nobody that connected after the call.
    QFutureInterface<void> finished;
    finished.reportStarted();
    finished.reportFinished();
    bool resumed = false;
    QCoro::Task<void> awaiting = awaitFinished(finished.future(), &resumed);
    EXPECT_FALSE(resumed);
    QCoro::waitFor(std::move(awaiting));
    EXPECT_TRUE(resumed);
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

// Ending the pool is for the end of a program, so it runs in a process of its own:
// work still running is told to stop and waited for, what it posts back to this
// thread is delivered before end() returns, and new work is refused from then on.
TEST(WorkerPoolDeathTest, EndingStopsWaitsDeliversAndRefusesNewWork)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> sawStop{false};
            bool delivered = false;
            QObject receiver;
            WorkerPool::start([&] {
                while (!WorkerPool::stopping().isCancelled())
                    QThread::msleep(1);
                sawStop = true;
                QMetaObject::invokeMethod(
                    &receiver, [&] { delivered = true; }, Qt::QueuedConnection);
            });
            const bool ended = WorkerPool::end(std::chrono::seconds(20));
            const bool startRefused = WorkerPool::start([] {}).isCanceled();
            bool runRefused = false;
            const QCoro::Task<void> refusal = awaitRefusedRun(&runRefused);  // ends before it returns
            std::fprintf(stderr, "ended %d stopped %d delivered %d refused %d %d\n", ended, sawStop.load(), delivered,
                         startRefused, runRefused);
            std::_Exit(ended && sawStop && delivered && startRefused && runRefused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "ended 1 stopped 1 delivered 1 refused 1 1");
}
