#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

// Waiting for a timer in a coroutine. QCoro's own awaiter for QTimer lives in a
// shared library of its own that the program would load for these few lines alone.
namespace TimerWait {

// `co_await TimerWait::timeoutOf(timer)`: goes on from the timer's thread's event
// loop at its next timeout, or at once when the timer is not running (it would
// never fire). The timer must outlive the wait: a coroutine waiting on a timer
// that is destroyed first never goes on.
class Timeout {
public:
    explicit Timeout(QTimer& timer) : m_timer(timer) {}

    bool await_ready() const noexcept { return !m_timer.isActive(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        QObject::connect(
            &m_timer, &QTimer::timeout, &m_timer, [awaiting] { awaiting.resume(); }, Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}

private:
    QTimer& m_timer;
};

inline Timeout timeoutOf(QTimer& timer)
{
    return Timeout(timer);
}

// Goes on after `duration` from this thread's event loop; a duration of zero is one
// turn of the loop, after whatever already waits in it. A precise timer keeps short
// waits (a frame's few milliseconds) from being stretched by the coarse timer's
// slack.
inline QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, Qt::TimerType type = Qt::CoarseTimer)
{
    QTimer timer;
    timer.setTimerType(type);
    timer.setSingleShot(true);
    timer.start(std::max(duration, std::chrono::milliseconds(0)));
    co_await timeoutOf(timer);
}

}  // namespace TimerWait
