// The connection against scripted servers, for what a real Xvfb will not do:
// odd refusals, broken set-ups, sequence wrap-around, colliding reply numbers,
// oversized replies, missing optional extensions and exhausted resource ids.

#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XExtensions.h"
#include "tests/OVX11/XTestServers.h"
#include "OVX11/Wire/XWire.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

// A 16-byte cookie in which every byte is 0x5A; the set-up test finds it at offset 32 of the
// client's request.
const QByteArray kCookie(16, '\x5A');

using Answer = std::function<QByteArray(const QByteArray& request, uint16_t sequence)>;

// Completes the set-up, then answers each request through `answer` until the
// client goes away.
FakeXServer::Script serving(Answer answer, uint32_t idBase = 0x400000, uint32_t idMask = 0x1FFFFF)
{
    // The sequence counts every request read, wrapping from 65535 to 0 as a uint16. An empty
    // answer writes nothing, so reply-less requests still advance the count. The script ends when
    // readRequest returns empty or a write fails.
    return [answer, idBase, idMask](int fd) {
        if (!FakeXServer::readSetupRequest(fd) || !FakeXServer::writeAll(fd, FakeXServer::setupSuccess(idBase, idMask)))
            return;
        uint16_t sequence = 0;
        for (;;) {
            const QByteArray request = FakeXServer::readRequest(fd);
            if (request.isEmpty())
                return;
            ++sequence;
            const QByteArray out = answer(request, sequence);
            if (!out.isEmpty() && !FakeXServer::writeAll(fd, out))
                return;
        }
    };
}

// A constructor that completes counts as "connected"; the connection is destroyed at the end of
// the try block.
QString connectError(const QString& path)
{
    try {
        XConnection connection(path, kCookie);
    } catch (const XConnectionError& error) {
        return error.description();
    }
    return QStringLiteral("connected");
}

TEST(XConnectionSetup, SocketPathLengthLimit)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    // Pads with 'x' up to exactly 103 UTF-8 bytes, since the limit is on bytes; a 20-byte base
    // gets 83 of them.
    const QString path103 = base + QString(103 - base.toUtf8().size(), QLatin1Char('x'));
    ASSERT_EQ(path103.toUtf8().size(), 103);
    EXPECT_EQ(connectError(path103 + QLatin1Char('x')),
              QStringLiteral("Cannot connect to the X server: socket path is too long"));
    // 103 bytes are accepted: the failure is the system's, for a missing socket.
    EXPECT_EQ(connectError(path103), QStringLiteral("Cannot connect to the X server: No such file or directory"));
}

TEST(XConnectionSetup, ServerThatNeverAnswers)
{
    // The script reads the set-up and returns, which closes the socket without a reply, so the
    // client sees the stream end.
    FakeXServer server([](int fd) { FakeXServer::readSetupRequest(fd); });
    EXPECT_EQ(connectError(server.socketPath()), QStringLiteral("Cannot connect to the X server: no setup reply"));
}

TEST(XConnectionSetup, RefusalsCarryTheServerReason)
{
    struct Case {
        QByteArray reason;
        uint8_t status;
        QString expected;
    };
    // For both status 0 and status 2, an empty reason becomes "authentication failed"; the 0xFF
    // byte becomes U+FFFD.
    const Case cases[] = {
        {QByteArray(), 0, QStringLiteral("authentication failed")},
        {QByteArray("Protocol version mismatch"), 0, QStringLiteral("Protocol version mismatch")},
        // Invalid UTF-8 is replaced, not fatal.
        {QByteArray("bad \xFF key"), 0, QStringLiteral("bad \uFFFD key")},
        {QByteArray(), 2, QStringLiteral("authentication failed")},  // Authenticate
    };
    for (const Case& c : cases) {
        // c is captured by reference. This holds because the server is destroyed, and its thread
        // joined, before the loop moves to the next case.
        FakeXServer server([&c](int fd) {
            if (FakeXServer::readSetupRequest(fd))
                FakeXServer::writeAll(fd, FakeXServer::setupRefusal(c.reason, c.status));
        });
        try {
            XConnection connection(server.socketPath(), kCookie);
            ADD_FAILURE() << "accepted";
        } catch (const XConnectionError& error) {
            EXPECT_EQ(error.kind, XConnectionError::Kind::SetupRefused);
            EXPECT_EQ(error.text, c.expected);
            EXPECT_EQ(error.description(), QStringLiteral("The X server refused the connection: ") + c.expected);
        }
    }
}

