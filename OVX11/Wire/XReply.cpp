#include "OVX11/Wire/XReply.h"

#include "OVX11/Wire/XResume.h"

#include <QMetaObject>
#include <QObject>

void XReplySlot::resolve(QByteArray reply)
{
    std::unique_lock lock(m_mutex);
    if (m_settled.load(std::memory_order_relaxed))
        return;
    m_reply = std::move(reply);
    settled(lock);
}

void XReplySlot::fail(std::exception_ptr error)
{
    std::unique_lock lock(m_mutex);
    if (m_settled.load(std::memory_order_relaxed))
        return;
    m_error = std::move(error);
    settled(lock);
}

void XReplySlot::settled(std::unique_lock<std::mutex>& lock)
{
    m_settled.store(true, std::memory_order_release);
    std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr);
    QObject* context = std::exchange(m_context, nullptr);
    lock.unlock();
    m_ready.notify_all();
    resumeOnAwaitingThread(context, waiter);
}

void XReplySlot::waitSettled() const
{
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_settled.load(std::memory_order_relaxed); });
}

QByteArray XReplySlot::wait()
{
    if (!isDone() && m_pump)
        m_pump->pumpUntilSettled(*this);
    waitSettled();
    return take();
}

bool XReplySlot::suspend(std::coroutine_handle<> handle)
{
    std::lock_guard lock(m_mutex);
    if (m_settled.load(std::memory_order_relaxed))
        return false;
    m_waiter = handle;
    m_context = new QObject;
    return true;
}

QByteArray XReplySlot::take()
{
    std::lock_guard lock(m_mutex);
    if (m_error)
        std::rethrow_exception(m_error);
    return m_reply;
}
