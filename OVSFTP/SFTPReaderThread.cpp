// The reader thread of one connection ("orv-sftp-reader"): it watches the child's
// exit, its standard error and the hang-up of its input, reads the output only
// while no caller does, and once the output has ended fails whatever still waits
// and makes sure the child ends and is reaped.

#include "OVSFTP/SFTPConnection.h"
#include "OVL10n/L10n.h"

#include "OVSFTP/SFTPText.h"
#include "OVPlatform/Core/TextTrim.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kStderrTailLength = 2000;
// How long a child that was asked to stop (or whose output ended) may take before
// it is stopped harder; ssh normally exits at once.
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr auto kKillGrace = std::chrono::seconds(3);
// A child that exits closes its input a moment before its output ends and before
// its exit can be seen. Only an input closed for longer than this means a child
// that lives on but will never read another request.
constexpr auto kInputClosedGrace = std::chrono::milliseconds(250);
// While callers keep reading the output themselves, the reader thread leaves it to
// them: it reads only once none has for this long. While replies stream in (more
// than one caller's turn at reading within it) it looks again after this long;
// otherwise it sleeps until the caller that reads lets go, which hands the watch
// back (SFTPConnection::handBackWatch), so a slow transfer wakes it about once a
// reply instead of a hundred times a second.
constexpr auto kCallerQuiet = std::chrono::milliseconds(10);
// Its last words on standard error usually say why the connection ended.
constexpr auto kLastWordsWait = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point when)
{
    return int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count()));
}

// The shorter of two poll timeouts, where -1 means none.
int sooner(int timeout, int other)
{
    return timeout < 0 ? other : std::min(timeout, other);
}

}  // namespace

class SFTPConnection::ReaderThread {
public:
    explicit ReaderThread(SFTPConnection& connection)
        : m_c(connection), m_pidFD(connection.m_child->pidFd()), m_seenCallerReads(connection.m_callerReads.load())
    {
    }
    void run();

private:
    static constexpr Clock::time_point never = Clock::time_point::max();

    // How long the next poll may sleep for the deadlines that run (the kill after a
    // close, the grace of a closed input); fails the connection once that grace is
    // over. -1 when none runs.
    int deadlineTimeout();
    enum class Watch {
        output,  // nobody else reads it: this thread does
        again,   // callers read it: look again once they have been quiet for kCallerQuiet
        handed,  // a caller reads it and hands the watch back when it lets go
    };
    // Whether the output is this thread's to watch on this round: not while callers
    // keep reading it themselves.
    Watch watchesOutput();
    void handle(const pollfd* fds);
    void readErrors();
    // Reads what is there unless a caller is reading already.
    void readIfFree();
    // Reads everything there is, taking the reading from a caller if need be.
    void readAll();
    bool closeRequested() const;
    void failAtEndOfOutput();
    // Nothing will be read any more: the child ends and is reaped, so no process or
    // zombie outlives the connection.
    void endChild();

    SFTPConnection& m_c;
    const int m_pidFD;
    bool m_errorOpen = true;
    bool m_inputOpen = true;
    bool m_exited = false;
    // Whether the output was left to callers on the last look, or a caller held the
    // reading when this thread tried to take it.
    bool m_backOff = false;
    // Whether this thread slept until a reading caller let go.
    bool m_handed = false;
    uint64_t m_seenCallerReads = 0;
    // When a caller was last seen reading (or letting go); long ago at first.
    Clock::time_point m_callerSeen{};
    // When the input's hang-up was seen (plus the grace); never while it was not.
    Clock::time_point m_inputClosedUntil = never;
    std::optional<Clock::time_point> m_killAt;
    char m_errorBuffer[4096];
};

void SFTPConnection::readLoop()
{
    ReaderThread(*this).run();
}

void SFTPConnection::ReaderThread::run()
{
    while (!m_c.m_outputEnded.load()) {
        if (closeRequested() && !m_killAt)
            m_killAt = Clock::now() + kTerminateGrace + kKillGrace;
        if (m_exited && closeRequested())
            break;  // something else still holds the output open; nobody listens any more
        int timeout = deadlineTimeout();
        // Callers waiting for replies read them themselves; waking here as well for
        // every reply would cost the thread switch they save. The output is watched
        // again once no caller has taken up the reading for a while.
        const Watch watch = watchesOutput();
        const bool watchOutput = watch == Watch::output;
        if (watch == Watch::again)
            timeout = sooner(timeout, std::max(1, millisecondsUntil(m_callerSeen + kCallerQuiet)));

        // Our end of the input socket reports a hang-up (or an error) once the child
        // has closed its end; nothing needs to be asked for to get that.
        pollfd fds[5] = {
            {watchOutput ? m_c.m_outputFD : -1, POLLIN, 0}, {m_errorOpen ? m_c.m_errorFD : -1, POLLIN, 0},
            {m_exited ? -1 : m_pidFD, POLLIN, 0},           {m_c.m_wakeFD, POLLIN, 0},
            {m_inputOpen ? m_c.m_inputFD : -1, 0, 0},
        };
        const int ready = poll(fds, 5, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            if (m_killAt && !m_exited && Clock::now() >= *m_killAt)
                m_c.signalChild(SIGKILL);
            continue;
        }
        handle(fds);
    }
    if (!m_c.m_framingBroken.load())
        failAtEndOfOutput();
    endChild();
}

