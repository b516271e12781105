/*
 * Runs a child on a pseudo-terminal and carries its output, input and window size through one
 * QObject on the owner's thread. start() spawns the child, takes the terminal's master side and
 * reads it through an attached PtyOutputReceiver or through a PtyOutputReader whose wake posts
 * readOutput(). Input and answers to queries wait in queues and are written as the non-blocking
 * master accepts them. A run ends only once the child has been reaped and the terminal has hung
 * up, or a 500 ms deadline has passed; finish() then hands over the last output, closes the master
 * and emits finished.
 */
#include "OVPlatform/Core/PtyProcess.h"

#include "OVPlatform/Core/SpawnedChild.h"
#include "OVPlatform/Core/PtyOutputReader.h"
#include "OVPlatform/Core/PtyOutputReceiver.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The text of an errno value for launch failures, in the language of the current C locale.
QString errorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may not be the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

// The three timers are made once and serve every run: the kill timer turns terminate() into
// SIGKILL, the drain deadline forces finish() when the terminal never hangs up, and the exit poll
// stands in for a pid descriptor.
PtyProcess::PtyProcess(QObject* parent) : QObject(parent)
{
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (m_child) {
            m_child->signalGroup(SIGKILL);
            m_child->signal(SIGKILL);
        }
    });
    m_drainDeadline = new QTimer(this);
    m_drainDeadline->setSingleShot(true);
    connect(m_drainDeadline, &QTimer::timeout, this, &PtyProcess::finish);
    m_exitPoll = new QTimer(this);
    // Without a pid descriptor the child is checked every 50 ms; childExited() returns early until
    // it can be reaped.
    m_exitPoll->setInterval(50);
    connect(m_exitPoll, &QTimer::timeout, this, &PtyProcess::childExited);
}

PtyProcess::~PtyProcess()
{
    // The session hears the hang-up; m_child then kills and reaps the child itself.
    if (m_child && !m_exited)
        m_child->signalGroup(SIGHUP);
    m_child.reset();
    closeMaster();
}

// Refused while a run is active. Every per-run flag and queue is reset first, so nothing from an
// earlier run carries over. A failed launch still returns true, because the failure is reported
// through launchFailed.
bool PtyProcess::start(const QString& executable, const QStringList& arguments, const QStringList& environment,
                       const QString& argv0, const std::optional<QString>& workingDirectory, WindowSize size)
{
    if (m_pid > 0)
        return false;
    m_size = size;
    m_exitCode.reset();
    m_exited = false;
    m_hungUp = false;
    m_finishing = false;
    m_outputHeld = false;
    m_pendingInput.clear();
    m_pendingReplies.clear();
    m_pendingReplyBytes = 0;

    // Posted through the event loop, so launchFailed arrives only after start() has returned.
    auto fail = [this](LaunchFailure failure) {
        QMetaObject::invokeMethod(
            this, [this, failure] { emit launchFailed(failure); }, Qt::QueuedConnection);
        return true;
    };

    QString program = executable;
    // A bare name is looked up on the search path; when it is not found it is passed on as given,
    // and the spawn reports a program failure.
    if (!program.contains(QLatin1Char('/'))) {
        QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            program = found;
    }

    SpawnOptions spawn;
    spawn.program = program.toLocal8Bit();
    // argv[0] is argv0 when given, otherwise the resolved path, e.g. "/usr/bin/bash" for "bash"
    // found on the path.
    spawn.arguments.push_back((argv0.isEmpty() ? program : argv0).toLocal8Bit());
    for (const QString& a : arguments)
        spawn.arguments.push_back(a.toLocal8Bit());
    // The environment is always given explicitly, an empty list included, rather than left unset.
    spawn.environment.emplace();
    for (const QString& e : environment)
        spawn.environment->push_back(e.toLocal8Bit());
    if (workingDirectory && !workingDirectory->isEmpty())
        spawn.workingDirectory = workingDirectory->toLocal8Bit();
    spawn.terminal = SpawnOptions::WindowSize{size.rows, size.columns};
    try {
        m_child = std::make_unique<SpawnedChild>(spawn);
    } catch (const SpawnError& e) {
        switch (e.stage) {
        case SpawnError::Stage::streams:
            return fail({LaunchFailure::Stage::terminal, {}, errorText(e.code)});
        case SpawnError::Stage::workingDirectory:
            return fail({LaunchFailure::Stage::workingDirectory, *workingDirectory, errorText(e.code)});
        case SpawnError::Stage::program:
            break;
        }
        return fail({LaunchFailure::Stage::program, program, errorText(e.code)});
    }

    m_pid = m_child->pid();
    // The master side is now this object's to close. Non-blocking, reads and writes on it return
    // EAGAIN instead of stalling the event loop.
    m_master = m_child->releaseTerminal();
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Incremented before the receiver is attached, so the value captured below belongs to this
    // run.
    ++m_run;
    if (m_receiver) {
        // The receiver only posts the hang-up; a late one of an earlier run is told apart.
        const quint64 run = m_run;
        m_receiver->attachTerminal(m_master, [this, run] {
            QMetaObject::invokeMethod(
                this, [this, run] { terminalHungUp(run); }, Qt::QueuedConnection);
        });
        m_receiverAttached = true;
    } else {
        // The reader only posts: output is handed over here, on this object's thread, and
        // so is the hang-up.
        m_reader = std::make_unique<PtyOutputReader>(
            m_master, [this] { QMetaObject::invokeMethod(this, &PtyProcess::readOutput, Qt::QueuedConnection); });
    }
    // Off until a write meets EAGAIN; flushInput() then runs on each writable signal and turns it
    // off once everything is written.
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyProcess::flushInput);
    // A pid descriptor turns readable when the child exits; without one the exit poll checks
    // instead.
    if (m_child->pidFd() >= 0) {
        m_exitNotifier = new QSocketNotifier(m_child->pidFd(), QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &PtyProcess::childExited);
    } else {
        m_exitPoll->start();
    }
    return true;
}

