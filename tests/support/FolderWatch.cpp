/*
 * Watches one path through inotify on a thread that polls every 20 ms until stop() sets m_stop;
 * the first event whose name matches runs the action, sets m_fired and ends the thread.
 */
#include "tests/support/FolderWatch.h"

#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

FolderWatch::FolderWatch(const QString& path, uint32_t mask, std::function<bool(const char*)> matches,
                         std::function<void()> action)
    : m_matches(std::move(matches)), m_action(std::move(action)), m_notify(inotify_init1(IN_CLOEXEC))
{
    // If inotify setup fails, no thread starts, so watching() stays false and stop() returns
    // false.
    if (m_notify >= 0 && inotify_add_watch(m_notify, QFile::encodeName(path).constData(), mask) >= 0)
        m_thread = std::thread([this] { watch(); });
}

FolderWatch::~FolderWatch()
{
    stop();
    if (m_notify >= 0)
        ::close(m_notify);
}

bool FolderWatch::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_fired;
}

void FolderWatch::watch()
{
    alignas(inotify_event) char buffer[4096];
    while (!m_stop) {
        pollfd pfd{m_notify, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        const ssize_t length = ::read(m_notify, buffer, sizeof buffer);
        for (ssize_t at = 0; at >= 0 && at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (m_matches(event->len ? event->name : "")) {
                m_action();
                m_fired = true;
                return;
            }
            // Each record is a fixed header plus len bytes of name, so records are walked by that
            // sum.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}