TEST(XConnectionSetup, SendsTheCookieAndReadsTheSetupFacts)
{
    QByteArray seen;
    std::mutex seenLock;
    // The 48 bytes are read by hand because readSetupRequest discards them. Afterwards the script
    // drains the socket until the client closes, keeping the connection up while the test inspects
    // the set-up.
    FakeXServer server([&](int fd) {
        QByteArray request(48, '\0');
        qsizetype done = 0;
        while (done < 48) {
            const ssize_t n = ::recv(fd, request.data() + done, size_t(48 - done), 0);
            if (n <= 0)
                return;
            done += n;
        }
        {
            std::lock_guard lock(seenLock);
            // seen is set before the success reply is written, and the constructor returns only
            // after that reply, so the test thread finds it filled.
            seen = request;
        }
        FakeXServer::writeAll(fd, FakeXServer::setupSuccess(0x600000, 0x1FFFFF));
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {}
    });
    XConnection connection(server.socketPath(), kCookie);
    const XSetup& setup = connection.setup();
    // Every expected value is one that setupSuccess writes.
    EXPECT_EQ(setup.resourceIDBase, 0x600000u);
    EXPECT_EQ(setup.resourceIDMask, 0x1FFFFFu);
    EXPECT_EQ(setup.minKeycode, 8);
    EXPECT_EQ(setup.maxKeycode, 255);
    EXPECT_EQ(setup.root, 0x100u);
    EXPECT_EQ(setup.rootVisual, 0x21u);
    EXPECT_EQ(setup.rootDepth, 24);
    EXPECT_EQ(setup.width, 800);
    EXPECT_EQ(setup.height, 600);
    EXPECT_EQ(setup.argbVisuals, QSet<uint32_t>{0x22});
    std::lock_guard lock(seenLock);
    EXPECT_EQ(seen.left(12), QByteArray::fromHex("6c000b0000001200100000 00").replace(' ', ""));
    // The 18-byte name is padded with two NULs to 20, and the 16-byte cookie follows at offset 32.
    EXPECT_EQ(seen.mid(12, 20), QByteArray("MIT-MAGIC-COOKIE-1\0\0", 20));
    EXPECT_EQ(seen.mid(32), kCookie);
}

// Collects up to count packets but stops early when next() yields nothing, that is when the stream
// has finished; on a closed connection it returns an empty list.
QCoro::Task<QList<QByteArray>> collectEvents(std::shared_ptr<XEventStream> stream, int count)
{
    QList<QByteArray> events;
    while (events.size() < count) {
        auto next = stream->next();
        std::optional<QByteArray> packet = co_await next;
        if (!packet)
            break;
        events.append(*packet);
    }
    co_return events;
}

TEST(XConnectionStream, EventsArriveWholeAndUnchanged)
{
    // Each request is answered with a generic event (code 35) carrying 2 extra words, so 32 + 8 =
    // 40 bytes, then a 32-byte event with the high bit set on its code, then the reply.
    FakeXServer server(serving([](const QByteArray&, uint16_t sequence) {
        ByteWriter generic;
        generic.u8(35);
        generic.u8(131);
        generic.u16(sequence);
        generic.u32(2);  // two more words
        generic.zeros(24);
        generic.append("ABCDEFGH");
        ByteWriter synthetic;
        synthetic.u8(0x80 | 33);
        synthetic.zeros(31);
        return generic.bytes + synthetic.bytes + FakeXServer::reply(sequence);
    }));
    XConnection connection(server.socketPath(), kCookie);
    // The reply is never waited for; the events it brings must still reach the stream.
    connection.send(XCore::getInputFocus());
    // Consumed as the window manager does: awaited on the event loop.
    const QList<QByteArray> events = waitTask(collectEvents(connection.events(), 2));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].size(), 40);
    EXPECT_EQ(events[0].right(8), QByteArray("ABCDEFGH"));
    EXPECT_EQ(uint8_t(events[1].at(0)), 0x80 | 33);

    // The stream ends with the connection.
    connection.close();
    EXPECT_TRUE(waitTask(collectEvents(connection.events(), 5)).isEmpty());
}

