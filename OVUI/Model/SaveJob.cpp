/*
 * A single-shot precise timer turns arm() into one wake(), and markFinished() emits finished()
 * once.
 */
#include "OVUI/Model/SaveJob.h"

SaveJob::SaveJob()
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SaveJob::wake);
}

void SaveJob::cancel()
{
    if (m_cancelled || m_finished)
        return;
    m_cancelled = true;
    // Only a running wait ends early; before arm() or after the timeout, cancel() only sets the
    // flag.
    if (m_timer.isActive()) {
        m_timer.stop();
        emit wake();
    }
}

void SaveJob::arm(std::chrono::milliseconds delay)
{
    m_timer.start(delay);
}

void SaveJob::markFinished()
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished();
}
