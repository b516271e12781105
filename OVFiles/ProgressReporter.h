#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Carries the byte count of a running transfer from the worker threads that move
// the bytes to the GUI thread, at most once per 0.1 s however often the work
// reports. The newest value always wins: a post delivers what was reported last
// by the time it runs. Shared between threads; the lock is never held while
// calling out.
class ProgressReporter : public std::enable_shared_from_this<ProgressReporter> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds interval{100};

    // `update` runs on `context`'s thread, and never once `context` is gone.
    static std::shared_ptr<ProgressReporter> make(QObject* context, std::function<void(uint64_t)> update,
                                                  Clock clock = {});

    // Any thread.
    void report(uint64_t bytes);
    // Posts the latest value now, whatever the time since the last post.
    void post();
    uint64_t latest() const;

private:
    ProgressReporter(QObject* context, std::function<void(uint64_t)> update, Clock clock);

    QPointer<QObject> m_context;
    const std::function<void(uint64_t)> m_update;
    const Clock m_clock;
    mutable std::mutex m_lock;
    uint64_t m_latest = 0;
    std::chrono::steady_clock::time_point m_lastPost;
};