// Answers GetInputFocus with a reply carrying the request's sequence number and
// its running index (counted without wrap) at byte 8.
Answer echoIndex(std::atomic<int>* requests)
{
    // index counts every request, no-ops included, and never wraps. Only GetInputFocus gets a
    // reply, with index split into halves at offsets 8 and 10 so that a u32 at 8 reads it back;
    // 65536 is written as 0 at 8 and 1 at 10.
    return [requests](const QByteArray& request, uint16_t sequence) {
        const int index = ++*requests;
        if (uint8_t(request[0]) != XCore::GetInputFocus)
            return QByteArray();
        QByteArray out = FakeXServer::reply(sequence);
        ByteWriter w;
        w.bytes = out;
        w.setU16(uint16_t(index), 8);
        w.setU16(uint16_t(index >> 16), 10);
        return w.bytes;
    };
}

QByteArray noOperation()
{
    // A reply-less request, used to move the sequence number along.
    return XRequest(127, 0).finish();
}

TEST(XConnectionSequence, WrapsAfter65535AndStillMatchesReplies)
{
    std::atomic<int> requests{0};
    FakeXServer server(serving(echoIndex(&requests)));
    XConnection connection(server.socketPath(), kCookie);
    // After 65535 sends the counter stands at 65535. The next request is number 65536, which is 0
    // on the wire, and the server's uint16 counter wraps the same way while echoIndex reports
    // 65536.
    for (int i = 0; i < 65535; ++i)
        connection.send(noOperation());
    EXPECT_EQ(connection.sequence(), 65535);
    XReply reply = connection.reply(XCore::getInputFocus());
    EXPECT_EQ(connection.sequence(), 0);
    const QByteArray answer = reply.wait();
    EXPECT_EQ(XBytes::u16(answer, 2), 0u);
    EXPECT_EQ(XBytes::u32(answer, 8), 65536u);
}

// older takes number 1; 65535 no-ops carry the count through 65536 (0 on the wire) to 65535, and
// newer takes 1 again.
TEST(XConnectionSequence, AReplyNumberReusedWhileDueFailsTheOlderWaiterOnly)
{
    // The server holds its answers back until it has seen both requests that
    // share number 1, then answers in order.
    std::atomic<int> requests{0};
    FakeXServer server([&](int fd) {
        if (!FakeXServer::readSetupRequest(fd)
            || !FakeXServer::writeAll(fd, FakeXServer::setupSuccess(0x400000, 0x1FFFFF)))
            return;
        QByteArray held;
        Answer answer = echoIndex(&requests);
        uint16_t sequence = 0;
        for (;;) {
            const QByteArray request = FakeXServer::readRequest(fd);
            if (request.isEmpty())
                return;
            held += answer(request, ++sequence);
            // requests reaches 65537 with newer's request, so both held replies are written
            // together, while both waiters are pending.
            if (requests == 65537 && !FakeXServer::writeAll(fd, std::exchange(held, {})))
                return;
        }
    });
    XConnection connection(server.socketPath(), kCookie);
    XReply older = connection.reply(XCore::getInputFocus());
    for (int i = 0; i < 65535; ++i)
        connection.send(noOperation());
    XReply newer = connection.reply(XCore::getInputFocus());
    // 1 here shows that newer reuses older's number.
    ASSERT_EQ(connection.sequence(), 1);

    try {
        older.wait();
        ADD_FAILURE() << "the older waiter was not failed";
    } catch (const XConnectionError& error) {
        EXPECT_EQ(error.kind, XConnectionError::Kind::ReplyLost);
    }
    // The newer waiter gets its own reply, not the older request's.
    EXPECT_EQ(XBytes::u32(newer.wait(), 8), 65537u);
}

