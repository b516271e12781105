#include "OVPlatform/Core/SpawnedChild.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

QString systemMessage(int code)
{
    const char* text = strerrordesc_np(code);
    return text ? QString::fromUtf8(text) : QStringLiteral("error %1").arg(code);
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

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

// Descriptors made for one spawn: ours are kept, the child's are closed here once it
// has its copies, and everything is closed when the spawn fails.
struct Descriptors {
    int fds[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int& inputOurs = fds[0];
    int& inputChild = fds[1];
    int& outputOurs = fds[2];
    int& outputChild = fds[3];
    int& errorOurs = fds[4];
    int& errorChild = fds[5];
    int& terminal = fds[6];
    int& terminalChild = fds[7];

    ~Descriptors()
    {
        for (int& fd : fds)
            closeFd(fd);
    }
    int take(int& fd)
    {
        const int taken = fd;
        fd = -1;
        return taken;
    }
};

struct SpawnAttributes {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnAttributes()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnAttributes()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// A new pseudo-terminal: the master in `d.terminal`, the path of its other side
// returned for the child to open (so that it becomes its controlling terminal).
QByteArray openTerminal(Descriptors& d, SpawnOptions::WindowSize size)
{
    d.terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d.terminal < 0)
        return {};
    char name[128];
    if (::grantpt(d.terminal) != 0 || ::unlockpt(d.terminal) != 0 || ::ptsname_r(d.terminal, name, sizeof name) != 0)
        return {};
    // Opened here as well so that the settings below are in place before the child
    // runs, and the terminal does not hang up between our setup and its open.
    d.terminalChild = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d.terminalChild < 0)
        return {};
    termios tio;
    if (::tcgetattr(d.terminalChild, &tio) == 0) {
        // Line editing in the kernel counts UTF-8 characters, not bytes.
        tio.c_iflag |= IUTF8;
        ::tcsetattr(d.terminalChild, TCSANOW, &tio);
    }
    winsize ws = {size.rows, size.columns, 0, 0};
    ::ioctl(d.terminal, TIOCSWINSZ, &ws);
    return QByteArray(name);
}

}  // namespace

SpawnError::SpawnError(Stage stage_, int code_, const QString& program)
    : OVError(QStringLiteral("%1: %2").arg(program, systemMessage(code_))), stage(stage_), code(code_)
{
}

