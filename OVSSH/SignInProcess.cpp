#include "OVSSH/SignInProcess.h"

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

SignInProcess::~SignInProcess()
{
    detach();
}

void SignInProcess::attach(pid_t pid)
{
    if (pid <= 0)
        return;
    std::lock_guard lock(m_lock);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pid = pid;
    m_startedPid = pid;
    m_pidfd = openPidfd(pid);
    if (m_cancelled)
        killLocked();
}

void SignInProcess::detach()
{
    std::lock_guard lock(m_lock);
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
}

void SignInProcess::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    killLocked();
}

bool SignInProcess::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

pid_t SignInProcess::startedPid() const
{
    std::lock_guard lock(m_lock);
    return m_startedPid;
}

void SignInProcess::killLocked()
{
    if (m_pid <= 0)
        return;
    if (m_pidfd < 0) {
        // No pidfd (a kernel older than 5.3): the process id is all there is.
        ::killpg(m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        return;
    }
    // The group bears the leader's id. While the leader is not reaped (a zombie
    // still answers signal 0) that id cannot belong to anything else.
    if (sendSignal(m_pidfd, 0) == 0)
        ::killpg(m_pid, SIGKILL);
    // SIGKILL is acted on before ssh runs another instruction: once this returns it
    // sends nothing more.
    sendSignal(m_pidfd, SIGKILL);
}
