#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// The project's own pool for blocking work (ssh runs, askpass waits, transfers,
// file writes). Never Qt's global pool: it has as many threads as cores, and a
// handful of waiting ssh runs would starve it.
//
// Work reaches the pool only through the two functions below: `run` for coroutines,
// `start` where no coroutine awaits the work.
namespace WorkerPool {

QThreadPool* pool();

// Starts f on the pool and hands back its future without awaiting it: for work
// that is let go (a stream joined off the GUI thread) or that something outside a
// coroutine may have to wait for (a write still running at quit). f reports its own
// errors; one that escapes it is kept in the future, never lost on the worker.
template <typename F>
QFuture<void> start(F f)
{
    return QtConcurrent::run(pool(), std::move(f));
}

// Runs f on the pool and resumes the awaiting coroutine on its own thread when f
// is done. Exceptions thrown by f are rethrown in the awaiting coroutine.
template <typename F>
auto run(F f) -> QCoro::Task<std::invoke_result_t<F&>>
{
    using R = std::invoke_result_t<F&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The future is a named local: GCC 12 mishandles lambda temporaries inside a
    // co_await expression.
    QFuture<void> done = QtConcurrent::run(pool(), [outcome, f = std::move(f)]() mutable {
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
    co_await done;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome->value);
}

}  // namespace WorkerPool
