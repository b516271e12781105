#include "OVPlatform/Core/ChildProcess.h"

#include "OVPlatform/Core/ByteNames.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>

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

}  // namespace

ChildProcessError::ChildProcessError(QString program, int code)
    : OVError(QStringLiteral("Cannot start %1: %2").arg(program, systemMessage(code))), m_code(code)
{
}

struct ChildProcess::State {
    std::unique_ptr<SpawnedChild> child;
    int stdoutFd = -1;  // the child's, or its standard error's when only that is piped
    int stdinFd = -1;

    void signal(int sig)
    {
        if (child)
            child->signal(sig);
    }
    bool tryReap() { return !child || child->tryReap(); }
    ChildExit exit() const { return child ? child->exit().value_or(ChildExit{}) : ChildExit{}; }
};

ChildProcess::ChildProcess() : m_state(std::make_shared<State>()) {}

// SpawnedChild kills and reaps a child still running when it is dropped.
ChildProcess::~ChildProcess() = default;

void ChildProcess::start(const Options& options)
{
    SpawnOptions spawn;
    spawn.program = options.program.toLocal8Bit();
    spawn.arguments.push_back(spawn.program);
    // Arguments may carry a server's names (a folder to search): bytes that were
    // not UTF-8 there go back as they came.
    for (const QString& a : options.arguments)
        spawn.arguments.push_back(ByteNames::encode(a));
    if (options.environment) {
        spawn.environment.emplace();
        for (const QString& e : *options.environment)
            spawn.environment->push_back(e.toLocal8Bit());
    }
    spawn.input = options.stdinMode == Input::Pipe ? SpawnOptions::Stream::pipe : SpawnOptions::Stream::null;
    // One pipe carries whatever is piped: standard output, standard error or both.
    const bool pipeOut = options.stdoutMode == Output::Pipe;
    const bool pipeErr = options.stderrMode == Output::Pipe;
    spawn.output = pipeOut ? SpawnOptions::Stream::pipe : SpawnOptions::Stream::null;
    if (options.stderrMode == Output::ToStdout || (pipeErr && pipeOut))
        spawn.error = SpawnOptions::Stream::merged;
    else
        spawn.error = pipeErr ? SpawnOptions::Stream::pipe : SpawnOptions::Stream::null;

    try {
        auto child = std::make_unique<SpawnedChild>(spawn);
        State& s = *m_state;
        s.stdoutFd = pipeOut ? child->outputFd() : child->errorFd();
        s.stdinFd = child->inputFd();
        s.child = std::move(child);
    } catch (const SpawnError& e) {
        throw ChildProcessError(options.program, e.code);
    }
}

pid_t ChildProcess::pid() const
{
    return m_state->child ? m_state->child->pid() : -1;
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
    if (m_state->child)
        m_state->child->closeInput();
    m_state->stdinFd = -1;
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
    return m_state->child && !m_state->child->tryReap();
}

ChildExit ChildProcess::wait()
{
    if (m_state->child)
        m_state->child->waitExit();
    return m_state->exit();
}

std::optional<ChildExit> ChildProcess::waitFor(int timeoutMs)
{
    if (m_state->child && !m_state->child->waitExit(std::chrono::milliseconds(timeoutMs)))
        return std::nullopt;
    return m_state->exit();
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
        if (exitedAt < 0 && state->child->pidFd() >= 0)
            fds[count++] = pollfd{state->child->pidFd(), POLLIN, 0};
        // Short slices keep time-outs, cancellation and the grace period moving.
        ::poll(fds, count, count == 0 ? 10 : 50);
        if (pipeOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(state->stdoutFd, buffer, sizeof buffer);
            if (n > 0) {
                const qsizetype room = options.outputLimit > 0 ? options.outputLimit - result.output.size() : n;
                result.output.append(buffer, std::min<qsizetype>(n, room));
                if (n > room && stopRequestedAt < 0) {
                    // Output without end (a hostile or broken remote side) must not
                    // take all memory: keep what fits and stop the child.
                    result.outputCut = true;
                    stopRequestedAt = clock.elapsed();
                    state->signal(SIGTERM);
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                pipeOpen = false;
        }
    }

    result.exit = state->exit();
    if (token.isCancelled())
        throw CancelledError();
    return result;
}
