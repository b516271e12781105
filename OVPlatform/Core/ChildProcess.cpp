#include "OVPlatform/Core/ChildProcess.h"

#include <QElapsedTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

QString systemMessage(int code)
{
    const char* text = strerrordesc_np(code);
    return text ? QString::fromUtf8(text) : QStringLiteral("error %1").arg(code);
}

// How long a child that was asked to terminate gets before it is killed.
constexpr int terminateGraceMs = 2000;
// How long the pipe may stay open after the child has ended (a grandchild that
// inherited it) before reading stops.
constexpr int drainAfterExitMs = 2000;

ChildExit decode(int status)
{
    ChildExit e;
    if (WIFSIGNALED(status)) {
        e.signaled = true;
        e.signal = WTERMSIG(status);
    } else {
        e.code = WEXITSTATUS(status);
    }
    return e;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcessError::ChildProcessError(QString program, int code)
    : OVError(QStringLiteral("Cannot start %1: %2").arg(program, systemMessage(code))), m_code(code)
{
}

struct ChildProcess::State {
    std::mutex mutex;
    pid_t pid = -1;
    int pidfd = -1;
    int stdoutFd = -1;
    int stdinFd = -1;
    bool reaped = false;
    ChildExit exit;

    ~State()
    {
        closeFd(pidfd);
        closeFd(stdoutFd);
        closeFd(stdinFd);
    }

    // Reaps the child when it has ended; true once reaped.
    bool tryReap()
    {
        std::lock_guard lock(mutex);
        if (reaped)
            return true;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            reaped = true;
            exit = decode(status);
            return true;
        }
        if (r < 0 && errno == ECHILD) {
            // Someone else reaped it; nothing more can be learned.
            reaped = true;
            exit = ChildExit{true, 0, SIGKILL};
            return true;
        }
        return false;
    }

    void signal(int sig)
    {
        std::lock_guard lock(mutex);
        // Before reaping the pid cannot have been reused, so this never hits a
        // stranger.
        if (pid > 0 && !reaped)
            ::kill(pid, sig);
    }

    // Waits until the child ends or timeoutMs passes (negative: forever).
    bool waitExit(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (tryReap())
                return true;
            const qint64 left = timeoutMs < 0 ? -1 : timeoutMs - timer.elapsed();
            if (timeoutMs >= 0 && left <= 0)
                return false;
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(left));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 10 : std::min<qint64>(left, 10)));
            }
        }
    }
};

ChildProcess::ChildProcess() : m_state(std::make_shared<State>()) {}

ChildProcess::~ChildProcess()
{
    if (m_state->pid > 0 && !m_state->tryReap()) {
        m_state->signal(SIGKILL);
        m_state->waitExit(-1);
    }
}

void ChildProcess::start(const Options& options)
{
    State& s = *m_state;
    const QByteArray program = options.program.toLocal8Bit();
    std::vector<QByteArray> argStore;
    argStore.push_back(program);
    for (const QString& a : options.arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    std::vector<char*> envp;
    if (options.environment) {
        for (const QString& e : *options.environment)
            envStore.push_back(e.toLocal8Bit());
        for (QByteArray& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    int outPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* fd : {&outPipe[0], &outPipe[1], &inPipe[0], &inPipe[1]})
            closeFd(*fd);
    };
    const bool pipeOut = options.stdoutMode == Output::Pipe || options.stderrMode == Output::Pipe;
    if (pipeOut && ::pipe2(outPipe, O_CLOEXEC) < 0) {
        const int code = errno;
        throw ChildProcessError(options.program, code);
    }
    if (options.stdinMode == Input::Pipe && ::pipe2(inPipe, O_CLOEXEC) < 0) {
        const int code = errno;
        cleanup();
        throw ChildProcessError(options.program, code);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinMode == Input::Pipe)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    auto wireOutput = [&](Output mode, int target) {
        switch (mode) {
        case Output::Null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
            break;
        case Output::Pipe:
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], target);
            break;
        case Output::ToStdout:
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, target);
            break;
        }
    };
    wireOutput(options.stdoutMode == Output::ToStdout ? Output::Null : options.stdoutMode, STDOUT_FILENO);
    wireOutput(options.stderrMode, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(),
                                 options.environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        cleanup();
        throw ChildProcessError(options.program, rc);
    }

    std::lock_guard lock(s.mutex);
    s.pid = pid;
    s.reaped = false;
    s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pipeOut) {
        s.stdoutFd = outPipe[0];
        outPipe[0] = -1;
    }
    if (options.stdinMode == Input::Pipe) {
        s.stdinFd = inPipe[1];
        inPipe[1] = -1;
    }
    cleanup();
}

