/*
 * Throttles worker-thread progress to queued GUI calls. report stores each value under the lock
 * and, once an interval has passed since the last post, posts outside the lock. The queued call
 * reads latest when it runs.
 */
#include "OVFiles/ProgressReporter.h"

#include <QMetaObject>

std::shared_ptr<ProgressReporter> ProgressReporter::make(QObject* context, std::function<void(uint64_t)> update,
                                                         Clock clock)
{
    if (!clock)
        clock = [] { return std::chrono::steady_clock::now(); };
    // The private constructor makes every reporter shared, which the shared_from_this call in post
    // needs.
    return std::shared_ptr<ProgressReporter>(new ProgressReporter(context, std::move(update), std::move(clock)));
}

ProgressReporter::ProgressReporter(QObject* context, std::function<void(uint64_t)> update, Clock clock)
    : m_context(context), m_update(std::move(update)), m_clock(std::move(clock))
{
    // One second in the past: the first report posts at once.
    m_lastPost = m_clock() - std::chrono::seconds(1);
}

void ProgressReporter::report(uint64_t bytes)
{
    {
        std::lock_guard lock(m_lock);
        m_latest = bytes;
        const auto now = m_clock();
        if (now - m_lastPost < interval)
            return;
        m_lastPost = now;
    }
    post();
}

void ProgressReporter::post()
{
    QObject* context = m_context.data();
    if (!context)
        return;
    // The lambda's shared pointer keeps the reporter alive until the queued call runs.
    QMetaObject::invokeMethod(
        context, [self = shared_from_this()] { self->m_update(self->latest()); }, Qt::QueuedConnection);
}

uint64_t ProgressReporter::latest() const
{
    std::lock_guard lock(m_lock);
    return m_latest;
}