TEST(XConnectionSequence, PipelinedRepliesEachGetTheirOwnAnswer)
{
    // Thousands in flight (more than the slots kept for reuse), waited for in
    // reverse: the first wait writes the whole queue, and every recycled slot
    // carries only its own answer.
    std::atomic<int> requests{0};
    FakeXServer server(serving(echoIndex(&requests)));
    auto connection = std::make_unique<XConnection>(server.socketPath(), kCookie);
    for (int round = 0; round < 2; ++round) {
        // The index that the server gives this round's first request.
        const int first = requests + 1;
        std::vector<XReply> pending;
        for (int i = 0; i < 3000; ++i) {
            pending.push_back(connection->reply(XCore::getInputFocus()));
            if (i % 7 == 0)
                connection->send(noOperation());
        }
        std::vector<uint32_t> seen;
        // Waits run newest first, so the very first wait has to send the whole queue.
        for (auto it = pending.rbegin(); it != pending.rend(); ++it)
            seen.push_back(XBytes::u32(it->wait(), 8));
        std::reverse(seen.begin(), seen.end());
        // A no-op follows replies 0, 7, 14 and so on, so reply i has (i + 6) / 7 no-ops before it;
        // for i = 8, no-ops follow replies 0 and 7, and the expected value is first + 8 + 2.
        for (size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i], uint32_t(first) + uint32_t(i + (i + 6) / 7)) << i;
    }

    // A request nobody waits for yet still goes out with the next batch.
    const int before = requests;
    // Nobody waits here, yet the server must see both requests (before + 2); the reply then
    // carries before + 1.
    XReply unwaited = connection->reply(XCore::getInputFocus());
    connection->send(noOperation());
    EXPECT_TRUE(waitUntil([&] { return requests == before + 2; }));
    EXPECT_EQ(XBytes::u32(unwaited.wait(), 8), uint32_t(before + 1));

    // Replies outlive their connection and fail as closed.
    XReply orphan = connection->reply(XCore::getInputFocus());
    // The copy shares the pending reply, and once the connection is destroyed both waits throw.
    XReply copy = orphan;
    connection.reset();
    EXPECT_THROW(orphan.wait(), XConnectionError);
    EXPECT_THROW(copy.wait(), XConnectionError);
}

TEST(XConnectionStream, EventsBehindAReplyReadByItsCallerStillArrive)
{
    // A caller blocked on its reply reads the socket itself and stops once it has
    // the reply; the events queued behind it (more than one read takes) must then
    // reach the stream without any further request pushing them along.
    constexpr int kEvents = 300;
    // Each reply is followed by 300 PropertyNotify events, each carrying its index at offset 4, so
    // the order can be checked.
    FakeXServer server(serving([](const QByteArray&, uint16_t sequence) {
        QByteArray out = FakeXServer::reply(sequence);
        for (int i = 0; i < kEvents; ++i) {
            ByteWriter event;
            event.u8(28);  // PropertyNotify
            event.u8(0);
            event.u16(sequence);
            event.u32(uint32_t(i));
            event.zeros(24);
            out += event.bytes;
        }
        return out;
    }));
    XConnection connection(server.socketPath(), kCookie);
    for (int round = 0; round < 3; ++round) {
        connection.reply(XCore::getInputFocus()).wait();
        for (int i = 0; i < kEvents; ++i) {
            // Each event gets up to 10 seconds, and the wait yields nothing if the stream ends
            // first.
            const std::optional<QByteArray> event = connection.events()->waitNext(10s);
            ASSERT_TRUE(event.has_value()) << "round " << round << ", event " << i;
            EXPECT_EQ(XBytes::u32(*event, 4), uint32_t(i));
        }
    }
}

