#include "OVX11/Wire/XEventStream.h"

#include "OVX11/Wire/XResume.h"

#include <QMetaObject>
#include <QObject>

void XEventStream::push(QByteArray packet)
{
    std::unique_lock lock(m_mutex);
    if (m_finished)
        return;
    m_queue.push_back(std::move(packet));
    wakeLocked(lock);
}

void XEventStream::finish()
{
    std::unique_lock lock(m_mutex);
    if (m_finished)
        return;
    m_finished = true;
    wakeLocked(lock);
}

void XEventStream::wakeLocked(std::unique_lock<std::mutex>& lock)
{
    std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr);
    QObject* context = std::exchange(m_context, nullptr);
    lock.unlock();
    m_ready.notify_all();
    resumeOnAwaitingThread(context, waiter);
}

bool XEventStream::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished && m_queue.empty();
}

std::optional<QByteArray> XEventStream::takeLocked()
{
    if (m_queue.empty())
        return std::nullopt;
    QByteArray packet = std::move(m_queue.front());
    m_queue.pop_front();
    return packet;
}

std::optional<QByteArray> XEventStream::waitNext(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, timeout, [this] { return !m_queue.empty() || m_finished; });
    return takeLocked();
}

bool XEventStream::Next::await_ready() const noexcept
{
    std::lock_guard lock(m_stream.m_mutex);
    return !m_stream.m_queue.empty() || m_stream.m_finished;
}

bool XEventStream::Next::await_suspend(std::coroutine_handle<> handle)
{
    std::lock_guard lock(m_stream.m_mutex);
    if (!m_stream.m_queue.empty() || m_stream.m_finished)
        return false;
    m_stream.m_waiter = handle;
    m_stream.m_context = new QObject;
    return true;
}

std::optional<QByteArray> XEventStream::Next::await_resume()
{
    std::lock_guard lock(m_stream.m_mutex);
    return m_stream.takeLocked();
}
