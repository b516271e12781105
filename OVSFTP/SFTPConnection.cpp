#include "OVSFTP/SFTPConnection.h"

#include "OVSFTP/SFTPFraming.h"
#include "OVSFTP/SFTPText.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr size_t kReadSize = 256 * 1024;
constexpr int kStderrTailLength = 2000;
// How long a child that was asked to stop (or whose output ended) may take before
// it is stopped harder; ssh normally exits at once.
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr auto kKillGrace = std::chrono::seconds(3);

void closeFD(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnResources()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnResources()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

// ---- SFTPLaunchError ----------------------------------------------------------

SFTPLaunchError::SFTPLaunchError(int error_, const QString& executable)
    : OVError(sftpSystemMessage(error_) + QStringLiteral(": ") + executable), error(error_)
{
}

// ---- SFTPPendingReply ---------------------------------------------------------

void SFTPPendingReply::resolve(SFTPResponse response)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_response = std::move(response);
        m_done = true;
    }
    m_ready.notify_all();
}

void SFTPPendingReply::reject(const SFTPError& error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_error = error;
        m_done = true;
    }
    m_ready.notify_all();
}

SFTPResponse SFTPPendingReply::wait()
{
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_done; });
    if (m_error)
        throw *m_error;
    return std::move(*m_response);
}

bool SFTPPendingReply::waitUntilDone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_ready.wait_for(lock, timeout, [this] { return m_done; });
}

// ---- opening ------------------------------------------------------------------

std::shared_ptr<SFTPConnection> SFTPConnection::open(const QString& executable, const QStringList& arguments,
                                                     const Environment& environment)
{
    std::shared_ptr<SFTPConnection> connection(new SFTPConnection);
    SFTPConnection& c = *connection;

    // The child's standard input is a socket so that our writes can use
    // MSG_NOSIGNAL: a child that has gone makes a write fail, never raise SIGPIPE.
    // Every descriptor is close-on-exec, so no other child this process starts
    // keeps a copy of the output pipe open and end of file arrives when ours exits.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fds : {input, output, error}) {
            closeFD(fds[0]);
            closeFD(fds[1]);
        }
    };
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 || pipe2(output, O_CLOEXEC) != 0
        || pipe2(error, O_CLOEXEC) != 0) {
        const int e = errno;
        closeAll();
        throw SFTPLaunchError(e, executable);
    }
    // Larger buffers keep a window of 64 KiB requests moving without a context
    // switch per packet; the defaults still work when the kernel refuses.
    fcntl(output[0], F_SETPIPE_SZ, 1024 * 1024);
    const int socketBuffer = 1024 * 1024;
    setsockopt(input[0], SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer);

    SpawnResources spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, input[1], 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, error[1], 2);
    // This process ignores SIGPIPE; the child must get the default behaviour back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&spawn.attributes, &mask);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const QByteArray program = executable.toLocal8Bit();
    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(program);
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    std::vector<char*> envp;
    if (environment) {
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            environmentBytes.push_back(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
        for (QByteArray& entry : environmentBytes)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.constData(), &spawn.actions, &spawn.attributes, argv.data(),
                               environment ? envp.data() : environ);
    closeFD(input[1]);
    closeFD(output[1]);
    closeFD(error[1]);
    if (rc != 0) {
        closeAll();
        throw SFTPLaunchError(rc, executable);
    }

    c.m_pid = pid;
    c.m_pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    c.m_inputFD = input[0];
    c.m_outputFD = output[0];
    c.m_errorFD = error[0];
    c.m_wakeFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fcntl(c.m_outputFD, F_SETFL, fcntl(c.m_outputFD, F_GETFL) | O_NONBLOCK);
    fcntl(c.m_errorFD, F_SETFL, fcntl(c.m_errorFD, F_GETFL) | O_NONBLOCK);
    c.m_framer = std::make_unique<SFTPPacketFramer>();

    auto versionWaiter = std::make_shared<SFTPPendingReply>();
    {
        std::lock_guard lock(c.m_stateMutex);
        c.m_state.versionWaiter = versionWaiter;
    }

    // The reader keeps the connection alive until the child's output has ended and
    // the child has been reaped, whoever drops the client first.
    std::thread([connection] {
        pthread_setname_np(pthread_self(), "orv-sftp-reader");
        connection->readLoop();
    }).detach();

    try {
        SFTPWriter init;
        init.u32(3);
        c.sendPacket(SFTPPacketType::initialize, 0, init.data, {});
    } catch (const SFTPError& e) {
        // A child that could not take INIT has usually exited already; its exit or
        // its last words on standard error say more than a broken pipe does.
        if (!versionWaiter->waitUntilDone(std::chrono::seconds(5)))
            c.fail(e);
    }
    try {
        versionWaiter->wait();
    } catch (...) {
        connection->close();
        throw;
    }
    return connection;
}

