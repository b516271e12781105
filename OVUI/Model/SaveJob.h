#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// One debounced save of the library: it waits for the save before it, then for
// the debounce delay, then writes unless a newer save cancelled it.
class SaveJob : public QObject {
    Q_OBJECT
public:
    SaveJob();

    bool isCancelled() const { return m_cancelled; }
    bool isFinished() const { return m_finished; }

    // Ends the debounce wait early; the job then ends without writing. A write
    // already under way is not stopped.
    void cancel();
    // Starts the debounce wait; wake() follows after the delay or on cancel().
    void arm(std::chrono::milliseconds delay);
    void markFinished();

signals:
    void wake();
    void finished();

private:
    QTimer m_timer;
    bool m_cancelled = false;
    bool m_finished = false;
};
