/*
 * Each thread holds one current InPlaceControl, set by an InPlaceScope for its lifetime and
 * restored on destruction, so scopes nest. The control carries two flags; a writer sets one and
 * wakes every waiter, and a waiter blocks until its flag is set or the token is cancelled.
 */
#include "OVSFTP/SFTPFileUpdate.h"

#include <mutex>

namespace {

thread_local std::shared_ptr<SFTPFileUpdate::InPlaceControl> t_control;

}  // namespace

namespace SFTPFileUpdate {

// The outer scope's control is kept so the destructor can put it back.
InPlaceScope::InPlaceScope(std::shared_ptr<InPlaceControl> control) : m_previous(std::move(t_control))
{
    t_control = std::move(control);
}

InPlaceScope::~InPlaceScope()
{
    t_control = std::move(m_previous);
}

std::shared_ptr<InPlaceControl> InPlaceScope::current()
{
    return t_control;
}

void InPlaceControl::writeWithoutCopy()
{
    answer(skipCopy);
}

bool InPlaceControl::waitForWithoutCopy(const CancellationToken& cancel)
{
    return waitFor(skipCopy, cancel);
}

void InPlaceControl::writeWithoutRecord()
{
    answer(skipRecord);
}

bool InPlaceControl::waitForWithoutRecord(const CancellationToken& cancel)
{
    return waitFor(skipRecord, cancel);
}

void InPlaceControl::answer(std::atomic<bool>& choice)
{
    {
        std::lock_guard lock(m_mutex);
        choice = true;
    }
    m_answered.notify_all();
}

bool InPlaceControl::waitFor(const std::atomic<bool>& choice, const CancellationToken& cancel)
{
    // Registered before the lock is taken: a token already cancelled runs it at once.
    const CancellationRegistration wake(cancel, [this] {
        {
            // Taking the mutex before notifying keeps a waiter that has checked its predicate but
            // not yet slept from missing the wakeup.
            std::lock_guard lock(m_mutex);
        }
        m_answered.notify_all();
    });
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [&] { return choice || cancel.isCancelled(); });
    // After a cancellation without an answer this is false.
    return choice;
}

}  // namespace SFTPFileUpdate
