#pragma once

#include "OVPlatform/Core/Cancellation.h"

#include <QCoroTask>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// The project's own pool for blocking work (ssh runs, askpass waits, transfers,
// file writes). Never Qt's global pool: it has as many threads as cores, and a
// handful of waiting ssh runs would starve it.
//
// Work reaches the pool only through the two functions below: `run` for coroutines,
// `start` where no coroutine awaits the work. The program that uses the pool ends it
// with `end` while its application object still exists: from then on new work is
// refused, and every thread has finished before the pool goes.
namespace WorkerPool {

namespace detail {
// Hands `submit` the pool unless the pool has ended; the pool cannot end while
// `submit` runs. False when the work was refused.
bool withOpenPool(const std::function<void(QThreadPool*)>& submit);

// Awaits `future` and resumes from the awaiting thread's event loop, never inside
// the call that awaits it, even when the work was done by then: a caller that
// starts work and then connects to its outcome (or marks itself busy) would
// otherwise see the outcome come first, on a machine busy enough to stop the
// caller between the hand-over and the await.
struct ResumeWhenDone {
    QFuture<void> future;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        // The watcher posts its signals to this thread, even for a future that has
        // already finished.
        auto* watcher = new QFutureWatcher<void>;
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(future);
    }
    void await_resume() const noexcept {}
};
}  // namespace detail

// Cancelled when the pool is ended: long work checks it between steps or registers
// a callback on it to interrupt a blocking wait.
CancellationToken stopping();

// How many of the pool's threads run work now: 0 before the pool's first work and
// after its end. For tests and diagnostics that wait for background work to finish;
// never a reason to skip awaiting work one started.
int busyThreads();

// Refuses new work, cancels `stopping()`, and waits for the work still running,
// delivering the events it posts to this thread meanwhile (the ends of awaited
// runs), then deletes the pool. Main thread, with the application object still
// there. False when work was still running after `limit`: the pool then stays (and
// still refuses new work), as deleting it would wait for that work without end.
bool end(std::chrono::milliseconds limit);

// Starts f on the pool and hands back its future without awaiting it: for work
// that is let go (a stream joined off the GUI thread) or that something outside a
// coroutine may have to wait for (a write still running at quit). f reports its own
// errors; one that escapes it is kept in the future, never lost on the worker. Once
// the pool has ended, f is dropped without running and the future is a cancelled
// one (isCanceled()).
template <typename F>
QFuture<void> start(F f)
{
    QFuture<void> future;
    detail::withOpenPool([&](QThreadPool* pool) { future = QtConcurrent::run(pool, std::move(f)); });
    return future;
}

// Runs f on the pool and resumes the awaiting coroutine on its own thread, from its
// event loop, when f is done. Exceptions thrown by f are rethrown in the awaiting coroutine; once the
// pool has ended, f does not run and the coroutine gets a CancelledError.
template <typename F>
auto run(F f) -> QCoro::Task<std::invoke_result_t<F&>>
{
    using R = std::invoke_result_t<F&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The future and its awaiter are named locals: GCC 12 mishandles temporaries
    // inside a co_await expression (a temporary awaiter's future was let go twice).
    QFuture<void> done;
    const bool accepted = detail::withOpenPool([&](QThreadPool* pool) {
        done = QtConcurrent::run(pool, [outcome, f = std::move(f)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                } else {
                    outcome->value.emplace(f());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
        });
    });
    if (!accepted)
        throw CancelledError();
    detail::ResumeWhenDone resume{std::move(done)};
    co_await resume;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome->value);
}

}  // namespace WorkerPool
