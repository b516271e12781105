#include "OVPlatform/Terminal/PtyProcess.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Terminal/PtyOutputReader.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// What the child reports through the close-on-exec pipe when it cannot run the program.
struct LaunchError {
    int stage;  // 0: changing directory, 1: exec
    int error;
};

QString errorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may not be the buffer.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

std::string local8(const QString& s) { return s.toLocal8Bit().toStdString(); }

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

PtyProcess::PtyProcess(QObject* parent) : QObject(parent)
{
    m_killTimer = new QTimer(this);
    m_killTimer->setSingleShot(true);
    connect(m_killTimer, &QTimer::timeout, this, [this] {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
        }
    });
    m_drainDeadline = new QTimer(this);
    m_drainDeadline->setSingleShot(true);
    connect(m_drainDeadline, &QTimer::timeout, this, &PtyProcess::finish);
    m_exitPoll = new QTimer(this);
    m_exitPoll->setInterval(50);
    connect(m_exitPoll, &QTimer::timeout, this, &PtyProcess::childExited);
}

PtyProcess::~PtyProcess()
{
    if (m_pid > 0 && !m_exited) {
        ::kill(-m_pid, SIGHUP);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    closeMaster();
}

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
    m_pendingInput.clear();
    m_pendingReplies.clear();
    m_pendingReplyBytes = 0;

    auto fail = [this](const QString& reason) {
        QMetaObject::invokeMethod(this, [this, reason] { emit launchFailed(reason); }, Qt::QueuedConnection);
        return true;
    };

    QString program = executable;
    if (!program.contains(QLatin1Char('/'))) {
        QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            program = found;
    }

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::string path = local8(program);
    std::vector<std::string> argvStore{local8(argv0.isEmpty() ? program : argv0)};
    for (const QString& a : arguments)
        argvStore.push_back(local8(a));
    std::vector<std::string> envStore;
    for (const QString& e : environment)
        envStore.push_back(local8(e));
    std::vector<char*> argv, envp;
    for (auto& s : argvStore)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envStore)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string cwd = workingDirectory ? local8(*workingDirectory) : std::string();
    bool changeDirectory = workingDirectory.has_value() && !workingDirectory->isEmpty();

    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail(L("cannot open a pseudo-terminal: %@", errorText(errno)));
    char slaveName[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        int e = errno;
        ::close(master);
        return fail(L("cannot open a pseudo-terminal: %@", errorText(e)));
    }
    int slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        int e = errno;
        ::close(master);
        return fail(L("cannot open a pseudo-terminal: %@", errorText(e)));
    }
    struct termios tio;
    if (::tcgetattr(slave, &tio) == 0) {
        // Line editing in the kernel counts UTF-8 characters, not bytes.
        tio.c_iflag |= IUTF8;
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    struct winsize ws = {size.rows, size.columns, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &ws);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(master);
        ::close(slave);
        return fail(errorText(e));
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        ::close(master);
        ::close(slave);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return fail(errorText(e));
    }
    if (pid == 0) {
        // Child.
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        int keep = errorPipe[1];
        if (keep > 3)
            ::close_range(3, unsigned(keep - 1), 0);
        ::close_range(unsigned(keep + 1), ~0u, 0);
        LaunchError err{0, 0};
        if (changeDirectory && ::chdir(cwd.c_str()) != 0) {
            err = {0, errno};
        } else {
            ::execve(path.c_str(), argv.data(), envp.data());
            err = {1, errno};
        }
        ssize_t ignored = ::write(keep, &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }

    ::close(slave);
    ::close(errorPipe[1]);
    LaunchError err{0, 0};
    ssize_t got;
    do {
        got = ::read(errorPipe[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (got == ssize_t(sizeof err)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(master);
        if (err.stage == 0)
            return fail(L("cannot change to the folder %@: %@", QString::fromLocal8Bit(cwd.c_str()), errorText(err.error)));
        return fail(QStringLiteral("%1: %2").arg(program, errorText(err.error)));
    }

    m_pid = pid;
    m_master = master;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // The reader only posts: output is handed over here, on this object's thread.
    m_reader = std::make_unique<PtyOutputReader>(m_master, [this] {
        QMetaObject::invokeMethod(this, &PtyProcess::readOutput, Qt::QueuedConnection);
    });
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyProcess::flushInput);
    m_pidfd = openPidfd(m_pid);
    if (m_pidfd >= 0) {
        m_exitNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &PtyProcess::childExited);
    } else {
        m_exitPoll->start();
    }
    return true;
}

void PtyProcess::readOutput()
{
    if (!m_reader)
        return;
    // One block per turn of the event loop, so a flood still lets input, resizes and
    // drawing through between blocks.
    PtyOutputReader::Batch batch = m_reader->take();
    if (batch.hungUp)
        m_hungUp = true;
    if (batch.more)
        QMetaObject::invokeMethod(this, &PtyProcess::readOutput, Qt::QueuedConnection);
    if (!batch.bytes.isEmpty()) {
        QPointer<PtyProcess> guard(this);
        emit outputReceived(batch.bytes);
        if (!guard)
            return;
    }
    if (m_hungUp && m_exited && !m_finishing)
        finish();
}

void PtyProcess::drainOutput()
{
    // The reader has stopped: hand over what it queued, then what the terminal still
    // holds, up to a bound in case a background process keeps writing.
    QPointer<PtyProcess> guard(this);
    for (;;) {
        PtyOutputReader::Batch batch = m_reader->take();
        if (batch.bytes.isEmpty())
            break;
        emit outputReceived(batch.bytes);
        if (!guard)
            return;
    }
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
    if (!chunk.isEmpty())
        emit outputReceived(chunk);
}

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
        m_pendingInput.clear();
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
}