pid_t ChildProcess::pid() const
{
    return m_state->pid;
}

int ChildProcess::stdoutFd() const
{
    return m_state->stdoutFd;
}

int ChildProcess::stdinFd() const
{
    return m_state->stdinFd;
}

void ChildProcess::closeStdin()
{
    closeFd(m_state->stdinFd);
}

void ChildProcess::terminate()
{
    m_state->signal(SIGTERM);
}

void ChildProcess::kill()
{
    m_state->signal(SIGKILL);
}

bool ChildProcess::isRunning()
{
    return m_state->pid > 0 && !m_state->tryReap();
}

ChildExit ChildProcess::wait()
{
    m_state->waitExit(-1);
    std::lock_guard lock(m_state->mutex);
    return m_state->exit;
}

std::optional<ChildExit> ChildProcess::waitFor(int timeoutMs)
{
    if (!m_state->waitExit(timeoutMs))
        return std::nullopt;
    std::lock_guard lock(m_state->mutex);
    return m_state->exit;
}

QByteArray ChildProcess::readAllStdout()
{
    QByteArray out;
    const int fd = m_state->stdoutFd;
    if (fd < 0)
        return out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buffer, n);
    }
}

ChildProcess::Result ChildProcess::run(const Options& options, std::optional<int> timeoutMs,
                                       const CancellationToken& token)
{
    token.throwIfCancelled();
    ChildProcess child;
    child.start(options);
    std::shared_ptr<State> state = child.m_state;
    CancellationRegistration registration(token, [state] { state->signal(SIGTERM); });

    Result result;
    QElapsedTimer clock;
    clock.start();
    qint64 stopRequestedAt = -1;  // when SIGTERM went out for a time-out or cancellation
    qint64 exitedAt = -1;
    bool pipeOpen = state->stdoutFd >= 0;
    char buffer[65536];

    for (;;) {
        if (exitedAt < 0 && state->tryReap())
            exitedAt = clock.elapsed();
        if (exitedAt >= 0 && (!pipeOpen || clock.elapsed() - exitedAt > drainAfterExitMs))
            break;

        if (stopRequestedAt < 0 && (token.isCancelled() || (timeoutMs && clock.elapsed() >= *timeoutMs))) {
            result.timedOut = !token.isCancelled();
            stopRequestedAt = clock.elapsed();
            state->signal(SIGTERM);
        }
        if (stopRequestedAt >= 0 && exitedAt < 0 && clock.elapsed() - stopRequestedAt > terminateGraceMs)
            state->signal(SIGKILL);

        pollfd fds[2];
        nfds_t count = 0;
        if (pipeOpen)
            fds[count++] = pollfd{state->stdoutFd, POLLIN, 0};
        if (exitedAt < 0 && state->pidfd >= 0)
            fds[count++] = pollfd{state->pidfd, POLLIN, 0};
        // Short slices keep time-outs, cancellation and the grace period moving.
        ::poll(fds, count, count == 0 ? 10 : 50);
        if (pipeOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(state->stdoutFd, buffer, sizeof buffer);
            if (n > 0)
                result.output.append(buffer, n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                pipeOpen = false;
        }
    }

    {
        std::lock_guard lock(state->mutex);
        result.exit = state->exit;
    }
    if (token.isCancelled())
        throw CancelledError();
    return result;
}