int SFTPConnection::ReaderThread::deadlineTimeout()
{
    if (m_inputClosedUntil != never && !m_exited && Clock::now() >= m_inputClosedUntil) {
        // The child is alive but can never read another request: without this,
        // every request written before (or after) it closed its input would wait
        // for a reply that never comes.
        m_inputClosedUntil = never;
        m_c.fail(SFTPError(SFTPStatus::connectionLost, QStringLiteral("server closed its input")));
    }
    int timeout = -1;
    if (m_killAt && !m_exited)
        timeout = millisecondsUntil(*m_killAt);
    if (m_inputClosedUntil != never && !m_exited)
        timeout = sooner(timeout, millisecondsUntil(m_inputClosedUntil));
    return timeout;
}

SFTPConnection::ReaderThread::Watch SFTPConnection::ReaderThread::watchesOutput()
{
    const uint64_t callerReads = m_c.m_callerReads.load();
    const uint64_t turns = callerReads - m_seenCallerReads;
    m_seenCallerReads = callerReads;
    const bool backOff = std::exchange(m_backOff, false);
    const bool handedBack = std::exchange(m_handed, false);
    const Clock::time_point now = Clock::now();
    // The quiet is counted in time, not in looks: a look just after a caller let go
    // sees no new turn, yet that caller is most likely about to take the next one.
    // Watching the output then woke this thread for the next reply as well as the
    // caller, twice a reply once a busy machine spread the replies out.
    if (backOff || handedBack || turns > 0 || m_c.m_callerReading.load())
        m_callerSeen = now;
    if (now - m_callerSeen >= kCallerQuiet)
        return Watch::output;
    if (turns > 1 || !m_c.m_callerReading.load())
        return Watch::again;
    // One caller reads, replies come now and then: it wakes this thread when it lets
    // go. Told before looking again, so a caller that let go just now either saw the
    // request or is seen to have gone.
    m_c.m_watchHandedOver.store(true);
    if (m_c.m_callerReading.load()) {
        m_handed = true;
        return Watch::handed;
    }
    m_c.m_watchHandedOver.store(false);
    return Watch::again;
}

void SFTPConnection::ReaderThread::handle(const pollfd* fds)
{
    if (fds[3].revents & POLLIN) {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t ignored = ::read(m_c.m_wakeFD, &value, sizeof value);
    }
    if (fds[1].revents)
        readErrors();
    if (fds[0].revents)
        readIfFree();
    if (fds[4].revents & (POLLHUP | POLLERR)) {
        m_inputOpen = false;
        m_inputClosedUntil = Clock::now() + kInputClosedGrace;
    }
    if (fds[2].revents && !m_exited) {
        // Replies already written before the exit are still delivered.
        readAll();
        if (m_errorOpen)
            readErrors();
        m_c.m_child->waitExit();
        m_exited = true;
        m_c.fail(SFTPError(SFTPStatus::connectionLost, QStringLiteral("ssh exited")));
    }
}

void SFTPConnection::ReaderThread::readErrors()
{
    for (;;) {
        const ssize_t n = ::read(m_c.m_errorFD, m_errorBuffer, sizeof m_errorBuffer);
        if (n > 0) {
            m_c.appendStderr(m_errorBuffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            m_errorOpen = false;
        return;
    }
}

void SFTPConnection::ReaderThread::readIfFree()
{
    if (!m_c.m_readMutex.try_lock()) {
        m_backOff = true;
        return;
    }
    if (!m_c.m_outputEnded.load())
        m_c.readAvailable();
    m_c.releaseReading();
}

void SFTPConnection::ReaderThread::readAll()
{
    m_c.m_readerThreadWantsOutput.store(true);
    m_c.wakeReadingCaller();
    m_c.m_readMutex.lock();
    m_c.m_readerThreadWantsOutput.store(false);
    if (!m_c.m_outputEnded.load())
        m_c.readAvailable();
    m_c.releaseReading();
}

bool SFTPConnection::ReaderThread::closeRequested() const
{
    std::lock_guard lock(m_c.m_stateMutex);
    return m_c.m_state.closeRequested;
}

void SFTPConnection::ReaderThread::failAtEndOfOutput()
{
    // Give the child a moment to finish its last words on standard error.
    const auto until = Clock::now() + kLastWordsWait;
    while (m_errorOpen) {
        const int left = millisecondsUntil(until);
        if (left <= 0)
            break;
        pollfd fd{m_c.m_errorFD, POLLIN, 0};
        if (poll(&fd, 1, left) <= 0)
            break;
        readErrors();
    }
    QString tail;
    {
        std::lock_guard lock(m_c.m_stateMutex);
        tail = TextTrim::whiteSpaceAndLineBreaks(m_c.m_state.stderrTail);
    }
    if (tail.isEmpty())
        m_c.fail(SFTPError(SFTPStatus::connectionLost, LLater(QStringLiteral("Connection closed"))));
    else
        m_c.fail(SFTPError(SFTPStatus::connectionLost, tail));
}

void SFTPConnection::ReaderThread::endChild()
{
    if (m_exited)
        return;
    if (m_c.m_framingBroken.load() || !m_c.m_child->waitExit(kTerminateGrace))
        m_c.m_child->terminate(kKillGrace);
}

void SFTPConnection::appendStderr(const char* data, size_t count)
{
    const QString text = QString::fromUtf8(data, qsizetype(count));
    std::lock_guard lock(m_stateMutex);
    QString& tail = m_state.stderrTail;
    tail += text;
    if (tail.size() > kStderrTailLength) {
        qsizetype cut = tail.size() - kStderrTailLength;
        if (tail.at(cut).isLowSurrogate())
            ++cut;
        tail.remove(0, cut);
    }
}