SFTPConnection::~SFTPConnection()
{
    if (m_pid > 0 && !m_state.reaped) {
        signalChild(SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeFD(m_inputFD);
    closeFD(m_outputFD);
    closeFD(m_errorFD);
    closeFD(m_pidfd);
    closeFD(m_wakeFD);
}

// ---- requests -----------------------------------------------------------------

std::shared_ptr<SFTPPendingReply> SFTPConnection::send(SFTPPacketType type, QByteArrayView body,
                                                       QByteArrayView trailing)
{
    auto slot = std::make_shared<SFTPPendingReply>();
    uint32_t id = 0;
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.closedError) {
            slot->reject(*m_state.closedError);
            return slot;
        }
        id = m_state.nextID++;  // wraps from 0xFFFFFFFF to 0
        // Registered before the first byte is written, so the reply can never
        // arrive ahead of its waiter.
        m_state.pending.emplace(id, slot);
    }
    try {
        sendPacket(type, id, body, trailing);
    } catch (const SFTPError& e) {
        fail(e);
    } catch (const std::exception& e) {
        fail(SFTPError(SFTPStatus::connectionLost, QString::fromLocal8Bit(e.what())));
    }
    return slot;
}

SFTPResponse SFTPConnection::request(SFTPPacketType type, QByteArrayView body)
{
    return send(type, body)->wait();
}

void SFTPConnection::sendPacket(SFTPPacketType type, uint32_t id, QByteArrayView body, QByteArrayView trailing)
{
    const bool hasID = type != SFTPPacketType::initialize;
    const uint64_t length = 1 + (hasID ? 4 : 0) + uint64_t(body.size()) + uint64_t(trailing.size());
    if (length > 0xFFFFFFFFull)
        throw SFTPError(SFTPStatus::failure, QStringLiteral("packet too large"));
    SFTPWriter header;
    header.u32(uint32_t(length)).u8(uint8_t(type));
    if (hasID)
        header.u32(id);

    iovec parts[3] = {
        {const_cast<char*>(header.data.constData()), size_t(header.data.size())},
        {const_cast<char*>(body.data()), size_t(body.size())},
        {const_cast<char*>(trailing.data()), size_t(trailing.size())},
    };
    iovec* next = parts;
    int count = 3;

    std::lock_guard lock(m_writeLock);
    while (count > 0) {
        if (next->iov_len == 0) {
            ++next;
            --count;
            continue;
        }
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = size_t(count);
        const ssize_t written = sendmsg(m_inputFD, &message, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw SFTPError(SFTPStatus::connectionLost, QStringLiteral("write failed: ") + sftpSystemMessage(errno));
        }
        size_t advanced = size_t(written);
        while (count > 0 && advanced >= next->iov_len) {
            advanced -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + advanced;
            next->iov_len -= advanced;
        }
    }
}

// ---- failure and closing ------------------------------------------------------

void SFTPConnection::fail(const SFTPError& error)
{
    std::unordered_map<uint32_t, std::shared_ptr<SFTPPendingReply>> pending;
    std::shared_ptr<SFTPPendingReply> versionWaiter;
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_state.closedError)
            m_state.closedError = error;
        pending.swap(m_state.pending);
        versionWaiter = std::move(m_state.versionWaiter);
    }
    const SFTPError sticky = *closedError();
    for (auto& [id, slot] : pending)
        slot->reject(sticky);
    if (versionWaiter)
        versionWaiter->reject(sticky);
}

void SFTPConnection::close()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_state.closeRequested = true;
    }
    // Recorded before the child is told to go: otherwise the reader may see the end
    // of its output first and report the close as a lost connection.
    fail(SFTPError(SFTPStatus::connectionLost, QStringLiteral("closed")));
    signalChild(SIGTERM);
    // The child also sees end of file on its input, which ends an sftp-server.
    shutdown(m_inputFD, SHUT_WR);
    if (m_wakeFD >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(m_wakeFD, &one, sizeof one);
    }
}

