/*
 * Tokens and their source share one State: cancel() sets its flag once under the mutex and takes
 * out the registered callbacks, then runs them unlocked; onCancel() registers under that mutex, or
 * runs the callback at once when the flag is already set.
 */
#include "OVPlatform/Core/Cancellation.h"

CancelledError::CancelledError() : OVError(QStringLiteral("Cancelled")) {}

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

CancellationToken::CancellationToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled.load();
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

int CancellationToken::onCancel(std::function<void()> callback) const
{
    {
        std::lock_guard lock(m_state->mutex);
        // Checked under the mutex, which cancel() also holds while it empties the list, so no
        // callback can be added after the list was taken.
        if (!m_state->cancelled.load()) {
            const int id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::move(callback));
            return id;
        }
    }
    // Id 0 is never handed out (nextId starts at 1), so removeCallback(0) does nothing.
    callback();
    return 0;
}

void CancellationToken::removeCallback(int id) const
{
    if (id == 0)
        return;
    std::lock_guard lock(m_state->mutex);
    auto& list = m_state->callbacks;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == id) {
            list.erase(it);
            return;
        }
    }
}

CancellationSource::CancellationSource() : m_state(std::make_shared<CancellationToken::State>()) {}

void CancellationSource::cancel()
{
    std::vector<std::pair<int, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        // A second cancel() returns here, so each callback runs at most once.
        if (m_state->cancelled.exchange(true))
            return;
        callbacks.swap(m_state->callbacks);
    }
    // Unlocked, so a callback may call onCancel or removeCallback without deadlocking.
    for (auto& [id, callback] : callbacks)
        callback();
}
