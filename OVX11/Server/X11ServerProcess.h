#pragma once

// The embedded X server: an Xvfb started on a free display between 41 and 60
// that listens only on its Unix socket and admits only our cookie, with a
// watchdog so that it never outlives the application.
//
// One object serves one start: after a failed start, an exit or a stop, the
// owner makes a new one. Create it with std::make_shared (the exit watch and the
// start task hold it weakly or keep it alive).
//
// Threads: start() runs its blocking work on the worker pool; startBlocking() is
// that work itself, for any thread but the GUI thread. stop() may run on any
// thread, also while the exit watch reports; a mutex decides which of them owns
// the server's end, and is never held while a process starts, stops or is waited
// for, nor while onExit runs.

#include "OVPlatform/Core/SpawnedChild.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerState.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class ChildProcess;

class X11ServerProcess : public std::enable_shared_from_this<X11ServerProcess> {
public:
    using Endpoint = X11ServerEndpoint;

    static constexpr int defaultLaunchTimeoutMs = 15000;

    X11ServerProcess(X11ServerInstallation installation, QString directory,
                     int launchTimeoutMs = defaultLaunchTimeoutMs);
    // Stops what still runs: nothing outlives its owner.
    ~X11ServerProcess();
    X11ServerProcess(const X11ServerProcess&) = delete;
    X11ServerProcess& operator=(const X11ServerProcess&) = delete;

    // Throws X11ServerError::startFailed when no display could be started, or
    // X11ServerFileError when a file of the runtime folder cannot be written.
    // A server launched by a start that then fails is stopped again.
    QCoro::Task<Endpoint> start(int width, int height, int dpi);
    Endpoint startBlocking(int width, int height, int dpi);

    // Stops the watchdog and the server and waits briefly for the server to end,
    // so its display is free for the next start. Harmless when nothing runs.
    void stop();

    // Called on the exit watch's thread when the running server ends by itself
    // (never after stop()). Set it before start().
    void setOnExit(std::function<void()> onExit);

    // The server's process while it runs, for diagnostics and measurements.
    std::optional<pid_t> pid();

    // The most memory of its own (heap and private mappings) a server for a
    // screen of this size may take: room for the screen many times over and
    // for windows and pixmaps of a busy desktop, but not for any one client's
    // wish. Past it the server refuses the allocation to that client (BadAlloc)
    // and carries on.
    static uint64_t memoryBudget(int width, int height);

    // The arguments Xvfb gets for a display.
    static QStringList launchArguments(int display, int width, int height, int dpi, const QString& authorityPath,
                                       const std::optional<QString>& xkbDirectory);

private:
    // Throws X11ServerError::startFailed with the reason.
    void launch(int display, int width, int height, int dpi);
    void startWatchdog(pid_t serverPid);
    void watchExit(std::shared_ptr<SpawnedChild> child);

    const X11ServerInstallation m_installation;
    const QString m_directory;
    const int m_launchTimeoutMs;

    std::mutex m_lock;  // guards the fields below
    std::function<void()> m_onExit;
    std::shared_ptr<SpawnedChild> m_process;
    std::unique_ptr<ChildProcess> m_watchdog;  // its stdin pipe's write end is ours
    bool m_stopping = false;
    std::thread m_exitWatch;  // waits for the server's exit; joined by stop()
};