// Wraps the awaitable XReply in a task, so waitTask drives it on the event loop rather than with a
// blocking wait.
QCoro::Task<QByteArray> awaitReply(XReply reply)
{
    co_return co_await reply;
}

TEST(XConnectionStream, AfterCallersReadForThemselvesTheReaderStillServesTheRest)
{
    // Blocking waits read the socket on the caller's thread and leave the reader
    // thread aside for a while. What no caller reads must still arrive: a reply
    // awaited on the event loop, an event nobody asked for, and the end of the
    // stream when the server goes away.
    std::atomic<int> requests{0};
    // Only GetInputFocus is answered. Request 52 (50 blocking, 1 awaited, then 1 more) gets its
    // reply plus one event, and then the server hangs up.
    FakeXServer server([&](int fd) {
        if (!FakeXServer::readSetupRequest(fd)
            || !FakeXServer::writeAll(fd, FakeXServer::setupSuccess(0x400000, 0x1FFFFF)))
            return;
        for (uint16_t sequence = 1;; ++sequence) {
            const QByteArray request = FakeXServer::readRequest(fd);
            if (request.isEmpty())
                return;
            const int index = ++requests;
            if (uint8_t(request[0]) != XCore::GetInputFocus)
                continue;
            if (index == 52) {  // the last one: an event unasked, then hang up
                ByteWriter event;
                event.u8(28);
                event.u8(0);
                event.u16(sequence);
                event.zeros(28);
                FakeXServer::writeAll(fd, FakeXServer::reply(sequence) + event.bytes);
                ::shutdown(fd, SHUT_RDWR);
                return;
            }
            if (!FakeXServer::writeAll(fd, FakeXServer::reply(sequence)))
                return;
        }
    });
    XConnection connection(server.socketPath(), kCookie);
    // Reply i carries sequence i + 1, since the server numbers from 1.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(XBytes::u16(connection.reply(XCore::getInputFocus()).wait(), 2), uint16_t(i + 1));
    // Straight after the blocking waits, with nobody blocked: the reader reads it.
    EXPECT_EQ(XBytes::u16(waitTask(awaitReply(connection.reply(XCore::getInputFocus()))), 2), 51u);
    // This is request 52, whose reply comes just before the event and the hang-up.
    connection.reply(XCore::getInputFocus()).wait();
    // The event behind the last reply, then the end of the stream.
    const QList<QByteArray> events = waitTask(collectEvents(connection.events(), 2));
    // Two events are asked for but one arrives, which shows that the end of the stream was
    // delivered.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(uint8_t(events[0].at(0)), 28);
    EXPECT_TRUE(connection.isClosed());
    EXPECT_THROW(connection.reply(XCore::getInputFocus()).wait(), XConnectionError);
}

TEST(XConnectionStream, AnAbsurdReplyLengthClosesInsteadOfAllocating)
{
    FakeXServer server(serving([](const QByteArray&, uint16_t sequence) {
        // 0x40000000 words at 4 bytes each is 4 GiB; the connection closes and its event stream
        // finishes.
        return FakeXServer::reply(sequence, 0x40000000);  // 4 GiB
    }));
    XConnection connection(server.socketPath(), kCookie);
    XReply reply = connection.reply(XCore::getInputFocus());
    EXPECT_THROW(reply.wait(), XConnectionError);
    EXPECT_TRUE(connection.isClosed());
    EXPECT_FALSE(connection.events()->waitNext(10s).has_value());
    EXPECT_TRUE(connection.events()->isFinished());
}

