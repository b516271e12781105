#pragma once

// Raw event packets from the connection's reader thread, in arrival order. One
// consumer takes them, blocking with a deadline or by co_awaiting next()
// (continuing on its own thread's event loop). The stream finishes when the
// connection ends; what was queued before stays readable.
//
// Any X client can make the server send us events faster than we handle them,
// so the queue is bounded and keeps only what still matters while it waits:
// - per window, the last ConfigureNotify, one ConfigureRequest carrying every
//   field asked for (the latest value of each), one PropertyNotify per property
//   name (except on the one window whose every property change counts), one
//   SHAPE notification per kind;
// - per selection, the last owner change and the last SelectionClear; the last
//   cursor change;
// - under pressure, one DAMAGE report per drawable covering all of them;
// - a window's DestroyNotify takes every event still queued for it out of the
//   queue (it stays itself, and isDestroyQueued() tells a handler not to bother);
//   a window whose CreateNotify was still queued leaves no event at all. Only
//   the server's own CreateNotify and DestroyNotify count: events a client sent
//   (SendEvent) are passed on as they came and decide nothing here.
// Beyond maxQueued packets new ones are dropped and takeOverflow() says so once;
// the consumer then reads the state afresh. After a flood the memory it took is
// given back, on the worker pool: the consumer never waits for it.

#include "OVX11/Wire/XEvent.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

class QObject;

class XEventStream {
public:
    static constexpr std::size_t maxQueued = 65536;
    // The queue length from which DAMAGE reports of one drawable are merged.
    static constexpr std::size_t damagePressure = 256;

    // The extensions' first event codes, so their events coalesce too.
    void setBases(XEventBases bases);

    void push(QByteArray packet);
    void finish();

    bool isFinished() const;
    std::size_t queuedCount() const;
    // Whether packets were dropped since the last call; clears the mark.
    bool takeOverflow();
    // Whether a DestroyNotify of the window waits in the queue.
    bool isDestroyQueued(uint32_t window) const;
    // Every property change of this window is passed on by itself, in order,
    // none merged with another (0: none); for packets that arrive from now on.
    void keepEveryPropertyChangeOf(uint32_t window);
    // Whether a FocusIn or FocusOut of the server's waits in the queue: the input
    // focus changed and the consumer has not looked yet. Known as soon as the
    // reader has the event, however long the queue before it.
    bool isFocusChangeQueued() const;

    // The next packet, or nothing when the stream has finished and is drained or
    // the time-out passed first.
    std::optional<QByteArray> waitNext(std::chrono::milliseconds timeout);

    class Next {
    public:
        explicit Next(XEventStream& stream) : m_stream(stream) {}
        bool await_ready() const noexcept;
        bool await_suspend(std::coroutine_handle<> handle);
        // Nothing once the stream has finished and is drained, and also when a
        // DestroyNotify took what was there before it could be taken:
        // isFinished() tells the two apart.
        std::optional<QByteArray> await_resume();

    private:
        XEventStream& m_stream;
    };
    // co_await stream.next(): the stream must outlive the wait (hold its shared_ptr).
    Next next() { return Next(*this); }

private:
    struct Key {
        uint8_t code = 0;
        uint32_t a = 0;
        uint32_t b = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept
        {
            return std::hash<uint64_t>()((uint64_t(k.a) << 32 | k.b) ^ (uint64_t(k.code) << 56));
        }
    };
    struct Entry {
        QByteArray packet;
        uint32_t subject = 0;  // the window the event is about, 0 for none
        std::optional<Key> key;
    };
    using Queue = std::list<Entry>;

    std::optional<QByteArray> takeLocked(bool& trim);
    void wakeLocked(std::unique_lock<std::mutex>& lock);
    // Answers whether the window's CreateNotify was among them.
    bool dropQueuedFor(uint32_t window);
    std::optional<Key> keyOf(const QByteArray& packet, uint8_t code) const;
    uint32_t subjectOf(const QByteArray& packet, uint8_t code) const;
    static void merge(QByteArray& queued, const QByteArray& packet, uint8_t code, const XEventBases& bases);
    void giveBackMemory();

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    Queue m_queue;
    std::unordered_map<Key, Queue::iterator, KeyHash> m_byKey;
    std::unordered_map<uint32_t, std::deque<Queue::iterator>> m_bySubject;
    std::unordered_map<uint32_t, int> m_destroysQueued;
    std::size_t m_focusChangesQueued = 0;
    XEventBases m_bases;
    uint32_t m_everyPropertyChangeOf = 0;
    std::size_t m_highWater = 0;
    bool m_overflow = false;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
    QObject* m_context = nullptr;
};
