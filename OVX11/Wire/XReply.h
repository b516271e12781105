#pragma once

// The pending answer to one request that has a reply. It is settled once (reply
// bytes or an error) by whichever thread reads the connection. The caller either
// blocks on wait() or co_awaits it from a coroutine, which then continues on the
// awaiting thread's event loop (the main thread for the window manager).
//
// Slots are reference-counted by hand and come from a per-connection pool, so a
// request with a reply costs no allocation of its own once the pool is warm. A
// slot settles through one atomic state word: a blocked waiter sleeps on that
// word itself (no mutex and condition variable per reply).

#include <QByteArray>

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QObject;
class XReplySlot;
class XReplySlotPool;

// Lets a blocked waiter read the connection itself while nobody else does, so a
// round trip costs no more thread hand-offs than the server's own. Requests with
// replies are written lazily: the first wait or await writes everything queued
// so far in one go.
class XReplyPump {
public:
    // The reply is awaited: write the queue and make sure the reader thread
    // watches the socket, since no waiting thread will read it.
    virtual void handToReader() = 0;
    virtual void pumpUntilSettled(const XReplySlot& slot) = 0;

protected:
    ~XReplyPump() = default;
};

class XReplySlot {
public:
    void resolve(QByteArray reply);
    void fail(std::exception_ptr error);

    bool isDone() const { return m_state.load(std::memory_order_acquire) == Settled; }
    // Blocks until settled; returns the complete reply (header included) or throws
    // the request's XProtocolError or the connection's XConnectionError.
    QByteArray wait();
    // Sleeps until settled, reading nothing itself.
    void waitSettled() const;

    // Coroutine support: false when already settled (the caller continues at once).
    bool suspend(std::coroutine_handle<> handle);
    QByteArray take();

    void retain() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release();

private:
    friend class XReplySlotPool;
    enum : uint32_t { Pending, Suspended, Settled };

    // Publishes the settled state; the payload is written before.
    void settle();
    bool claim() { return !m_claimed.exchange(true, std::memory_order_acq_rel); }

    std::atomic<uint32_t> m_state{Pending};
    std::atomic<bool> m_claimed{false};
    std::atomic<int> m_refs{1};
    // The pump is used only while the slot is unsettled; the connection settles
    // every slot before it goes away.
    XReplyPump* m_pump = nullptr;
    QByteArray m_reply;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
    QObject* m_context = nullptr;            // lives in the awaiting thread; carries the resumption
    std::shared_ptr<XReplySlotPool> m_pool;  // where the slot goes back; kept alive while out
};

// Owning handle to a slot (one reference).
class XReplySlotRef {
public:
    XReplySlotRef() = default;
    explicit XReplySlotRef(XReplySlot* adopted) : m_slot(adopted) {}
    XReplySlotRef(const XReplySlotRef& other) : m_slot(other.m_slot)
    {
        if (m_slot)
            m_slot->retain();
    }
    XReplySlotRef(XReplySlotRef&& other) noexcept : m_slot(std::exchange(other.m_slot, nullptr)) {}
    XReplySlotRef& operator=(XReplySlotRef other) noexcept
    {
        std::swap(m_slot, other.m_slot);
        return *this;
    }
    ~XReplySlotRef()
    {
        if (m_slot)
            m_slot->release();
    }

    XReplySlot* operator->() const { return m_slot; }
    XReplySlot& operator*() const { return *m_slot; }
    explicit operator bool() const { return m_slot != nullptr; }

private:
    XReplySlot* m_slot = nullptr;
};

// Recycles settled slots of one connection. Shared with the slots that are out,
// so a reply may outlive its connection.
class XReplySlotPool : public std::enable_shared_from_this<XReplySlotPool> {
public:
    ~XReplySlotPool();
    XReplySlotRef acquire(XReplyPump* pump);

private:
    friend class XReplySlot;
    void recycle(XReplySlot* slot);

    std::mutex m_lock;
    std::vector<XReplySlot*> m_free;
};

class XReply {
public:
    explicit XReply(XReplySlotRef slot) : m_slot(std::move(slot)) {}

    QByteArray wait() const { return m_slot->wait(); }
    bool isDone() const { return m_slot->isDone(); }

    bool await_ready() const noexcept { return m_slot->isDone(); }
    bool await_suspend(std::coroutine_handle<> handle) { return m_slot->suspend(handle); }
    QByteArray await_resume() { return m_slot->take(); }

private:
    XReplySlotRef m_slot;
};
