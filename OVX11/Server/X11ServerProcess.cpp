#include "OVX11/Server/X11ServerProcess.h"

#include "OVPlatform/Core/ChildProcess.h"
#include "OVPlatform/Core/TextTrim.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVX11/Server/X11ServerError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How long a server asked to stop gets before it is killed.
constexpr auto terminateGrace = 2000ms;

// Waits up to timeoutMs for the server's first output and reads what is there;
// empty at end of file or when nothing came in time.
QByteArray readFirstOutput(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    QElapsedTimer clock;
    clock.start();
    do {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return {};
        ready = ::poll(&p, 1, static_cast<int>(left));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return {};
    char buffer[256];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

}  // namespace

uint64_t X11ServerProcess::memoryBudget(int width, int height)
{
    constexpr uint64_t base = uint64_t(1) << 30;
    constexpr uint64_t most = uint64_t(3) << 30;
    const uint64_t screen = uint64_t(std::max(width, 1)) * uint64_t(std::max(height, 1)) * 4;
    return std::min(base + 16 * screen, most);
}

std::optional<pid_t> X11ServerProcess::pid()
{
    std::lock_guard lock(m_lock);
    return m_process ? std::optional<pid_t>(m_process->pid()) : std::nullopt;
}

X11ServerProcess::X11ServerProcess(X11ServerInstallation installation, QString directory, int launchTimeoutMs)
    : m_installation(std::move(installation)), m_directory(std::move(directory)), m_launchTimeoutMs(launchTimeoutMs)
{
}

X11ServerProcess::~X11ServerProcess()
{
    stop();
}

void X11ServerProcess::setOnExit(std::function<void()> onExit)
{
    std::lock_guard lock(m_lock);
    m_onExit = std::move(onExit);
}

QStringList X11ServerProcess::launchArguments(int display, int width, int height, int dpi, const QString& authorityPath,
                                              const std::optional<QString>& xkbDirectory)
{
    QStringList arguments{QStringLiteral(":%1").arg(display),
                          QStringLiteral("-displayfd"),
                          QStringLiteral("1"),
                          QStringLiteral("-screen"),
                          QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(width).arg(height),
                          QStringLiteral("-auth"),
                          authorityPath,
                          QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"),
                          QStringLiteral("-noreset"),
                          QStringLiteral("-dpi"),
                          QString::number(dpi)};
    if (xkbDirectory)
        arguments << QStringLiteral("-xkbdir") << *xkbDirectory;
    return arguments;
}

QCoro::Task<X11ServerProcess::Endpoint> X11ServerProcess::start(int width, int height, int dpi)
{
    std::shared_ptr<X11ServerProcess> self = shared_from_this();
    QCoro::Task<Endpoint> work = WorkerPool::run(
        [self, width, height, dpi] { return self->startBlocking(width, height, dpi); });
    Endpoint endpoint = co_await std::move(work);
    co_return endpoint;
}

X11ServerProcess::Endpoint X11ServerProcess::startBlocking(int width, int height, int dpi)
{
    const std::optional<Endpoint> saved = X11ServerFiles::loadState(m_directory);
    const X11Authority cookie = saved ? saved->cookie : X11Authority::random();
    X11ServerFiles::writeAtomically(X11ServerFiles::authorityPath(m_directory), cookie.xauthorityFile(), 0600);

    QString lastFailure = QStringLiteral("no free display");
    for (int display : X11ServerFiles::candidateDisplays(saved ? std::optional<int>(saved->display) : std::nullopt)) {
        if (X11ServerFiles::isListening(display)) {
            lastFailure = QStringLiteral("display :%1 is in use").arg(display);
            continue;
        }
        try {
            launch(display, width, height, dpi);
        } catch (const X11ServerError& error) {
            lastFailure = error.message();
            continue;
        }
        const Endpoint endpoint{display, cookie};
        try {
            X11ServerFiles::saveState(m_directory, endpoint);
        } catch (...) {
            // The caller never learns of this server, so nobody else would stop it.
            stop();
            throw;
        }
        return endpoint;
    }
    throw X11ServerError::startFailed(lastFailure);
}

void X11ServerProcess::launch(int display, int width, int height, int dpi)
{
    const QString logPath = X11ServerFiles::logPath(m_directory);
    const QByteArray logName = QFile::encodeName(logPath);
    const int log = ::open(logName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (log >= 0)
        ::fchmod(log, 0600);

    SpawnOptions options;
    options.program = QFile::encodeName(m_installation.executable);
    options.arguments.push_back(options.program);
    const QStringList arguments = launchArguments(
        display, width, height, dpi, X11ServerFiles::authorityPath(m_directory), m_installation.xkbDirectory);
    for (const QString& argument : arguments)
        options.arguments.push_back(argument.toLocal8Bit());
    options.workingDirectory = QFile::encodeName(QFileInfo(m_installation.executable).absolutePath());
    // The display number arrives on standard output; whatever the server says about
    // a failure goes to the log, whose last line then becomes the message.
    options.output = SpawnOptions::Stream::pipe;
    if (log >= 0) {
        options.error = SpawnOptions::Stream::descriptor;
        options.errorDescriptor = log;
    }

    std::shared_ptr<SpawnedChild> child;
    try {
        child = std::make_shared<SpawnedChild>(options);
    } catch (const SpawnError& error) {
        if (log >= 0)
            ::close(log);
        // Worded like every other program that cannot be started.
        throw X11ServerError::startFailed(ChildProcessError(m_installation.executable, error.code).description());
    }
    if (log >= 0)
        ::close(log);
    // The spawn returns once the server runs, long before it answers any
    // client: what clients make it hold is bounded from their first request.
    const rlim_t budget = rlim_t(memoryBudget(width, height));
    const rlimit limit{budget, budget};
    ::prlimit(child->pid(), RLIMIT_DATA, &limit, nullptr);

    const QByteArray output = readFirstOutput(child->outputFd(), m_launchTimeoutMs);
    bool ok = false;
    const int reported = TextTrim::whiteSpaceAndLineBreaks(QString::fromUtf8(output)).toInt(&ok, 10);
    if (ok && reported == display && !child->tryReap()) {
        {
            std::lock_guard lock(m_lock);
            m_stopping = false;
            m_process = child;
        }
        startWatchdog(child->pid());
        std::weak_ptr<X11ServerProcess> weak = weak_from_this();
        std::thread watch([weak, child] {
            child->waitExit();
            if (std::shared_ptr<X11ServerProcess> self = weak.lock())
                self->watchExit(child);
        });
        std::lock_guard lock(m_lock);
        m_exitWatch = std::move(watch);
        return;
    }

    child->terminate(terminateGrace);
    QFile logFile(logPath);
    QByteArray logText;
    if (logFile.open(QIODevice::ReadOnly))
        logText = logFile.read(1 << 20);
    QString message = X11ServerFiles::lastLogLine(logText);
    if (message.isEmpty())
        message = QStringLiteral("display :%1 is not available").arg(display);
    throw X11ServerError::startFailed(message);
}

void X11ServerProcess::startWatchdog(pid_t serverPid)
{
    // The shell waits on its stdin, whose only writer is this process: the
    // write end is close-on-exec and the shell gets nothing but the read end, so
    // when the application ends in any way, a crash or SIGKILL included, the read
    // returns and the server is told to stop.
    ChildProcess::Options options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = {QStringLiteral("-c"), QStringLiteral("read _; kill \"$1\" 2>/dev/null"), QStringLiteral("sh"),
                         QString::number(serverPid)};
    options.stdinMode = ChildProcess::Input::Pipe;
    auto watchdog = std::make_unique<ChildProcess>();
    try {
        watchdog->start(options);
    } catch (const ChildProcessError&) {
        return;  // the server runs without one
    }
    std::lock_guard lock(m_lock);
    m_watchdog = std::move(watchdog);
}

void X11ServerProcess::watchExit(std::shared_ptr<SpawnedChild> child)
{
    std::function<void()> onExit;
    {
        std::lock_guard lock(m_lock);
        if (m_stopping || m_process != child)
            return;
        m_process.reset();
        onExit = m_onExit;
    }
    if (onExit)
        onExit();
}

void X11ServerProcess::stop()
{
    std::shared_ptr<SpawnedChild> process;
    std::unique_ptr<ChildProcess> watchdog;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        process = std::move(m_process);
        watchdog = std::move(m_watchdog);
    }
    if (watchdog) {
        // The shell goes first, so closing its pipe sends no second signal.
        watchdog->terminate();
        watchdog->closeStdin();
        watchdog.reset();  // reaps it
    }
    if (process)
        process->terminate(terminateGrace);
    // The server has ended, so the exit watch has returned or is about to. It is
    // joined here, except from its own thread (an onExit that stops, or the last
    // owner let go there), which ends right after.
    std::thread watch;
    {
        std::lock_guard lock(m_lock);
        watch = std::move(m_exitWatch);
    }
    if (watch.joinable()) {
        if (watch.get_id() == std::this_thread::get_id())
            watch.detach();
        else
            watch.join();
    }
}