SpawnedChild::SpawnedChild(const SpawnOptions& options)
{
    const QString programName = QString::fromLocal8Bit(options.program);
    auto streamsFailed = [&](int code) { return SpawnError(SpawnError::Stage::streams, code, programName); };

    Descriptors d;
    SpawnAttributes spawn;
    posix_spawn_file_actions_t* actions = &spawn.actions;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

    if (options.terminal) {
        const QByteArray terminalName = openTerminal(d, *options.terminal);
        if (terminalName.isEmpty())
            throw streamsFailed(errno);
        // In a session of its own the first terminal the child opens becomes its
        // controlling terminal, so job control and hang-ups reach its whole group.
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(actions, STDIN_FILENO, terminalName.constData(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(actions, STDIN_FILENO, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions, STDIN_FILENO, STDERR_FILENO);
    } else {
        switch (options.input) {
        case SpawnOptions::Stream::pipe: {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0)
                throw streamsFailed(errno);
            d.inputChild = p[0];
            d.inputOurs = p[1];
            break;
        }
        case SpawnOptions::Stream::socket: {
            int s[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0)
                throw streamsFailed(errno);
            d.inputOurs = s[0];
            d.inputChild = s[1];
            m_inputIsSocket = true;
            break;
        }
        default:
            break;
        }
        if (d.inputChild >= 0)
            posix_spawn_file_actions_adddup2(actions, d.inputChild, STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        auto wireOutput = [&](SpawnOptions::Stream mode, int given, int target, int& ours, int& child) {
            if (mode == SpawnOptions::Stream::descriptor) {
                // Our own close-on-exec copy above the standard three: the caller's
                // number may be 0, 1 or 2 and be replaced by an earlier step in the
                // child before it is copied, and the caller may close its own at once.
                child = ::fcntl(given, F_DUPFD_CLOEXEC, 3);
                if (child < 0)
                    throw streamsFailed(errno);
                posix_spawn_file_actions_adddup2(actions, child, target);
            } else if (mode == SpawnOptions::Stream::pipe) {
                int p[2];
                if (::pipe2(p, O_CLOEXEC) != 0)
                    throw streamsFailed(errno);
                ours = p[0];
                child = p[1];
                posix_spawn_file_actions_adddup2(actions, child, target);
            } else if (mode == SpawnOptions::Stream::merged && target == STDERR_FILENO) {
                posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
            } else {
                posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
            }
        };
        wireOutput(options.output, options.outputDescriptor, STDOUT_FILENO, d.outputOurs, d.outputChild);
        wireOutput(options.error, options.errorDescriptor, STDERR_FILENO, d.errorOurs, d.errorChild);
    }
    if (options.workingDirectory)
        posix_spawn_file_actions_addchdir_np(actions, options.workingDirectory->constData());
    // Descriptors opened elsewhere without close-on-exec (by a library, or another
    // thread between its open and its fcntl) must not leak into the child either.
    posix_spawn_file_actions_addclosefrom_np(actions, 3);

    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);
    posix_spawnattr_setflags(&spawn.attributes, flags);

    std::vector<char*> argv;
    for (const QByteArray& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    if (argv.empty())
        argv.push_back(const_cast<char*>(options.program.constData()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment) {
        for (const QByteArray& entry : *options.environment)
            envp.push_back(const_cast<char*>(entry.constData()));
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, options.program.constData(), actions, &spawn.attributes, argv.data(),
                                 options.environment ? envp.data() : environ);
    if (rc != 0) {
        // The spawn reports one error number for every step in the child; a folder we
        // cannot enter is told apart here so the message can name it.
        SpawnError::Stage stage = SpawnError::Stage::program;
        if (options.workingDirectory) {
            struct stat st;
            if (::stat(options.workingDirectory->constData(), &st) != 0 || !S_ISDIR(st.st_mode)
                || ::access(options.workingDirectory->constData(), X_OK) != 0)
                stage = SpawnError::Stage::workingDirectory;
        }
        throw SpawnError(stage, rc,
                         stage == SpawnError::Stage::workingDirectory
                             ? QString::fromLocal8Bit(*options.workingDirectory)
                             : programName);
    }

    m_pid = pid;
    // Unreaped, the pid is still ours, so the pidfd names exactly this child.
    m_pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    m_inputFd = d.take(d.inputOurs);
    m_outputFd = d.take(d.outputOurs);
    m_errorFd = d.take(d.errorOurs);
    m_terminalFd = d.take(d.terminal);
    // The child's ends close with `d`.
}

SpawnedChild::~SpawnedChild()
{
    if (!tryReap()) {
        signal(SIGKILL);
        waitExit();
    }
    closeFd(m_inputFd);
    closeFd(m_outputFd);
    closeFd(m_errorFd);
    closeFd(m_terminalFd);
    closeFd(m_pidFd);
}

void SpawnedChild::closeInput()
{
    closeFd(m_inputFd);
}

int SpawnedChild::releaseTerminal()
{
    const int fd = m_terminalFd;
    m_terminalFd = -1;
    return fd;
}

ssize_t SpawnedChild::writeInput(const iovec* parts, int count)
{
    if (m_inputFd < 0) {
        errno = EBADF;
        return -1;
    }
    if (!m_inputIsSocket)
        return ::writev(m_inputFd, parts, count);
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = size_t(count);
    return ::sendmsg(m_inputFd, &message, MSG_NOSIGNAL);
}

bool SpawnedChild::signal(int signal)
{
    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return false;
    if (m_pidFd >= 0)
        return ::syscall(SYS_pidfd_send_signal, m_pidFd, signal, nullptr, 0) == 0;
    // Unreaped, the pid cannot have been reused.
    return ::kill(m_pid, signal) == 0;
}

bool SpawnedChild::signalGroup(int signal)
{
    std::lock_guard lock(m_mutex);
    // The child leads its own group only when it was given a terminal; a group is
    // never signalled after its leader was reaped.
    if (m_reaped)
        return false;
    return ::kill(-m_pid, signal) == 0;
}

bool SpawnedChild::tryReap()
{
    std::lock_guard lock(m_mutex);
    if (m_reaped)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == m_pid) {
        m_reaped = true;
        m_exit = decode(status);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (a waitpid(-1) elsewhere); nothing more can be learned.
        m_reaped = true;
        m_exit = ChildExit{true, 0, SIGKILL};
        return true;
    }
    return false;
}

bool SpawnedChild::waitExit(std::optional<std::chrono::milliseconds> timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        if (tryReap())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const int left = timeout ? int(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()) : -1;
        if (m_pidFd >= 0) {
            pollfd p{m_pidFd, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 10 : std::min(left, 10)));
        }
    }
}

ChildExit SpawnedChild::terminate(std::chrono::milliseconds grace)
{
    if (signal(SIGTERM) && !waitExit(grace))
        signal(SIGKILL);
    waitExit();
    return *exit();
}

std::optional<ChildExit> SpawnedChild::exit() const
{
    std::lock_guard lock(m_mutex);
    if (!m_reaped)
        return std::nullopt;
    return m_exit;
}
