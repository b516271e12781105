#include "OVSFTP/SFTPConnection.h"

#include <cerrno>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <utility>

// Replies reach their waiters without a thread switch each: the thread that waits
// for a reply reads the output itself (leader and followers). At most one thread
// reads at a time, the holder of m_readMutex; the other waiting callers sleep on
// their own slot until their reply comes or the reading is handed to them.

namespace {

void signalEventFD(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
}

void clearEventFD(int fd)
{
    uint64_t value = 0;
    [[maybe_unused]] ssize_t ignored = ::read(fd, &value, sizeof value);
}

thread_local const SFTPWaitScope* t_scope = nullptr;

}  // namespace

// ---- SFTPWaitScope ------------------------------------------------------------

SFTPWaitScope::SFTPWaitScope(SFTPWait wait) : m_wait(std::move(wait)), m_previous(t_scope)
{
    t_scope = this;
}

SFTPWaitScope::~SFTPWaitScope()
{
    t_scope = m_previous;
}

const SFTPWait* SFTPWaitScope::current()
{
    return t_scope ? &t_scope->m_wait : nullptr;
}

// ---- SFTPPendingReply ---------------------------------------------------------

void SFTPPendingReply::resolve(SFTPResponse response)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_response = std::move(response);
        m_done = true;
        m_answeredAt = Clock::now();
    }
    m_ready.notify_all();
}

void SFTPPendingReply::reject(const SFTPError& error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_error = error;
        m_done = true;
        m_answeredAt = Clock::now();
    }
    m_ready.notify_all();
}

SFTPPendingReply::Clock::time_point SFTPPendingReply::deadlineLocked() const
{
    return (m_liveness ? m_liveness->quietSince() : m_waitStarted) + *m_limit;
}

bool SFTPPendingReply::finishedLocked() const
{
    return m_done || m_cancelled || (m_limit && Clock::now() >= deadlineLocked());
}

template <typename Predicate>
void SFTPPendingReply::sleepLocked(std::unique_lock<std::mutex>& lock, Predicate woken)
{
    if (!m_limit) {
        m_ready.wait(lock, woken);
        return;
    }
    // Whatever the connection received meanwhile moved the deadline on: sleep again
    // until it holds still.
    while (!woken()) {
        const Clock::time_point deadline = deadlineLocked();
        if (Clock::now() >= deadline)
            return;
        m_ready.wait_until(lock, deadline, woken);
    }
}

bool SFTPPendingReply::settled()
{
    std::lock_guard lock(m_mutex);
    return finishedLocked();
}

int SFTPPendingReply::pollTimeout()
{
    std::lock_guard lock(m_mutex);
    if (!m_limit)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlineLocked() - Clock::now()).count();
    return int(std::clamp<int64_t>(left, 0, 60 * 60 * 1000));
}

SFTPResponse SFTPPendingReply::take()
{
    if (m_error)
        throw *m_error;
    return std::move(*m_response);
}

SFTPResponse SFTPPendingReply::wait(const CancellationToken& cancel)
{
    return wait(SFTPWait{cancel, {}});
}

bool SFTPPendingReply::answered()
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

SFTPPendingReply::Clock::time_point SFTPPendingReply::answeredAt()
{
    std::lock_guard lock(m_mutex);
    return m_answeredAt;
}

SFTPResponse SFTPPendingReply::wait(const SFTPWait& wait)
{
    awaitAnswer(wait);
    return take();
}

void SFTPPendingReply::awaitAnswer(const SFTPWait& wait)
{
    const SFTPWait* scope = SFTPWaitScope::current();
    std::chrono::milliseconds timeout = wait.answerTimeout;
    if (timeout.count() <= 0 && scope)
        timeout = scope->answerTimeout;
    if (timeout.count() <= 0)
        timeout = m_defaultTimeout;
    if (timeout.count() > 0) {
        std::lock_guard lock(m_mutex);
        m_limit = timeout;
        m_waitStarted = Clock::now();
    }
    // The callback may run on the cancelling thread after this wait has returned
    // and the slot is gone, so it holds the slot and the connection only weakly.
    std::weak_ptr<SFTPPendingReply> weak = weak_from_this();
    std::weak_ptr<SFTPConnection> weakConnection = m_connection;
    const auto stopWaiting = [weak, weakConnection] {
        if (std::shared_ptr<SFTPPendingReply> slot = weak.lock()) {
            {
                std::lock_guard lock(slot->m_mutex);
                slot->m_cancelled = true;
            }
            slot->m_ready.notify_all();
        }
        // A caller reading the output for this slot sleeps in poll, not on the slot.
        if (std::shared_ptr<SFTPConnection> connection = weakConnection.lock())
            connection->wakeReadingCaller();
    };
    CancellationRegistration registration(wait.cancel, stopWaiting);
    // The scope's Cancel ends the requests sent before it, not the clean-up after it.
    std::optional<CancellationRegistration> scopeRegistration;
    if (scope && !m_sentAfterCancel)
        scopeRegistration.emplace(scope->cancel, stopWaiting);
    if (std::shared_ptr<SFTPConnection> connection = m_connection.lock())
        connection->awaitReply(*this);
    std::unique_lock lock(m_mutex);
    sleepLocked(lock, [this] { return m_done || m_cancelled; });
    if (m_done)
        return;
    const bool cancelled = m_cancelled;
    lock.unlock();
    // Nobody waits any more: a reply that never comes must not keep its slot.
    if (std::shared_ptr<SFTPConnection> connection = m_connection.lock())
        connection->abandon(*this);
    if (cancelled)
        throw CancelledError();
    throw SFTPNotAnsweringError();
}

