#include "OVPlatform/Core/TimerWait.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

QCoro::Task<void> waitFor(QTimer& timer, bool* resumed)
{
    co_await TimerWait::timeoutOf(timer);
    *resumed = true;
}

QCoro::Task<void> sleepThenMark(std::chrono::milliseconds duration, bool* resumed)
{
    co_await TimerWait::sleepFor(duration);
    *resumed = true;
}

}  // namespace

TEST(TimerWait, GoesOnFromTheEventLoopAtTheTimeoutAndAtOnceForAStoppedTimer)
{
    // A timer that is not running never fires: waiting on it must not hang.
    QTimer stopped;
    bool resumed = false;
    QCoro::Task<void> task = waitFor(stopped, &resumed);
    EXPECT_TRUE(resumed);
    QCoro::waitFor(std::move(task));

    // A running one: not inside the call that starts the wait, and once only, though
    // the timer goes on firing.
    QTimer repeating;
    QElapsedTimer clock;
    clock.start();
    repeating.start(5ms);
    resumed = false;
    task = waitFor(repeating, &resumed);
    EXPECT_FALSE(resumed);
    QCoro::waitFor(std::move(task));
    EXPECT_TRUE(resumed);
    EXPECT_GE(clock.elapsed(), 4);
    // Further timeouts must not touch the finished coroutine.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 30)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    // Zero is one turn of the loop, never inside the call.
    resumed = false;
    task = sleepThenMark(0ms, &resumed);
    EXPECT_FALSE(resumed);
    QCoro::waitFor(std::move(task));
    EXPECT_TRUE(resumed);
}
