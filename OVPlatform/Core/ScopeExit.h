#pragma once

#include <utility>

// Runs its action when the scope ends, however it ends (a return, an exception, a
// coroutine destroyed while suspended): the one guard for closing what a scope
// opened. The action must not throw.
template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : m_action(std::move(action)) {}
    ~ScopeExit()
    {
        if (m_armed)
            m_action();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    // Keeps the action from running: what the scope opened has found another owner.
    void release() { m_armed = false; }

private:
    Action m_action;
    bool m_armed = true;
};
