/*
 * Starts the X server with posix_spawn and keeps its pid, a pid descriptor and the read end of its
 * stdout pipe. terminate, kill and isRunning all take the mutex and consult m_reaped, which
 * tryReapLocked sets once and never clears. waitFor alternates reap attempts with polls on the pid
 * descriptor, and stopAndReap and the destructor build a graceful or forced stop from these.
 */
#include "OVX11/Server/X11ServerChild.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the server inherits the application's environment.
extern char** environ;

namespace {

constexpr int terminateGraceMs = 2000;

ChildExit decode(int status)
{
    ChildExit e;
    // waitpid is called without WUNTRACED, so a status is either a signal death or a normal exit.
    if (WIFSIGNALED(status)) {
        e.signaled = true;
        e.signal = WTERMSIG(status);
    } else {
        e.code = WEXITSTATUS(status);
    }
    return e;
}

}  // namespace

X11ServerChild::X11ServerChild(const Options& options)
{
    // Everything is built before the spawn, as the child may not allocate.
    std::vector<QByteArray> store;
    store.push_back(options.program.toLocal8Bit());
    for (const QString& a : options.arguments)
        store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // All strings are in store before any pointer is taken, so no later push_back moves them, and
    // store outlives the spawn.
    for (QByteArray& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray directory = options.workingDirectory.toLocal8Bit();

    // Close-on-exec: later children of the application must not hold the read
    // end, or they would keep the server's stdout open after it dies.
    int out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) < 0)
        throw ChildProcessError(options.program, errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 gives the child a stdout without close-on-exec, so only there does the pipe survive
    // exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (options.stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stderrFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    // Runs last, closing every descriptor from 3 up in the child after 0 to 2 are in place.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The child starts with no blocked signals and every handler at its default, whatever the
    // application set.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    // The parent then drops its write end whether or not the spawn worked, so the read end sees
    // end of file once the server exits.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        // posix_spawn returns the error number rather than setting errno.
        throw ChildProcessError(options.program, rc);
    }
    m_pid = pid;
    m_stdout = out[0];
    // May be -1 on a kernel without pidfd_open; waitFor then sleeps in short slices.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

X11ServerChild::~X11ServerChild()
{
    if (isRunning()) {
        kill();
        waitFor(-1);
    }
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    if (m_stdout >= 0)
        ::close(m_stdout);
}

QByteArray X11ServerChild::readFirstOutput(int timeoutMs, bool* timedOut)
{
    *timedOut = false;
    pollfd p{m_stdout, POLLIN, 0};
    int ready = 0;
    QElapsedTimer clock;
    clock.start();
    do {
        // Time left is recomputed after each interrupted poll: with 1000 ms and a signal at 300
        // ms, the next poll waits about 700 ms.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            *timedOut = true;
            return {};
        }
        ready = ::poll(&p, 1, static_cast<int>(left));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        *timedOut = true;
        return {};
    }
    char buffer[256];
    ssize_t n;
    do {
        // One read of at most 256 bytes; a read of 0 at end of file also returns empty, with
        // timedOut left false.
        n = ::read(m_stdout, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

bool X11ServerChild::tryReapLocked()
{
    if (m_reaped)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
        m_exit = decode(status);
    } else if (r < 0 && errno == ECHILD) {
        m_reaped = true;
        m_exit = ChildExit{true, 0, SIGKILL};
    }
    return m_reaped;
}

void X11ServerChild::terminate()
{
    std::lock_guard lock(m_mutex);
    if (!m_reaped)
        ::kill(m_pid, SIGTERM);
}

void X11ServerChild::kill()
{
    std::lock_guard lock(m_mutex);
    if (!m_reaped)
        ::kill(m_pid, SIGKILL);
}

bool X11ServerChild::isRunning()
{
    std::lock_guard lock(m_mutex);
    // Reaps as a side effect, so a child that has ended is collected here.
    return m_pid > 0 && !tryReapLocked();
}

std::optional<ChildExit> X11ServerChild::waitFor(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (tryReapLocked())
                return m_exit;
        }
        // -1 stands for no limit; with a 2000 ms limit and 1900 ms gone, the next slice is 100 ms.
        const qint64 left = timeoutMs < 0 ? -1 : timeoutMs - clock.elapsed();
        if (timeoutMs >= 0 && left <= 0)
            return std::nullopt;
        // The pid descriptor turns readable when the child ends; the slice also
        // covers a kernel without pidfd.
        pollfd p{m_pidfd, POLLIN, 0};
        const int slice = left < 0 ? 200 : static_cast<int>(std::min<qint64>(left, 200));
        if (m_pidfd >= 0)
            ::poll(&p, 1, slice);
        else
            ::poll(nullptr, 0, std::min(slice, 10));
    }
}

void X11ServerChild::stopAndReap()
{
    terminate();
    if (!waitFor(terminateGraceMs)) {
        kill();
        waitFor(-1);
    }
}
