// XConnection's life: connecting with the set-up handshake, the reader and writer
// threads, closing, and resource ids.

#include "OVX11/Wire/XConnection.h"

#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString systemMessage(int error)
{
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

// Loops over short reads and retries EINTR; end of stream (recv returning 0) or any other error
// gives false, leaving whatever was read so far in `into`.
bool readExactly(int fd, char* into, qsizetype count)
{
    qsizetype done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd, into + done, size_t(count - done), 0);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

XConnection::XConnection(const QString& socketPath, QByteArrayView cookie)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw XConnectionError::connectFailed(systemMessage(errno));

    const QByteArray path = socketPath.toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path holds 108 bytes and address is zero-filled, so a path of at most 103 bytes always
    // keeps a terminating NUL.
    if (path.size() > 103) {
        ::close(fd);
        throw XConnectionError::connectFailed(QStringLiteral("socket path is too long"));
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        const int error = errno;
        ::close(fd);
        throw XConnectionError::connectFailed(systemMessage(error));
    }

    // The object is not yet constructed, so its destructor will not run; the socket must be closed
    // here before rethrowing.
    try {
        m_setup = handshake(fd, cookie);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The reader thread waits here rather than in poll() so that a caller
    // reading for itself can switch the reader's interest off (watchSocket); the
    // event descriptor wakes it to take up its time-out when that happens.
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u32 = kSocketTag;
    epoll_event wakeInterest{};
    wakeInterest.events = EPOLLIN;
    wakeInterest.data.u32 = kWakeTag;
    // Any failure creating or registering the epoll set or eventfd releases whatever was opened;
    // errno is saved first because close may change it.
    if (epoll < 0 || wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &interest) < 0
        || ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &wakeInterest) < 0) {
        const int error = errno;
        if (epoll >= 0)
            ::close(epoll);
        if (wake >= 0)
            ::close(wake);
        ::close(fd);
        throw XConnectionError::connectFailed(systemMessage(error));
    }
    // Stored only after every step succeeded, so the members never name a descriptor closed on a
    // failure path.
    m_epoll = epoll;
    m_wakeFd = wake;
    m_fd = fd;

    const uint32_t mask = m_setup.resourceIDMask;
    // mask & (~mask + 1) keeps the lowest set bit, the step between ids. With mask 0x001FFFFF the
    // step is 1 and ids run from base|1 to base|0x1FFFFF; with 0x001FFFF0 the step is 0x10.
    m_idIncrement = mask ? (mask & (~mask + 1)) : 1;
    m_idNext = m_idIncrement;
    m_idLast = mask;  // an empty range when the mask is 0

    // The threads start last, once every member they use is set.
    m_reader = std::thread([this] {
        pthread_setname_np(pthread_self(), "orv-x11-reader");
        readLoop();
    });
    m_writer = std::thread([this] {
        pthread_setname_np(pthread_self(), "orv-x11-writer");
        writeLoop();
    });
}

XConnection::~XConnection()
{
    // close() shuts the socket down so the reader meets end of stream; m_stopping is then set
    // under m_lock and m_writerWake notified so the writer sees it, and both threads are joined.
    close();
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_writerWake.notify_all();
    m_writer.join();
    m_reader.join();
    // Closed only once both threads are gone, so no thread can touch a reused
    // descriptor number.
    ::close(m_epoll);
    ::close(m_wakeFd);
    ::close(m_fd);
}

