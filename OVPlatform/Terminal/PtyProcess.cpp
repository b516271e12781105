/*
 * Runs a program on a pseudo-terminal through SpawnedChild and emits its output with
 * outputReceived on this object's thread. Input that the master cannot take yet is queued and
 * flushed when a write notifier fires. Exit is noticed through the child's pid descriptor or,
 * without one, by polling every 50 ms. After reaping, output is read until the terminal hangs up
 * or a 500 ms deadline passes, then finish() closes the master and emits finished. terminate()
 * sends SIGHUP and escalates to SIGKILL after 3 s.
 */
#include "OVPlatform/Terminal/PtyProcess.h"

#include "OVPlatform/Core/SpawnedChild.h"
#include "OVPlatform/Terminal/PtyOutputReader.h"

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

QString errorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may not be the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace

PtyProcess::PtyProcess(QObject* parent) : QObject(parent)
{
    killTimer_ = new QTimer(this);
    killTimer_->setSingleShot(true);
    // Sends SIGKILL to the whole process group and to the child itself, covering a child that left
    // its group.
    connect(killTimer_, &QTimer::timeout, this, [this] {
        if (child_) {
            child_->signalGroup(SIGKILL);
            child_->signal(SIGKILL);
        }
    });
    drainDeadline_ = new QTimer(this);
    drainDeadline_->setSingleShot(true);
    connect(drainDeadline_, &QTimer::timeout, this, &PtyProcess::finish);
    exitPoll_ = new QTimer(this);
    exitPoll_->setInterval(50);
    connect(exitPoll_, &QTimer::timeout, this, &PtyProcess::childExited);
}

PtyProcess::~PtyProcess()
{
    // The session hears the hang-up; child_ then kills and reaps the child itself.
    if (child_ && !exited_)
        child_->signalGroup(SIGHUP);
    // Inside closeMaster the reader is destroyed before the descriptor is closed.
    child_.reset();
    closeMaster();
}

bool PtyProcess::start(const QString& executable, const QStringList& arguments, const QStringList& environment,
                       const QString& argv0, const std::optional<QString>& workingDirectory, WindowSize size)
{
    // pid_ stays positive from a successful spawn until finish(), so a second start is refused in
    // that time.
    if (pid_ > 0)
        return false;
    size_ = size;
    exitCode_.reset();
    exited_ = false;
    hungUp_ = false;
    finishing_ = false;
    pendingInput_.clear();

    // Launch failures still return true; the reason arrives later through a queued launchFailed,
    // after the caller has returned and could connect.
    auto fail = [this](const QString& reason) {
        QMetaObject::invokeMethod(this, [this, reason] { emit launchFailed(reason); }, Qt::QueuedConnection);
        return true;
    };

    QString program = executable;
    // A bare name is looked up on PATH; if it is not found it is passed on unchanged and the spawn
    // error reports it.
    if (!program.contains(QLatin1Char('/'))) {
        QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            program = found;
    }

    SpawnOptions spawn;
    spawn.program = program.toLocal8Bit();
    // argv[0] is the resolved program unless argv0 is given.
    spawn.arguments.push_back((argv0.isEmpty() ? program : argv0).toLocal8Bit());
    for (const QString& a : arguments)
        spawn.arguments.push_back(a.toLocal8Bit());
    // The environment is always engaged, even for an empty list.
    spawn.environment.emplace();
    for (const QString& e : environment)
        spawn.environment->push_back(e.toLocal8Bit());
    if (workingDirectory && !workingDirectory->isEmpty())
        spawn.workingDirectory = workingDirectory->toLocal8Bit();
    spawn.terminal = SpawnOptions::WindowSize{size.rows, size.columns};
    try {
        child_ = std::make_unique<SpawnedChild>(spawn);
    } catch (const SpawnError& e) {
        switch (e.stage) {
        case SpawnError::Stage::streams:
            return fail(tr("cannot open a pseudo-terminal: %1").arg(errorText(e.code)));
        case SpawnError::Stage::workingDirectory:
            return fail(tr("cannot change to the folder %1: %2").arg(*workingDirectory, errorText(e.code)));
        case SpawnError::Stage::program:
            break;
        }
        return fail(QStringLiteral("%1: %2").arg(program, errorText(e.code)));
    }

    pid_ = child_->pid();
    // From here this object owns the master descriptor; closeMaster closes it.
    master_ = child_->releaseTerminal();
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The reader only posts: output is handed over here, on this object's thread.
    reader_ = std::make_unique<PtyOutputReader>(master_, [this] {
        QMetaObject::invokeMethod(this, &PtyProcess::readOutput, Qt::QueuedConnection);
    });
    writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    // Enabled only after a write returns EAGAIN, so it does not fire on every turn of the event
    // loop.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &PtyProcess::flushInput);
    if (child_->pidFd() >= 0) {
        exitNotifier_ = new QSocketNotifier(child_->pidFd(), QSocketNotifier::Read, this);
        connect(exitNotifier_, &QSocketNotifier::activated, this, &PtyProcess::childExited);
    } else {
        exitPoll_->start();
    }
    return true;
}