TEST(XConnectionClose, LaterRequestsAreDroppedAndFail)
{
    std::atomic<int> requests{0};
    FakeXServer server(serving(echoIndex(&requests)));
    XConnection connection(server.socketPath(), kCookie);
    connection.reply(XCore::getInputFocus()).wait();
    connection.close();
    // After close, sends are dropped and add no number, so the sequence stays at 1, the single
    // GetInputFocus before close.
    connection.send(noOperation());
    EXPECT_EQ(connection.sequence(), 1);
    try {
        connection.reply(XCore::getInputFocus()).wait();
        ADD_FAILURE() << "a reply after close";
    } catch (const XConnectionError& error) {
        EXPECT_EQ(error.kind, XConnectionError::Kind::Closed);
    }
    EXPECT_EQ(connection.sequence(), 1);
    EXPECT_THROW(connection.allocateID(), XConnectionError);
}

TEST(XConnectionClose, UnmatchedErrorsGoToTheHandler)
{
    // MapWindow is answered with error code 3, carrying its sequence, the window id taken from
    // offset 4 of the request and the major opcode at offset 10. No waiter matches it, so it goes
    // to the handler.
    FakeXServer server(serving([](const QByteArray& request, uint16_t sequence) {
        if (uint8_t(request[0]) == XCore::MapWindow) {
            ByteWriter error;
            error.u8(0);
            error.u8(3);  // BadWindow
            error.u16(sequence);
            error.u32(XBytes::u32(request, 4));
            error.u16(0);
            error.u8(XCore::MapWindow);
            error.zeros(21);
            return error.bytes;
        }
        return FakeXServer::reply(sequence);
    }));
    XConnection connection(server.socketPath(), kCookie);
    std::mutex lock;
    QStringList seen;
    connection.setAsyncErrorHandler([&](const XProtocolError& error) {
        std::lock_guard guard(lock);
        seen.append(error.description());
    });
    connection.mapWindow(0x1234);
    // The server answers in order, so this later reply comes after the error; the check relies on
    // the handler having run by the time this wait returns.
    connection.reply(XCore::getInputFocus()).wait();
    std::lock_guard guard(lock);
    EXPECT_EQ(seen, QStringList{QStringLiteral("X error 3 (request 8.0, resource 0x1234)")});
}

// --- extensions a server may lack

QByteArray extensionReply(uint16_t sequence, bool present, uint8_t major, uint8_t event)
{
    // Presence sits at offset 8, the major opcode at 9 and the first event code at 10.
    QByteArray out = FakeXServer::reply(sequence);
    out[8] = present ? 1 : 0;
    out[9] = char(major);
    out[10] = char(event);
    return out;
}

TEST(XExtensionsNegotiation, OptionalExtensionsMayBeAbsent)
{
    std::mutex lock;
    QList<QByteArray> asked;
    QList<int> majors;
    FakeXServer server(serving([&](const QByteArray& request, uint16_t sequence) {
        const uint8_t major = uint8_t(request[0]);
        std::lock_guard guard(lock);
        majors.append(major);
        if (major == XCore::QueryExtension) {
            // The name length is at offset 4, and the name starts at offset 8.
            const QByteArray name = request.mid(8, XBytes::u16(request, 4));
            asked.append(name);
            if (name == "Composite")
                return extensionReply(sequence, true, 142, 0);
            if (name == "DAMAGE")
                return extensionReply(sequence, true, 143, 91);
            if (name == "XFIXES")
                return extensionReply(sequence, true, 138, 87);
            if (name == "XTEST")
                return extensionReply(sequence, true, 132, 0);
            return extensionReply(sequence, false, 0, 0);
        }
        return FakeXServer::reply(sequence);
    }));
    XConnection connection(server.socketPath(), kCookie);
    const XExtensions ext = waitTask(XExtensions::negotiate(connection));
    EXPECT_EQ(ext, (XExtensions{142, 143, 138, 132, 0, 0, XEventBases{91, 87, 0}}));

    // With XKEYBOARD reported absent, xkbLockGroup sends nothing and the sequence does not move.
    const uint16_t before = connection.sequence();
    connection.xkbLockGroup(ext, 1);
    EXPECT_EQ(connection.sequence(), before);

    std::lock_guard guard(lock);
    // Eight QueryExtension requests come first; after them, the only requests sent are the version
    // requests for majors 142, 143 and 138.
    EXPECT_EQ(asked, (QList<QByteArray>{"Composite", "DAMAGE", "XFIXES", "XTEST", "SHAPE", "XKEYBOARD", "BIG-REQUESTS",
                                        "MIT-SHM"}));
    // Then the three version announcements, and neither BigReqEnable nor XKB's nor MIT-SHM's.
    EXPECT_EQ(majors.mid(8), (QList<int>{142, 143, 138}));
}

