#pragma once

// The one place that starts child processes. ChildProcess (plain runs of ssh and
// ssh-add), PtyProcess (a terminal's child) and SFTPConnection (the sftp child) all
// start through it, and so should anything new that runs a program.
//
// Contract:
// - start: the constructor spawns at once or throws SpawnError. Nothing is left
//   behind on failure (no descriptor, no child, no zombie).
// - What the child gets: the argument vector given (argv[0] included), exactly the
//   environment given or ours when none is, default dispositions for every signal
//   and an empty signal mask (this process ignores SIGPIPE; a child must not inherit
//   that), its three standard streams and no other descriptor of ours.
// - Standard streams: the null device, a pipe, or for standard input a socket whose
//   writes never raise SIGPIPE (writeInput); standard output and error also a copy of
//   a descriptor the caller passes (a log file, say); or all three on a new
//   pseudo-terminal that becomes the child's controlling terminal in a session of its
//   own.
// - Descriptors: the object owns our ends (close-on-exec) until closed or released;
//   the child's ends are closed in this process before the constructor returns, so
//   end of file on an output arrives once the child (and anything it passed the
//   stream to) has closed it. A descriptor the caller passes stays the caller's: the
//   child gets a copy of it, and the caller closes its own whenever it likes, also
//   right after the constructor returns.
// - Exit: pidFd() becomes readable when the child ends (poll it, or watch it with a
//   QSocketNotifier); tryReap() and waitExit() reap exactly this child, never
//   another of this process's children. Signals go through the pidfd, so a signal
//   can never reach a stranger that reused the pid.
// - Dropping the object ends the child: a child not yet reaped is killed (SIGKILL)
//   and reaped. Owners that want a gentler end call terminate() first.
// - Threads: signal(), tryReap(), waitExit(), terminate() and exit() may be called
//   from any thread, also while another thread waits. The descriptor accessors are
//   for the owner's thread.

#include "OVPlatform/Core/OVError.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

// How a child ended: its exit status, or the signal that killed it.
struct ChildExit {
    bool signaled = false;
    int code = 0;    // exit status when !signaled
    int signal = 0;  // terminating signal when signaled

    bool succeeded() const { return !signaled && code == 0; }
    bool operator==(const ChildExit&) const = default;
};

// A child that could not be started. `stage` says which step failed, `code` is the
// system's error number.
class SpawnError : public OVError {
public:
    enum class Stage {
        streams,           // pipes, socket or pseudo-terminal could not be made
        workingDirectory,  // the folder to start in is missing or closed to us
        program,           // the program could not be executed
    };
    SpawnError(Stage stage, int code, const QString& program);
    Stage stage;
    int code;
};

struct SpawnOptions {
    enum class Stream {
        null,        // the null device
        pipe,        // a pipe; our end in inputFd(), outputFd() or errorFd()
        socket,      // standard input only: a socket pair, written with writeInput()
        merged,      // standard error only: shares standard output's pipe
        descriptor,  // standard output or error only: a copy of outputDescriptor or
                     // errorDescriptor, which must be open for writing
    };
    struct WindowSize {
        uint16_t rows = 25;
        uint16_t columns = 80;
        bool operator==(const WindowSize&) const = default;
    };

    QByteArray program;                                  // a path; no PATH search
    std::vector<QByteArray> arguments;                   // argv, argument zero first
    std::optional<std::vector<QByteArray>> environment;  // "NAME=value"; absent: ours
    std::optional<QByteArray> workingDirectory;
    Stream input = Stream::null;
    Stream output = Stream::null;
    Stream error = Stream::null;
    int outputDescriptor = -1;  // for output == Stream::descriptor
    int errorDescriptor = -1;   // for error == Stream::descriptor
    // When set, all three streams are one new pseudo-terminal of this size (line
    // editing counts UTF-8 characters), and the streams above are ignored.
    std::optional<WindowSize> terminal;
};

class SpawnedChild {
public:
    explicit SpawnedChild(const SpawnOptions& options);  // throws SpawnError
    ~SpawnedChild();
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;

    pid_t pid() const { return m_pid; }
    // Readable once the child has ended; -1 where the kernel has no pidfds, and then
    // waitExit() polls.
    int pidFd() const { return m_pidFd; }

    // Our ends of the streams, -1 where the stream is not ours (or was closed or
    // released). terminalFd() is the pseudo-terminal's master side.
    int inputFd() const { return m_inputFd; }
    int outputFd() const { return m_outputFd; }
    int errorFd() const { return m_errorFd; }
    int terminalFd() const { return m_terminalFd; }
    void closeInput();
    // Hands the terminal over; the caller closes it.
    int releaseTerminal();

    // Writes to the child's standard input like writev(); on a socket input a child
    // that stopped reading makes it fail with EPIPE instead of raising SIGPIPE.
    ssize_t writeInput(const iovec* parts, int count);

    // Sends a signal while the child has not been reaped; false when it was not sent.
    bool signal(int signal);
    // The same to the child's whole process group (a terminal child's session).
    bool signalGroup(int signal);
    // Reaps the child when it has ended; true once reaped.
    bool tryReap();
    // Waits until the child has ended and reaps it; false when `timeout` passed first.
    bool waitExit(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // SIGTERM, and SIGKILL when the child is still there after `grace`; returns once
    // it is reaped.
    ChildExit terminate(std::chrono::milliseconds grace);
    // How the child ended; absent until reaped.
    std::optional<ChildExit> exit() const;

private:
    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_inputFd = -1;
    int m_outputFd = -1;
    int m_errorFd = -1;
    int m_terminalFd = -1;
    bool m_inputIsSocket = false;

    mutable std::mutex m_mutex;  // guards the two below and orders signals before reaping
    bool m_reaped = false;
    ChildExit m_exit;
};
