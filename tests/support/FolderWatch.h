#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// Runs an action once, on a thread of its own, the moment the kernel reports an
// event in a folder (or on the one file watched) that matches: whatever the load
// does to the test's event loop, the action lands in the middle of what the test
// watches (a transfer's first write, a save's temporary file).
class FolderWatch {
public:
    // `matches` gets the name the event carries, "" for the watched file itself.
    FolderWatch(const QString& path, uint32_t mask, std::function<bool(const char* name)> matches,
                std::function<void()> action);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool watching() const { return m_thread.joinable(); }
    bool fired() const { return m_fired; }
    // Stops watching; true when the action ran.
    bool stop();

private:
    void watch();

    std::function<bool(const char*)> m_matches;
    std::function<void()> m_action;
    int m_notify = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};