TEST(XExtensionsNegotiation, StopsAtTheFirstMissingRequiredExtension)
{
    std::mutex lock;
    QList<QByteArray> asked;
    FakeXServer server(serving([&](const QByteArray& request, uint16_t sequence) {
        const QByteArray name = request.mid(8, XBytes::u16(request, 4));
        std::lock_guard guard(lock);
        asked.append(name);
        // Every extension is present except DAMAGE, so negotiation stops after asking for it and
        // never asks for the rest.
        return extensionReply(sequence, name != "DAMAGE", 140, 90);
    }));
    XConnection connection(server.socketPath(), kCookie);
    try {
        waitTask(XExtensions::negotiate(connection));
        ADD_FAILURE() << "negotiated without DAMAGE";
    } catch (const XExtensions::MissingExtension& error) {
        EXPECT_EQ(error.description(), QStringLiteral("The X server lacks the DAMAGE extension"));
    }
    std::lock_guard guard(lock);
    EXPECT_EQ(asked, (QList<QByteArray>{"Composite", "DAMAGE"}));
}

// --- resource ids

TEST(XConnectionResourceIDs, TakeFreshRangesFromTheServerThenFail)
{
    std::atomic<int> ranges{0};
    // With base 0x400000 and mask 0x3, the connection hands out 0x400001 through 0x400003. The
    // first range request gets start 0x500000 and count 2; later ones get count 0, which raises
    // OutOfResourceIDs and closes the connection.
    FakeXServer server(serving(
        [&](const QByteArray& request, uint16_t sequence) {
            const uint8_t major = uint8_t(request[0]);
            if (major == XCore::QueryExtension)
                return extensionReply(sequence, true, 200, 0);
            if (major == 200 && uint8_t(request[1]) == 1) {  // GetXIDRange
                QByteArray out = FakeXServer::reply(sequence);
                if (++ranges == 1) {
                    // Byte 10 of the little-endian u32 at offset 8 makes the start 0x500000.
                    out[8 + 2] = 0x50;  // start 0x500000
                    out[12] = 2;        // count 2
                }
                return out;  // later: start 0, count 0
            }
            return FakeXServer::reply(sequence);
        },
        0x400000, 0x3));
    XConnection connection(server.socketPath(), kCookie);
    QList<uint32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.append(connection.allocateID());
    // Base | 0 is never handed out; the first id is 0x400001.
    EXPECT_EQ(ids, (QList<uint32_t>{0x400001, 0x400002, 0x400003, 0x500000, 0x500001}));
    try {
        connection.allocateID();
        ADD_FAILURE() << "an id past every range";
    } catch (const XConnectionError& error) {
        EXPECT_EQ(error.kind, XConnectionError::Kind::OutOfResourceIDs);
    }
    EXPECT_TRUE(connection.isClosed());
}

TEST(XConnectionResourceIDs, WithoutXCMiscTheConnectionFailsInsteadOfWrapping)
{
    // Mask 0x1 yields a single id, 0x400001. With the extension missing, the second allocation
    // throws instead of starting over.
    FakeXServer server(serving(
        [](const QByteArray& request, uint16_t sequence) {
            if (uint8_t(request[0]) == XCore::QueryExtension)
                return extensionReply(sequence, false, 0, 0);
            return FakeXServer::reply(sequence);
        },
        0x400000, 0x1));
    XConnection connection(server.socketPath(), kCookie);
    EXPECT_EQ(connection.allocateID(), 0x400001u);
    EXPECT_THROW(connection.allocateID(), XConnectionError);
    EXPECT_TRUE(connection.isClosed());
}

}  // namespace