// While output is held, readOutput() takes nothing, so the reader's queue fills to its limit and
// the reader stops reading. Releasing posts one readOutput(), because the reader does not wake
// again for output that is already queued.
void PtyProcess::setOutputHeld(bool held)
{
    if (held == m_outputHeld)
        return;
    m_outputHeld = held;
    if (!held)
        QMetaObject::invokeMethod(this, &PtyProcess::readOutput, Qt::QueuedConnection);
}

void PtyProcess::readOutput()
{
    // Only the reader path gets here; a receiver handles its output on its own thread.
    if (!m_reader || m_outputHeld)
        return;
    // One block per turn of the event loop, so a flood still lets input, resizes and
    // drawing through between blocks.
    PtyOutputReader::Batch batch = m_reader->take();
    if (batch.hungUp)
        m_hungUp = true;
    // Posted before the emit, so the remaining blocks are taken in later turns whatever the
    // handler does.
    if (batch.more)
        QMetaObject::invokeMethod(this, &PtyProcess::readOutput, Qt::QueuedConnection);
    if (!batch.bytes.isEmpty()) {
        // A handler of outputReceived may delete this object; the guard shows it, and no member is
        // touched afterwards.
        QPointer<PtyProcess> guard(this);
        emit outputReceived(batch.bytes);
        if (!guard)
            return;
    }
    // The run ends only when the hang-up has been taken and the child has been reaped; whichever
    // of the two comes second calls finish().
    if (m_hungUp && m_exited && !m_finishing)
        finish();
}

// The receiver path's counterpart of the hang-up in readOutput(). A hang-up posted for an earlier
// run, or after finish() cleared m_pid, is ignored.
void PtyProcess::terminalHungUp(quint64 run)
{
    if (run != m_run || m_pid <= 0)
        return;
    m_hungUp = true;
    if (m_exited && !m_finishing)
        finish();
}