bool SFTPConnection::isClosed() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state.closedError.has_value();
}

std::optional<SFTPError> SFTPConnection::closedError() const
{
    std::lock_guard lock(m_stateMutex);
    return m_state.closedError;
}

void SFTPConnection::signalChild(int signal)
{
    std::lock_guard lock(m_stateMutex);
    if (m_pid <= 0 || m_state.reaped)
        return;
    // Through the pidfd there is no race with a reused process id.
    if (m_pidfd >= 0)
        ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0);
    else
        ::kill(m_pid, signal);
}

void SFTPConnection::reapChild()
{
    int status = 0;
    pid_t result;
    do {
        result = waitpid(m_pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    std::lock_guard lock(m_stateMutex);
    m_state.reaped = true;
}

// ---- the reader thread --------------------------------------------------------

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

// Reads whatever the child's output holds and dispatches every whole packet.
// Returns false once the output has ended (or the stream broke).
bool SFTPConnection::drainOutput()
{
    for (;;) {
        iovec parts[2];
        int count = 0;
        if (m_direct) {
            // The rest of the large reply goes straight into its own buffer; beside
            // it only the next packet's head is read, so that a large reply after it
            // can be taken over before any of its body lands in the shared buffer.
            DirectReply& direct = *m_direct;
            parts[count++] = {direct.payload.data() + direct.filled, size_t(direct.payload.size() - direct.filled)};
            parts[count++] = {m_framer->writableSpace(SFTPPacketFramer::kHeadSize), SFTPPacketFramer::kHeadSize};
        } else {
            parts[count++] = {m_framer->writableSpace(kReadSize), kReadSize};
        }
        const ssize_t n = ::readv(m_outputFD, parts, count);
        if (n > 0) {
            size_t rest = size_t(n);
            if (m_direct) {
                const size_t into = std::min(rest, parts[0].iov_len);
                m_direct->filled += qsizetype(into);
                rest -= into;
                if (m_direct->filled == m_direct->payload.size()) {
                    SFTPInboundReply reply;
                    reply.id = m_direct->id;
                    reply.response = SFTPResponse{m_direct->type, std::move(m_direct->payload)};
                    m_direct.reset();
                    deliver(std::move(reply));
                }
            }
            if (rest > 0)
                m_framer->commit(rest);
            for (;;) {
                std::optional<QByteArrayView> packet = m_framer->next();
                if (!packet)
                    break;
                dispatch(*packet);
            }
            if (!m_direct)
                takeOverLargePacket();
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        return false;
    }
}

// File data arrives in replies of up to 64 KiB. Framing them in the shared buffer
// and copying each body out costs a copy of every byte downloaded; instead, once a
// large reply's head is known, its body is read into the buffer its reader gets.
void SFTPConnection::takeOverLargePacket()
{
    constexpr uint32_t kLargePacket = 8 * 1024;
    const std::optional<SFTPPacketFramer::Head> head = m_framer->incompleteHead();
    if (!head || head->length < kLargePacket)
        return;
    const std::optional<SFTPPacketType> type = sftpPacketType(head->type);
    if (!type || *type == SFTPPacketType::version)
        return;  // left to the ordinary decoder
    DirectReply direct;
    direct.id = head->id;
    direct.type = *type;
    direct.payload = QByteArray(qsizetype(head->length - 5), Qt::Uninitialized);
    direct.filled = qsizetype(m_framer->takeBody(direct.payload.data()));
    m_direct = std::move(direct);
}

void SFTPConnection::dispatch(QByteArrayView packet)
{
    SFTPInbound inbound;
    try {
        inbound = sftpDecodeInbound(packet);
    } catch (const SFTPError& e) {
        // The framing still holds, so the reader goes on; only this packet was bad.
        fail(e);
        return;
    }
    if (auto* version = std::get_if<SFTPInboundVersion>(&inbound)) {
        std::shared_ptr<SFTPPendingReply> waiter;
        {
            std::lock_guard lock(m_stateMutex);
            waiter = std::move(m_state.versionWaiter);
        }
        if (!waiter)
            return;  // a second VERSION
        m_serverVersion = version->version;
        m_extensions = std::move(version->extensions);
        waiter->resolve(SFTPResponse{SFTPPacketType::version, {}});
        return;
    }
    if (auto* reply = std::get_if<SFTPInboundReply>(&inbound))
        deliver(std::move(*reply));
}

void SFTPConnection::deliver(SFTPInboundReply reply)
{
    std::shared_ptr<SFTPPendingReply> slot;
    {
        std::lock_guard lock(m_stateMutex);
        auto it = m_state.pending.find(reply.id);
        if (it != m_state.pending.end()) {
            slot = std::move(it->second);
            m_state.pending.erase(it);
        }
    }
    if (slot)
        slot->resolve(std::move(reply.response));
}

void SFTPConnection::readLoop()
{
    using Clock = std::chrono::steady_clock;
    bool outputOpen = true;
    bool errorOpen = true;
    bool exited = false;
    bool framingBroken = false;
    std::optional<Clock::time_point> terminateAt;
    std::optional<Clock::time_point> killAt;
    char errorBuffer[4096];

    auto readErrors = [&] {
        for (;;) {
            const ssize_t n = ::read(m_errorFD, errorBuffer, sizeof errorBuffer);
            if (n > 0) {
                appendStderr(errorBuffer, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                errorOpen = false;
            return;
        }
    };
    auto drain = [&] {
        try {
            if (outputOpen && !drainOutput())
                outputOpen = false;
        } catch (const SFTPError& e) {
            // A bad length word: nothing after it can be framed again.
            fail(e);
            outputOpen = false;
            framingBroken = true;
        }
    };
    auto closeRequested = [&] {
        std::lock_guard lock(m_stateMutex);
        return m_state.closeRequested;
    };

    while (outputOpen) {
        if (closeRequested() && !killAt)
            killAt = Clock::now() + kTerminateGrace + kKillGrace;
        if (exited && closeRequested())
            break;  // something else still holds the output open; nobody listens any more
        int timeout = -1;
        if (killAt && !exited)
            timeout = int(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(*killAt - Clock::now()).count()));

        pollfd fds[4] = {
            {m_outputFD, POLLIN, 0},
            {errorOpen ? m_errorFD : -1, POLLIN, 0},
            {exited ? -1 : m_pidfd, POLLIN, 0},
            {m_wakeFD, POLLIN, 0},
        };
        const int ready = poll(fds, 4, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            if (killAt && !exited && Clock::now() >= *killAt)
                signalChild(SIGKILL);
            continue;
        }
        if (fds[3].revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] ssize_t ignored = ::read(m_wakeFD, &value, sizeof value);
        }
        if (fds[1].revents)
            readErrors();
        if (fds[0].revents)
            drain();
        if (fds[2].revents && !exited) {
            // Replies already written before the exit are still delivered.
            drain();
            if (errorOpen)
                readErrors();
            reapChild();
            exited = true;
            fail(SFTPError(SFTPStatus::connectionLost, QStringLiteral("ssh exited")));
        }
    }

    if (!framingBroken) {
        // Give the child a moment to finish its last words on standard error: they
        // usually say why the connection ended.
        const auto until = Clock::now() + std::chrono::milliseconds(50);
        while (errorOpen) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd fd{m_errorFD, POLLIN, 0};
            if (poll(&fd, 1, int(left)) <= 0)
                break;
            readErrors();
        }
        QString tail;
        {
            std::lock_guard lock(m_stateMutex);
            tail = m_state.stderrTail.trimmed();
        }
        fail(SFTPError(SFTPStatus::connectionLost, tail.isEmpty() ? sftpText("Connection closed") : tail));
    }

    // Nothing will be read any more: make sure the child ends and is reaped, so no
    // process or zombie outlives the connection.
    if (!exited) {
        auto waitExit = [&](auto grace) {
            if (m_pidfd < 0)
                return false;
            pollfd fd{m_pidfd, POLLIN, 0};
            return poll(&fd, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(grace).count())) > 0;
        };
        if (framingBroken || !waitExit(kTerminateGrace)) {
            signalChild(SIGTERM);
            if (!waitExit(kKillGrace))
                signalChild(SIGKILL);
        }
        reapChild();
    }
}
