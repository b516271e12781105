#pragma once

// Raw event packets from the connection's reader thread, in arrival order, with
// no limit on how many wait. One consumer takes them, blocking with a deadline or
// by co_awaiting next() (continuing on its own thread's event loop). The stream
// finishes when the connection ends; what was queued before stays readable.

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <mutex>
#include <optional>

class QObject;

class XEventStream {
public:
    void push(QByteArray packet);
    void finish();

    bool isFinished() const;
    // The next packet, or nothing when the stream has finished and is drained or
    // the time-out passed first.
    std::optional<QByteArray> waitNext(std::chrono::milliseconds timeout);

    class Next {
    public:
        explicit Next(XEventStream& stream) : m_stream(stream) {}
        bool await_ready() const noexcept;
        bool await_suspend(std::coroutine_handle<> handle);
        // Nothing once the stream has finished and is drained.
        std::optional<QByteArray> await_resume();

    private:
        XEventStream& m_stream;
    };
    // co_await stream.next(): the stream must outlive the wait (hold its shared_ptr).
    Next next() { return Next(*this); }

private:
    std::optional<QByteArray> takeLocked();
    void wakeLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QByteArray> m_queue;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
    QObject* m_context = nullptr;
};