XSetup XConnection::handshake(int fd, QByteArrayView cookie)
{
    static constexpr char kScheme[] = "MIT-MAGIC-COOKIE-1";
    // Set-up request: 'l' selects little-endian order, then protocol 11.0, the authorization name
    // length 18 and cookie length, then name and cookie each padded to a multiple of 4 (18 + 2; a
    // 16-byte cookie needs no padding).
    ByteWriter w;
    w.u8('l');
    w.u8(0);
    w.u16(11);
    w.u16(0);
    w.u16(18);
    w.u16(uint16_t(cookie.size()));
    w.zeros(2);
    w.append(QByteArrayView(kScheme, 18));
    w.zeros(2);
    w.append(cookie);
    w.zeros((4 - cookie.size() % 4) % 4);

    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE; a partial send is not
    // resumed but fails the connection.
    const ssize_t sent = ::send(fd, w.bytes.constData(), size_t(w.bytes.size()), MSG_NOSIGNAL);
    if (sent < 0)
        throw XConnectionError::connectFailed(systemMessage(errno));
    if (sent != w.bytes.size())
        throw XConnectionError::connectFailed(QStringLiteral("short write"));

    QByteArray head(8, Qt::Uninitialized);
    if (!readExactly(fd, head.data(), 8))
        throw XConnectionError::connectFailed(QStringLiteral("no setup reply"));
    // Bytes 6–7 of the 8-byte header give the remaining length in 4-byte units: 300 there means
    // 1200 more bytes.
    QByteArray data(4 * qsizetype(XBytes::u16(head, 6)), Qt::Uninitialized);
    if (!readExactly(fd, data.data(), data.size()))
        throw XConnectionError::connectFailed(QStringLiteral("no setup reply"));

    // Byte 0 is 1 only on success; otherwise byte 1 is the length of a reason string at the start
    // of data.
    if (XBytes::u8(head, 0) != 1) {
        QString reason = QString::fromUtf8(XBytes::slice(data, 0, XBytes::u8(head, 1)));
        if (reason.isEmpty())
            reason = QStringLiteral("authentication failed");
        throw XConnectionError::setupRefused(reason);
    }

    XSetup setup;
    setup.resourceIDBase = XBytes::u32(data, 4);
    setup.resourceIDMask = XBytes::u32(data, 8);
    const qsizetype vendorLength = XBytes::u16(data, 16);
    const qsizetype formats = XBytes::u8(data, 21);
    setup.minKeycode = XBytes::u8(data, 26);
    setup.maxKeycode = XBytes::u8(data, 27);
    // Offsets are within data, after the header: a 32-byte fixed part, the vendor string padded to
    // 4, then 8 bytes per pixmap format, then the first screen, the only one read. Vendor length
    // 20 with 7 formats puts it at 32 + 20 + 56 = 108.
    const qsizetype screen = 32 + (vendorLength + 3) / 4 * 4 + 8 * formats;
    setup.root = XBytes::u32(data, screen);
    setup.width = XBytes::u16(data, screen + 20);
    setup.height = XBytes::u16(data, screen + 22);
    setup.rootVisual = XBytes::u32(data, screen + 32);
    setup.rootDepth = XBytes::u8(data, screen + 38);
    const int depths = XBytes::u8(data, screen + 39);
    // Each depth entry is 8 bytes, then 24 bytes per visual with the visual id first; ids of
    // depth-32 visuals are collected, and the bounds checks stop reading where data ends.
    qsizetype at = screen + 40;
    for (int d = 0; d < depths && at < data.size(); ++d) {
        const uint8_t depth = XBytes::u8(data, at);
        const qsizetype visuals = XBytes::u16(data, at + 2);
        at += 8;
        for (qsizetype v = 0; v < visuals; ++v, at += 24) {
            if (depth == 32 && at + 4 <= data.size())
                setup.argbVisuals.insert(XBytes::u32(data, at));
        }
    }
    return setup;
}

void XConnection::close()
{
    {
        std::lock_guard lock(m_lock);
        // Only the first call acts. Clearing the outbox drops unwritten requests; shutdown rather
        // than close keeps the descriptor number owned until the destructor.
        if (m_closed)
            return;
        m_closed = true;
        m_outbox.clear();
        m_outboxBytes = 0;
        // The reader meets the end of the stream and fails every waiter.
        ::shutdown(m_fd, SHUT_RDWR);
    }
    // Runs after m_lock is released, so the reader can be brought back to the socket without the
    // lock held.
    bringReaderBack();
}

bool XConnection::isClosed() const
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

uint16_t XConnection::sequence() const
{
    std::lock_guard lock(m_lock);
    return m_sequence;
}

void XConnection::setAsyncErrorHandler(std::function<void(const XProtocolError&)> handler)
{
    std::lock_guard lock(m_lock);
    m_onAsyncError = std::move(handler);
}

// ---------------------------------------------------------------- resource ids

uint32_t XConnection::allocateID()
{
    // m_idLock serialises allocation, including the XC-MISC round trip, so two callers never get
    // the same id.
    std::lock_guard ids(m_idLock);
    if (isClosed())
        throw XConnectionError::closed();
    if (m_idNext <= m_idLast) {
        const uint64_t value = m_idNext;
        m_idNext += m_idIncrement;
        // Set-up range values are offsets OR-ed into resourceIDBase; values from a server range
        // are already complete ids.
        return m_idFromServerRange ? uint32_t(value) : (m_setup.resourceIDBase | uint32_t(value));
    }
    return allocateFromNewRange();
}

uint32_t XConnection::allocateFromNewRange()
{
    // Handing out an id twice would make the server refuse the new resource
    // (BadIDChoice, unseen by anyone), so ask it for ids it knows to be free.
    try {
        // XC-MISC is looked up once; opcode 0 records its absence, so later exhaustion goes
        // straight to closing.
        if (!m_xcMiscQueried) {
            XReply query = reply(XCore::queryExtension("XC-MISC"));
            const auto info = XCore::parseQueryExtension(query.wait());
            m_xcMiscOpcode = info ? info->majorOpcode : 0;
            m_xcMiscQueried = true;
        }
        if (m_xcMiscOpcode) {
            // Minor opcode 1; the reply holds the range start at byte 8 and the count at byte 12.
            XReply range = reply(XRequest(m_xcMiscOpcode, 1).finish());  // GetXIDRange
            const QByteArray answer = range.wait();
            const uint32_t start = XBytes::u32(answer, 8);
            const uint32_t count = XBytes::u32(answer, 12);
            // A server out of ids answers with start 0 (and count 1 or 0).
            if (start != 0 && count > 0) {
                m_idFromServerRange = true;
                m_idNext = uint64_t(start) + m_idIncrement;
                m_idLast = uint64_t(start) + uint64_t(count - 1) * m_idIncrement;
                return start;
            }
        }
    } catch (const XProtocolError&) {
        // treated as no range below
    }
    // An already closed connection reports closed(); otherwise it is closed first, so every waiter
    // and later request fails, and the exhaustion is thrown.
    if (isClosed())
        throw XConnectionError::closed();
    close();
    throw XConnectionError::outOfResourceIDs();
}
