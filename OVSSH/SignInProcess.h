#pragma once

#include <sys/types.h>

#include <mutex>

// The ssh process of one launch, as the askpass broker sees it while ssh signs in.
// A sign-in question the user cancels cannot be answered "cancelled" to ssh: for a
// password or a passphrase ssh takes a failed askpass as an empty answer and sends
// it, which the server counts as a failed login. So the broker ends the process
// here first, before it answers, and the tab learns that the user cancelled.
//
// attach and detach come from the tab's thread, cancel from a broker thread.
class SignInProcess {
public:
    SignInProcess() = default;
    SignInProcess(const SignInProcess&) = delete;
    SignInProcess& operator=(const SignInProcess&) = delete;
    ~SignInProcess();

    // ssh has been started as the leader of its own process group. Ends it at once
    // when the sign-in was cancelled before the tab got this far.
    void attach(pid_t pid);
    // The process has ended; nothing is signalled any more.
    void detach();
    // Marks the sign-in cancelled and kills ssh with everything it started (askpass,
    // a jump host's ssh) before returning, so nothing more is sent to any server.
    void cancel();
    bool isCancelled() const;
    // The process id ssh was started with, kept after detach (the sign-in check
    // compares it with the master's); -1 before attach.
    pid_t startedPid() const;

private:
    void killLocked();

    mutable std::mutex m_lock;
    pid_t m_pid = -1;
    pid_t m_startedPid = -1;
    int m_pidfd = -1;  // holds the process, so a reused process id is never hit
    bool m_cancelled = false;
};