void PtyProcess::write(const QByteArray& bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    m_pendingInput.append(bytes);
    if (!m_writeNotifier->isEnabled())
        flushInput();
}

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

void PtyProcess::applyWindowSize()
{
    if (m_master < 0)
        return;
    struct winsize ws = {m_size.rows, m_size.columns, 0, 0};
    ::ioctl(m_master, TIOCSWINSZ, &ws);
}

void PtyProcess::terminate()
{
    if (m_pid <= 0 || m_exited)
        return;
    ::kill(-m_pid, SIGHUP);
    ::kill(m_pid, SIGHUP);
    ::kill(m_pid, SIGCONT);
    m_killTimer->start(3000);
}

void PtyProcess::childExited()
{
    if (m_pid <= 0 || m_exited)
        return;
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return;
    if (r == m_pid) {
        if (WIFEXITED(status))
            m_exitCode = WEXITSTATUS(status);
        else
            m_exitCode.reset();
    }
    m_exited = true;
    m_exitPoll->stop();
    m_killTimer->stop();
    if (m_exitNotifier) {
        m_exitNotifier->setEnabled(false);
        m_exitNotifier->deleteLater();
        m_exitNotifier = nullptr;
    }
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
        m_pidfd = -1;
    }
    // The last output may still be on its way through the terminal: read until the
    // terminal hangs up, or give up after a moment when a background process keeps it open.
    QPointer<PtyProcess> guard(this);
    readOutput();
    if (guard && m_pid > 0 && !m_finishing)
        m_drainDeadline->start(500);
}

void PtyProcess::finish()
{
    if (m_pid <= 0 || m_finishing)
        return;
    m_finishing = true;
    m_drainDeadline->stop();
    if (!m_hungUp && m_reader) {
        m_reader->stop();
        QPointer<PtyProcess> guard(this);
        drainOutput();
        if (!guard)
            return;
    }
    closeMaster();
    m_pid = -1;
    std::optional<int> code = m_exitCode;
    emit finished(code);
}

void PtyProcess::closeMaster()
{
    // The reader reads the descriptor until it is stopped.
    m_reader.reset();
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
    m_pendingInput.clear();
    m_pendingReplies.clear();
    m_pendingReplyBytes = 0;
}