// Reads in 64 KiB steps until EAGAIN, end of file or an error. The check comes before each read,
// so the result can exceed 1 MiB by up to one step.
QByteArray PtyProcess::readLeftover()
{
    // What the terminal still holds, up to a bound in case a background process keeps
    // writing.
    QByteArray chunk;
    char buffer[65536];
    while (chunk.size() < 1024 * 1024) {
        ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            chunk.append(buffer, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return chunk;
}

void PtyProcess::drainOutput()
{
    // The reader has stopped: hand over what it queued, then what the terminal still holds.
    QPointer<PtyProcess> guard(this);
    for (;;) {
        PtyOutputReader::Batch batch = m_reader->take();
        // Queued blocks are never empty, so an empty one means the queue is done.
        if (batch.bytes.isEmpty())
            break;
        emit outputReceived(batch.bytes);
        if (!guard)
            return;
    }
    // Read only after the queue, which keeps the output in order.
    const QByteArray chunk = readLeftover();
    if (!chunk.isEmpty())
        emit outputReceived(chunk);
}

// Replies move into m_pendingInput only when it is empty, so an answer is never written in the
// middle of earlier input. m_pendingReplyBytes drops by each reply that moves.
void PtyProcess::flushInput()
{
    // Answers join the input once what came before them is written.
    while (m_pendingInput.isEmpty() && !m_pendingReplies.empty()) {
        m_pendingInput = std::move(m_pendingReplies.front());
        m_pendingReplies.pop_front();
        m_pendingReplyBytes -= m_pendingInput.size();
    }
    while (!m_pendingInput.isEmpty() && m_master >= 0) {
        ssize_t n = ::write(m_master, m_pendingInput.constData(), size_t(m_pendingInput.size()));
        if (n > 0) {
            m_pendingInput.remove(0, qsizetype(n));
            while (m_pendingInput.isEmpty() && !m_pendingReplies.empty()) {
                m_pendingInput = std::move(m_pendingReplies.front());
                m_pendingReplies.pop_front();
                m_pendingReplyBytes -= m_pendingInput.size();
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            m_writeNotifier->setEnabled(true);
            return;
        }
        // On any other error the current piece is dropped; replies still queued stay for the next
        // flush.
        m_pendingInput.clear();
    }
    // Reached with nothing left or with the master closed; the notifier may already be gone after
    // closeMaster().
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

// Written at once only while no earlier write is waiting for the notifier, which keeps the bytes
// in order.
void PtyProcess::write(const QByteArray& bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    m_pendingInput.append(bytes);
    if (!m_writeNotifier->isEnabled())
        flushInput();
}

// A reply goes straight through when nothing is waiting. Otherwise it queues behind the input;
// past MaxPendingReplies bytes the oldest replies are dropped, the newest always kept, and the
// warning is given once per object.
void PtyProcess::writeReply(const QByteArray& bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    if (m_pendingInput.isEmpty() && m_pendingReplies.empty()) {
        write(bytes);
        return;
    }
    m_pendingReplies.push_back(bytes);
    m_pendingReplyBytes += bytes.size();
    while (m_pendingReplyBytes > MaxPendingReplies && m_pendingReplies.size() > 1) {
        m_pendingReplyBytes -= m_pendingReplies.front().size();
        m_pendingReplies.pop_front();
        if (!m_repliesDropped) {
            m_repliesDropped = true;
            qWarning("Orvalis: the program in a terminal does not read its input; older answers to its queries "
                     "are dropped");
        }
    }
    if (!m_writeNotifier->isEnabled())
        flushInput();
}

void PtyProcess::setWindowSize(WindowSize size)
{
    m_size = size;
    applyWindowSize();
}

// Without a master the size is only kept. winsize takes rows, then columns, with the pixel sizes
// left zero.
void PtyProcess::applyWindowSize()
{
    if (m_master < 0)
        return;
    struct winsize ws = {m_size.rows, m_size.columns, 0, 0};
    ::ioctl(m_master, TIOCSWINSZ, &ws);
}

// Hangs up the child's group and the child itself. SIGCONT lets a stopped child act on the SIGHUP,
// and anything still running after three seconds is killed by the kill timer.
void PtyProcess::terminate()
{
    if (m_pid <= 0 || m_exited)
        return;
    m_child->signalGroup(SIGHUP);
    m_child->signal(SIGHUP);
    m_child->signal(SIGCONT);
    m_killTimer->start(3000);
}

// Called by the pid notifier or the exit poll. A death by signal leaves m_exitCode empty; a normal
// exit keeps its code.
void PtyProcess::childExited()
{
    if (m_pid <= 0 || m_exited)
        return;
    if (!m_child->tryReap())
        return;
    const ChildExit exit = m_child->exit().value_or(ChildExit{});
    if (exit.signaled)
        m_exitCode.reset();
    else
        m_exitCode = exit.code;
    m_exited = true;
    m_exitPoll->stop();
    m_killTimer->stop();
    // Deleted later, since this may be running from that notifier's own signal.
    if (m_exitNotifier) {
        m_exitNotifier->setEnabled(false);
        m_exitNotifier->deleteLater();
        m_exitNotifier = nullptr;
    }
    // The last output may still be on its way through the terminal: read until the
    // terminal hangs up, or give up after a moment when a background process keeps it open.
    if (m_hungUp) {
        finish();
        return;
    }
    // readOutput() may finish the run or delete this object, so the deadline starts only for a run
    // still open.
    QPointer<PtyProcess> guard(this);
    readOutput();
    if (guard && m_pid > 0 && !m_finishing)
        m_drainDeadline->start(500);
}

// Ends a run once. Whatever the terminal has not yet handed over is passed on first; then the
// master is closed, the child dropped, and finished emitted with the exit code.
void PtyProcess::finish()
{
    if (m_pid <= 0 || m_finishing)
        return;
    m_finishing = true;
    m_drainDeadline->stop();
    if (m_receiverAttached) {
        // Once detached the receiver has dealt with everything it read; what the
        // terminal still holds goes after it.
        m_receiver->detachTerminal();
        m_receiverAttached = false;
        if (!m_hungUp) {
            const QByteArray chunk = readLeftover();
            if (!chunk.isEmpty())
                m_receiver->receiveOutput(chunk.constData(), chunk.size());
        }
    } else if (!m_hungUp && m_reader) {
        m_reader->stop();
        QPointer<PtyProcess> guard(this);
        drainOutput();
        if (!guard)
            return;
    }
    closeMaster();
    m_child.reset();
    m_pid = -1;
    // Copied to a local, so the emit reads no member.
    std::optional<int> code = m_exitCode;
    emit finished(code);
}

// Called by finish() and the destructor. The reader is stopped, or the receiver detached, before
// close(), so neither one reads a descriptor that is closed or already reused.
void PtyProcess::closeMaster()
{
    // The reader, or the receiver, reads the descriptor until it is stopped.
    m_reader.reset();
    if (m_receiverAttached) {
        m_receiver->detachTerminal();
        m_receiverAttached = false;
    }
    // The notifier may be the one whose signal is being handled right now.
    if (m_writeNotifier) {
        m_writeNotifier->setEnabled(false);
        m_writeNotifier->deleteLater();
        m_writeNotifier = nullptr;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    // Pending input and replies go with the terminal they were meant for.
    m_pendingInput.clear();
    m_pendingReplies.clear();
    m_pendingReplyBytes = 0;
}
