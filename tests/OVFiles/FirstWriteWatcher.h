#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

// Runs an action once, on its own thread, the moment any file in a folder (or the
// one named) is first written to: whatever the load does to the test's event loop,
// the action lands in the middle of the transfer.
class FirstWriteWatcher {
public:
    FirstWriteWatcher(const QString& folder, std::function<void()> action, QByteArray name = {})
        : m_action(std::move(action)), m_name(std::move(name))
    {
        m_notify = inotify_init1(IN_CLOEXEC);
        if (m_notify >= 0 && inotify_add_watch(m_notify, QFile::encodeName(folder).constData(), IN_MODIFY) >= 0)
            m_thread = std::thread([this] { watch(); });
    }
    ~FirstWriteWatcher()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_notify >= 0)
            ::close(m_notify);
    }
    bool watching() const { return m_thread.joinable(); }
    bool fired() const { return m_fired; }

private:
    void watch()
    {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd pfd{m_notify, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const ssize_t length = ::read(m_notify, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (m_name.isEmpty() || (event->len && m_name == event->name)) {
                    m_action();
                    m_fired = true;
                    return;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
    std::function<void()> m_action;
    QByteArray m_name;
    int m_notify = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};