bool SFTPPendingReply::waitUntilDone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_ready.wait_for(lock, timeout, [this] { return m_done; });
}

// ---- taking turns at reading ----------------------------------------------------

void SFTPConnection::awaitReply(SFTPPendingReply& slot)
{
    // A caller that could not be woken from its poll would miss its cancellation:
    // without the eventfd the reader thread does all the reading.
    if (m_callerWakeFD < 0)
        return;
    for (;;) {
        if (slot.settled() || m_outputEnded.load())
            return;  // the reader thread fails every slot once the output has ended
        if (!m_readerThreadWantsOutput.load() && m_readMutex.try_lock()) {
            if (!readFor(slot))
                return;
            continue;
        }
        {
            std::lock_guard lock(m_stateMutex);
            m_state.waitingToRead.push_back(&slot);
        }
        // The reading thread may have let go before this caller was listed, and then
        // nobody would hand the reading over.
        if (!m_readerThreadWantsOutput.load() && m_readMutex.try_lock()) {
            {
                std::lock_guard lock(m_stateMutex);
                std::erase(m_state.waitingToRead, &slot);
                std::lock_guard slotLock(slot.m_mutex);
                slot.m_mayRead = false;
            }
            if (!readFor(slot))
                return;
            continue;
        }
        {
            std::unique_lock lock(slot.m_mutex);
            slot.sleepLocked(lock, [&] { return slot.m_done || slot.m_cancelled || slot.m_mayRead; });
        }
        bool handedOver = false;
        {
            // Listed slots are handed the reading only under the state lock, so once
            // unlisted here the flag can no longer change.
            std::lock_guard lock(m_stateMutex);
            std::erase(m_state.waitingToRead, &slot);
            std::lock_guard slotLock(slot.m_mutex);
            handedOver = std::exchange(slot.m_mayRead, false);
        }
        if (handedOver && slot.settled()) {
            // Its reply came with the turn: pass the turn on.
            handOverReading();
            return;
        }
    }
}

bool SFTPConnection::readFor(SFTPPendingReply& slot)
{
    m_callerReading.store(true);
    m_callerReads.fetch_add(1);
    bool canRead = true;
    while (!slot.settled() && !m_readerThreadWantsOutput.load() && !m_outputEnded.load()) {
        pollfd fds[2] = {{m_outputFD, POLLIN, 0}, {m_callerWakeFD, POLLIN, 0}};
        const int ready = ::poll(fds, 2, slot.pollTimeout());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            canRead = false;  // the reader thread takes over after a quiet moment
            break;
        }
        if (fds[1].revents & POLLIN)
            clearEventFD(m_callerWakeFD);
        if (fds[0].revents)
            readAvailable();
    }
    m_callerReading.store(false);
    releaseReading();
    handBackWatch();
    return canRead;
}

void SFTPConnection::releaseReading()
{
    m_readMutex.unlock();
    handOverReading();
}

void SFTPConnection::handOverReading()
{
    std::lock_guard lock(m_stateMutex);
    if (m_state.waitingToRead.empty())
        return;
    SFTPPendingReply* next = m_state.waitingToRead.front();
    m_state.waitingToRead.erase(m_state.waitingToRead.begin());
    {
        std::lock_guard slotLock(next->m_mutex);
        next->m_mayRead = true;
    }
    next->m_ready.notify_all();
}

void SFTPConnection::wakeReadingCaller()
{
    signalEventFD(m_callerWakeFD);
}

void SFTPConnection::wakeReaderThread()
{
    signalEventFD(m_wakeFD);
}

void SFTPConnection::handBackWatch()
{
    if (m_watchHandedOver.load() && m_watchHandedOver.exchange(false))
        wakeReaderThread();
}

void SFTPConnection::abandon(const SFTPPendingReply& slot)
{
    std::lock_guard lock(m_stateMutex);
    auto it = m_state.pending.find(slot.m_id);
    if (it != m_state.pending.end() && it->second.get() == &slot) {
        m_state.pending.erase(it);
        leftPendingLocked(slot, false);
    }
}

size_t SFTPConnection::pendingCount() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state.pending.size();
}

void SFTPConnection::readAvailable()
{
    try {
        if (drainOutput())
            return;
    } catch (const SFTPError& e) {
        // A bad length word: nothing after it can be framed again.
        fail(e);
        m_framingBroken.store(true);
    }
    // The reader thread gathers the child's last words and fails what still waits.
    m_outputEnded.store(true);
    wakeReaderThread();
}
