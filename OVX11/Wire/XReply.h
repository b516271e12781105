#pragma once

// The pending answer to one request that has a reply. It is settled once (reply
// bytes or an error) by whichever thread reads the connection. The caller either
// blocks on wait() or co_awaits it from a coroutine, which then continues on the
// awaiting thread's event loop (the main thread for the window manager).

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>

class QObject;
class XReplySlot;

// Lets a blocked waiter read the connection itself while nobody else does, so a
// round trip costs no more thread hand-offs than the server's own.
class XReplyPump {
public:
    virtual void pumpUntilSettled(const XReplySlot& slot) = 0;

protected:
    ~XReplyPump() = default;
};

class XReplySlot {
public:
    // The pump is used only while the slot is unsettled; the connection settles
    // every slot before it goes away.
    explicit XReplySlot(XReplyPump* pump = nullptr) : m_pump(pump) {}

    void resolve(QByteArray reply);
    void fail(std::exception_ptr error);

    bool isDone() const { return m_settled.load(std::memory_order_acquire); }
    // Blocks until settled; returns the complete reply (header included) or throws
    // the request's XProtocolError or the connection's XConnectionError.
    QByteArray wait();
    // Sleeps until settled, reading nothing itself.
    void waitSettled() const;

    // Coroutine support: false when already settled (the caller continues at once).
    bool suspend(std::coroutine_handle<> handle);
    QByteArray take();

private:
    void settled(std::unique_lock<std::mutex>& lock);

    XReplyPump* m_pump;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ready;
    std::atomic<bool> m_settled{false};
    QByteArray m_reply;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
    QObject* m_context = nullptr;  // lives in the awaiting thread; carries the resumption
};

class XReply {
public:
    explicit XReply(std::shared_ptr<XReplySlot> slot) : m_slot(std::move(slot)) {}

    QByteArray wait() const { return m_slot->wait(); }
    bool isDone() const { return m_slot->isDone(); }

    bool await_ready() const noexcept { return m_slot->isDone(); }
    bool await_suspend(std::coroutine_handle<> handle) { return m_slot->suspend(handle); }
    QByteArray await_resume() { return m_slot->take(); }

private:
    std::shared_ptr<XReplySlot> m_slot;
};
