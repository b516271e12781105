#include "OVSFTP/SFTPConnection.h"

#include "OVL10n/L10n.h"
#include "OVSFTP/SFTPFraming.h"
#include "OVSFTP/SFTPText.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace {

void closeFD(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

// ---- SFTPLaunchError ----------------------------------------------------------

SFTPLaunchError::SFTPLaunchError(int error_, const QString& executable)
    : OVError(sftpSystemMessage(error_) + QStringLiteral(": ") + executable), error(error_)
{
}

SFTPNotAnsweringError::SFTPNotAnsweringError() : OVError(LLater(QStringLiteral("The server is not answering"))) {}

// ---- opening ------------------------------------------------------------------

std::shared_ptr<SFTPConnection> SFTPConnection::open(const QString& executable, const QStringList& arguments,
                                                     const Environment& environment,
                                                     std::chrono::milliseconds answerTimeout)
{
    std::shared_ptr<SFTPConnection> connection(new SFTPConnection);
    SFTPConnection& c = *connection;

    // The child's standard input is a socket so that our writes can use
    // MSG_NOSIGNAL: a child that has gone makes a write fail, never raise SIGPIPE.
    // Our ends are close-on-exec and a child gets none of our other descriptors, so
    // no other child keeps this one's output open: end of file arrives when it exits.
    SpawnOptions spawn;
    spawn.program = executable.toLocal8Bit();
    spawn.arguments.push_back(spawn.program);
    for (const QString& argument : arguments)
        spawn.arguments.push_back(argument.toLocal8Bit());
    if (environment) {
        spawn.environment.emplace();
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            spawn.environment->push_back(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
    }
    spawn.input = SpawnOptions::Stream::socket;
    spawn.output = SpawnOptions::Stream::pipe;
    spawn.error = SpawnOptions::Stream::pipe;
    try {
        c.m_child = std::make_unique<SpawnedChild>(spawn);
    } catch (const SpawnError& e) {
        throw SFTPLaunchError(e.code, executable);
    }
    c.m_inputFD = c.m_child->inputFd();
    c.m_outputFD = c.m_child->outputFd();
    c.m_errorFD = c.m_child->errorFd();
    // Room for a whole DATA reply at OpenSSH's read limit (256 KiB), so ssh writes
    // one without waiting for us and is not woken once per packet. A larger pipe
    // only lets ssh run further ahead: more of the kernel's memory held for one
    // connection, and data that has left the processors' caches by the time it is
    // moved into the file. The defaults still work when the kernel refuses.
    // Requests go out through a socket buffer large enough for a window of them.
    fcntl(c.m_outputFD, F_SETPIPE_SZ, 256 * 1024);
    const int socketBuffer = 1024 * 1024;
    setsockopt(c.m_inputFD, SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer);
    c.m_wakeFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    c.m_callerWakeFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fcntl(c.m_outputFD, F_SETFL, fcntl(c.m_outputFD, F_GETFL) | O_NONBLOCK);
    fcntl(c.m_errorFD, F_SETFL, fcntl(c.m_errorFD, F_GETFL) | O_NONBLOCK);
    c.m_framer = std::make_unique<SFTPPacketFramer>();

    auto versionWaiter = std::make_shared<SFTPPendingReply>();
    {
        std::lock_guard lock(c.m_stateMutex);
        c.m_state.versionWaiter = versionWaiter;
    }

    // The connection joins its reader when it goes (see the destructor).
    c.m_reader = std::thread([&c] {
        pthread_setname_np(pthread_self(), "orv-sftp-reader");
        c.readLoop();
    });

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
        versionWaiter->wait(SFTPWait{{}, answerTimeout});
    } catch (...) {
        connection->close();
        throw;
    }
    return connection;
}

SFTPConnection::~SFTPConnection()
{
    // The reader ends once the child has (told to go here, killed after a grace if
    // it ignores that) and reaped it.
    if (m_reader.joinable()) {
        close();
        m_reader.join();
    }
    // m_child kills and reaps a child still running and closes its descriptors.
    closeFD(m_wakeFD);
    closeFD(m_callerWakeFD);
}

// ---- requests -----------------------------------------------------------------

std::shared_ptr<SFTPPendingReply> SFTPConnection::send(SFTPPacketType type, QByteArrayView body,
                                                       QByteArrayView trailing, std::shared_ptr<SFTPReadTarget> target)
{
    if (SFTPGateScope::current() && trailing.isEmpty() && !target)
        return sendThroughGate(type, body);
    auto slot = std::make_shared<SFTPPendingReply>();
    slot->m_connection = weak_from_this();
    if (target) {
        slot->m_target = std::move(target);
        m_readTargetsInUse.store(true);
    }
    uint32_t id = 0;
    slot->m_defaultTimeout = answerTimeout();
    slot->m_liveness = m_liveness;
    const SFTPWait* scope = SFTPWaitScope::current();
    slot->m_sentAfterCancel = scope && scope->cancel.isCancelled();
    {
        std::lock_guard lock(m_stateMutex);
        if (m_state.closedError) {
            slot->reject(*m_state.closedError);
            return slot;
        }
        id = m_state.nextID++;  // wraps from 0xFFFFFFFF to 0
        slot->m_id = id;
        // A server that was asked nothing had no reason to speak: its silence
        // counts from this request on.
        if (m_state.pending.empty()) {
            m_liveness->heard();
            slot->m_sentAlone = std::chrono::steady_clock::now();
        }
        // Registered before the first byte is written, so the reply can never
        // arrive ahead of its waiter.
        m_state.pending.emplace(id, slot);
        slot->m_transfer = SFTPTransferScope::active();
        if (!slot->m_transfer)
            ++m_state.othersPending;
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
    return send(type, body)->wait(SFTPWait{});
}

SFTPResponse SFTPConnection::request(SFTPPacketType type, QByteArrayView body, const SFTPWait& wait)
{
    return send(type, body)->wait(wait);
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
        const ssize_t written = m_child->writeInput(next, count);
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
        if (m_state.othersPending > 0) {
            m_state.othersPending = 0;
            m_state.othersAnswered = std::chrono::steady_clock::now();
            m_othersAnswered.notify_all();
        }
        versionWaiter = std::move(m_state.versionWaiter);
    }
    const SFTPError sticky = *closedError();
    for (auto& [id, slot] : pending)
        slot->reject(sticky);
    if (versionWaiter)
        versionWaiter->reject(sticky);
    wakeReadingCaller();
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
    wakeReaderThread();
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
    if (m_child)
        m_child->signal(signal);
}