void PtyProcess::readOutput()
{
    if (!reader_)
        return;
    // One block per turn of the event loop, so a flood still lets input, resizes and
    // drawing through between blocks.
    PtyOutputReader::Batch batch = reader_->take();
    // hungUp_ is latched; it is never cleared here.
    if (batch.hungUp)
        hungUp_ = true;
    // The next turn is posted before emitting, so a slot that spins the event loop still sees the
    // rest.
    if (batch.more)
        QMetaObject::invokeMethod(this, &PtyProcess::readOutput, Qt::QueuedConnection);
    if (!batch.bytes.isEmpty()) {
        // A slot may delete this object; nothing is touched afterwards if it did.
        QPointer<PtyProcess> guard(this);
        emit outputReceived(batch.bytes);
        if (!guard)
            return;
    }
    // Finishes only when the child is reaped and the terminal has hung up, whichever comes last.
    if (hungUp_ && exited_ && !finishing_)
        finish();
}

void PtyProcess::drainOutput()
{
    // The reader has stopped: hand over what it queued, then what the terminal still
    // holds, up to a bound in case a background process keeps writing.
    QPointer<PtyProcess> guard(this);
    for (;;) {
        PtyOutputReader::Batch batch = reader_->take();
        if (batch.bytes.isEmpty())
            break;
        emit outputReceived(batch.bytes);
        if (!guard)
            return;
    }
    QByteArray chunk;
    char buffer[65536];
    // The master is non-blocking, so an empty terminal ends the loop with EAGAIN; 1 MiB bounds a
    // writer that never stops.
    while (chunk.size() < 1024 * 1024) {
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            chunk.append(buffer, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (!chunk.isEmpty())
        emit outputReceived(chunk);
}

void PtyProcess::flushInput()
{
    while (!pendingInput_.isEmpty() && master_ >= 0) {
        ssize_t n = ::write(master_, pendingInput_.constData(), size_t(pendingInput_.size()));
        if (n > 0) {
            pendingInput_.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            writeNotifier_->setEnabled(true);
            return;
        }
        // Any other error, or a zero-byte write, discards the remaining input rather than retrying
        // it.
        pendingInput_.clear();
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
}

void PtyProcess::write(const QByteArray& bytes)
{
    if (master_ < 0 || bytes.isEmpty())
        return;
    pendingInput_.append(bytes);
    // While the notifier is enabled the new bytes wait behind the earlier ones for it.
    if (!writeNotifier_->isEnabled())
        flushInput();
}

void PtyProcess::setWindowSize(WindowSize size)
{
    size_ = size;
    applyWindowSize();
}

void PtyProcess::applyWindowSize()
{
    if (master_ < 0)
        return;
    // The pixel fields are left zero.
    struct winsize ws = {size_.rows, size_.columns, 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyProcess::terminate()
{
    if (pid_ <= 0 || exited_)
        return;
    child_->signalGroup(SIGHUP);
    // SIGCONT lets a stopped child run and act on the hang-up.
    child_->signal(SIGHUP);
    child_->signal(SIGCONT);
    killTimer_->start(3000);
}

void PtyProcess::childExited()
{
    if (pid_ <= 0 || exited_)
        return;
    // Returns without change if the child has not exited yet, as on most 50 ms poll ticks.
    if (!child_->tryReap())
        return;
    const ChildExit exit = child_->exit().value_or(ChildExit{});
    // A death by signal leaves no exit code, so finished gets an empty optional.
    if (exit.signaled)
        exitCode_.reset();
    else
        exitCode_ = exit.code;
    exited_ = true;
    exitPoll_->stop();
    killTimer_->stop();
    if (exitNotifier_) {
        exitNotifier_->setEnabled(false);
        exitNotifier_->deleteLater();
        exitNotifier_ = nullptr;
    }
    // The last output may still be on its way through the terminal: read until the
    // terminal hangs up, or give up after a moment when a background process keeps it open.
    QPointer<PtyProcess> guard(this);
    readOutput();
    // readOutput may already have finished this process or deleted the object, in which case no
    // deadline is started.
    if (guard && pid_ > 0 && !finishing_)
        drainDeadline_->start(500);
}

void PtyProcess::finish()
{
    if (pid_ <= 0 || finishing_)
        return;
    finishing_ = true;
    drainDeadline_->stop();
    // After a hang-up the reader has nothing more to give; otherwise it is stopped first so
    // drainOutput is the only one reading the master.
    if (!hungUp_ && reader_) {
        reader_->stop();
        QPointer<PtyProcess> guard(this);
        drainOutput();
        if (!guard)
            return;
    }
    closeMaster();
    child_.reset();
    pid_ = -1;
    // Copied before the signal, since a slot may destroy this object.
    std::optional<int> code = exitCode_;
    emit finished(code);
}

void PtyProcess::closeMaster()
{
    // The reader reads the descriptor until it is stopped.
    reader_.reset();
    // The notifier may be the one whose signal is being handled right now.
    if (writeNotifier_) {
        writeNotifier_->setEnabled(false);
        writeNotifier_->deleteLater();
        writeNotifier_ = nullptr;
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    pendingInput_.clear();
}
