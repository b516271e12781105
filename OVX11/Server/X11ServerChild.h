#pragma once

// The X server as a child process: standard output on a pipe (where it reports
// its display), standard error on the log file, standard input on the null
// device, started in a given directory.
//
// The shared ChildProcess cannot yet send standard error to a file or set the
// working directory; this small spawn stays here until the project's one process
// layer offers both, and then moves onto it.

#include "OVPlatform/Core/ChildProcess.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <sys/types.h>

class X11ServerChild {
public:
    struct Options {
        QString program;
        QStringList arguments;
        QString workingDirectory;  // empty: ours
        int stderrFd = -1;         // -1: the null device
    };

    // Throws ChildProcessError when the program cannot be started.
    explicit X11ServerChild(const Options& options);
    // A child still running is killed and reaped.
    ~X11ServerChild();
    X11ServerChild(const X11ServerChild&) = delete;
    X11ServerChild& operator=(const X11ServerChild&) = delete;

    pid_t pid() const { return m_pid; }

    // Waits up to timeoutMs for output and reads what is there; empty at end of
    // file or when nothing came in time (*timedOut tells which).
    QByteArray readFirstOutput(int timeoutMs, bool* timedOut);

    // Signals only before the child is reaped, so never a stranger that reused
    // the number. Safe from any thread.
    void terminate();
    void kill();
    bool isRunning();
    // Blocks until the child has ended and reaps it; negative: no limit.
    std::optional<ChildExit> waitFor(int timeoutMs);
    // SIGTERM, a short grace, then SIGKILL; returns once reaped.
    void stopAndReap();

private:
    bool tryReapLocked();

    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_stdout = -1;
    bool m_reaped = false;
    ChildExit m_exit;
};
