#pragma once

#include "OVPlatform/Core/Cancellation.h"
#include "OVPlatform/Core/OVError.h"
#include "OVPlatform/Core/SpawnedChild.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/types.h>

// A child that could not be started (missing executable, no permission, no
// descriptors left).
class ChildProcessError : public OVError {
public:
    ChildProcessError(QString program, int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// One child process without a terminal: arguments, environment, standard streams
// on the null device or on pipes, exit status or signal, terminate, time-out and
// cancellation. Every non-terminal run of ssh and ssh-add goes through it.
//
// Started through SpawnedChild: default signal dispositions and no descriptors
// beyond its three standard streams.
class ChildProcess {
public:
    enum class Output { Null, Pipe, ToStdout /* stderr only: shares the stdout pipe */ };
    enum class Input { Null, Pipe };

    struct Options {
        QString program;
        QStringList arguments;
        std::optional<QStringList> environment;  // "NAME=value" entries; absent: inherit ours
        Input stdinMode = Input::Null;
        Output stdoutMode = Output::Null;
        Output stderrMode = Output::Null;
        // run() keeps at most this many bytes of output and then stops the child as
        // for a time-out (outputCut); 0: no limit.
        qsizetype outputLimit = 0;
    };

    // The outcome of run(): how the child ended and what it wrote.
    struct Result {
        ChildExit exit;
        QByteArray output;  // stdout (and stderr when merged)
        bool timedOut = false;
        bool outputCut = false;
    };

    ChildProcess();
    // A child still running is killed and reaped: nothing outlives its owner.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Throws ChildProcessError.
    void start(const Options& options);

    pid_t pid() const;
    int stdoutFd() const;  // -1 unless piped; owned by this object
    int stdinFd() const;
    void closeStdin();

    // Asks a running child to stop (SIGTERM). Safe from any thread, also while
    // another thread waits; does nothing once the child has been reaped.
    void terminate();
    void kill();

    bool isRunning();
    // Blocks until the child ends; reaps it.
    ChildExit wait();
    // Waits up to timeoutMs; absent when the child still runs.
    std::optional<ChildExit> waitFor(int timeoutMs);

    // Starts the child, drains its output while it runs (a full pipe never stalls
    // it), and returns once it has ended. When timeoutMs passes the child is
    // terminated (and killed if it ignores that) and timedOut is set. When the
    // token is cancelled the child is stopped the same way and CancelledError is
    // thrown. Throws ChildProcessError when it cannot start.
    static Result run(const Options& options, std::optional<int> timeoutMs = std::nullopt,
                      const CancellationToken& token = CancellationToken());

private:
    struct State;
    std::shared_ptr<State> m_state;
};
