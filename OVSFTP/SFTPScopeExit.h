#pragma once

#include <functional>

// Runs its action when the scope ends, however it ends: the background CLOSE of a
// remote handle that reads and listings owe the server on every exit.
class SFTPScopeExit {
public:
    explicit SFTPScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~SFTPScopeExit() { m_action(); }
    SFTPScopeExit(const SFTPScopeExit&) = delete;
    SFTPScopeExit& operator=(const SFTPScopeExit&) = delete;

private:
    std::function<void()> m_action;
};
