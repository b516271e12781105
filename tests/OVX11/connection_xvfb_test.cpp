// The library against real Xvfb servers started by each test with their own
// authority file, cross-checked with real X clients (xprop, xwininfo, xlogo).

#include "tests/support/TestHarness.h"
#include "OVX11/Wire/XAtom.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XEvent.h"
#include "OVX11/Wire/XExtensions.h"
#include "tests/OVX11/XTestServers.h"
#include "OVX11/Wire/XWire.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

using namespace std::chrono_literals;

namespace {

// Each call opens a separate client connection to the server's socket, presenting the server's own
// authority cookie; tests that need a second client, such as one holding a server grab, call it
// twice.
std::unique_ptr<XConnection> connectTo(const XvfbServer& server)
{
    return std::make_unique<XConnection>(server.socketPath(), server.authority().bytes());
}

// Formats an id as lowercase hex with a 0x prefix, the form these tests search for in xwininfo
// output and pass to xprop -id; for example 0x1234567.
QString hexID(uint32_t id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

// Core requests the library has no encoder for, used only to observe the server.
struct PointerPosition {
    int x = 0, y = 0;
};
// Sends QueryPointer on the root window and blocks for the reply, then reads the root-relative x
// and y as signed 16-bit values at byte offsets 16 and 18.
PointerPosition queryPointer(XConnection& connection)
{
    XRequest request(38, 0);  // QueryPointer
    request.w.u32(connection.setup().root);
    const QByteArray reply = connection.reply(request.finish()).wait();
    return {XBytes::i16(reply, 16), XBytes::i16(reply, 18)};
}

// Grab and ungrab carry no body. The sync afterwards is a round trip, so when it returns the
// server has already acted on the grab and is holding back other connections' requests.
void grabServer(XConnection& connection, bool grab)
{
    connection.send(XRequest(grab ? 36 : 37, 0).finish());
    waitTask(connection.sync());
}

// Expects the server's default screen of 1024x768 at depth 24, checks the root id against what a
// real xwininfo prints, and then checks that a wrong cookie is turned away during set-up.
TEST(XvfbConnection, SetUpWithTheRightCookieOnly)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    const XSetup& setup = connection->setup();
    EXPECT_EQ(setup.width, 1024);
    EXPECT_EQ(setup.height, 768);
    EXPECT_EQ(setup.rootDepth, 24);
    EXPECT_EQ(setup.minKeycode, 8);
    EXPECT_EQ(setup.maxKeycode, 255);
    EXPECT_NE(setup.rootVisual, 0u);
    EXPECT_FALSE(setup.argbVisuals.isEmpty());
    EXPECT_NE(setup.resourceIDMask, 0u);

    QString failure;
    const QString rootInfo = QString::fromUtf8(
        server.runClient(QStringLiteral("xwininfo"), {QStringLiteral("-root")}, &failure));
    EXPECT_TRUE(
        rootInfo.contains(QStringLiteral("Window id: ") + hexID(setup.root) + QStringLiteral(" (the root window)")))
        << rootInfo.toStdString() << failure.toStdString();

    // Flipping the low bit of the first byte gives a cookie of the right length that differs from
    // the real one, so only its value can cause the refusal.
    QByteArray wrong = server.authority().bytes();
    wrong[0] = char(wrong[0] ^ 0x01);
    try {
        XConnection refused(server.socketPath(), wrong);
        ADD_FAILURE() << "a wrong cookie was accepted";
    } catch (const XConnectionError& error) {
        // The refusal carries the server's reason text, and description() puts a fixed prefix in
        // front of it.
        EXPECT_EQ(error.kind, XConnectionError::Kind::SetupRefused);
        EXPECT_FALSE(error.text.isEmpty());
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("The X server refused the connection: ")));
    }
}

TEST(XvfbConnection, InternsEveryAtomBothWays)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    const XAtomTable table = waitTask(XAtomTable::intern(*connection));
    ASSERT_EQ(table.ids.size(), kXAtomCount);
    ASSERT_EQ(table.names.size(), kXAtomCount);
    for (XAtom atom : allXAtoms()) {
        EXPECT_NE(table.id(atom), 0u) << xAtomName(atom).toStdString();
        EXPECT_EQ(table.atom(table.id(atom)), atom);
        EXPECT_EQ(xAtomFromName(xAtomName(atom)), atom);
    }
    // The core protocol's predefined atoms have fixed ids, so interning them must return those
    // numbers rather than new ones.
    EXPECT_EQ(table.id(XAtom::atom), 4u);
    EXPECT_EQ(table.id(XAtom::cardinal), 6u);
    EXPECT_EQ(table.id(XAtom::string), 31u);
    EXPECT_EQ(table.id(XAtom::window), 33u);
    EXPECT_EQ(table.id(XAtom::primary), 1u);
    EXPECT_EQ(table.id(XAtom::wmName), 39u);
    // An id the table never interned maps back to no atom, and an unknown name maps to no enum
    // value.
    EXPECT_FALSE(table.atom(0x7FFFFFF).has_value());
    EXPECT_FALSE(xAtomFromName(u"_NET_WM_NOT_OURS").has_value());

    // A real client reads the property back under the names we interned.
    const uint32_t root = connection->setup().root;
    // Stores UTF-8 text as an 8-bit property of type UTF8_STRING, which xprop then prints back
    // under the interned names.
    connection->changeProperty(root, table.id(XAtom::netWMName), table.id(XAtom::utf8String), 8,
                               QByteArray("h\xC3\xA9llo w\xC3\xB6rld"));
    // A 32-bit ATOM-typed property whose name contains a semicolon and an equals sign; only the
    // name and the ATOM label in xprop's output are checked, not the values.
    connection->changeProperty(root, table.id(XAtom::textPlainUTF8), table.id(XAtom::atom), 32,
                               XCore::clientMessage(0, 0, {}).left(4) + QByteArray::fromHex("21000000"));
    // Without this sync the writes might still be unprocessed when the separate xprop client reads
    // the root's properties.
    waitTask(connection->sync());
    QString failure;
    const QString out = QString::fromUtf8(server.runClient(
        QStringLiteral("xprop"),
        {QStringLiteral("-root"), QStringLiteral("_NET_WM_NAME"), QStringLiteral("text/plain;charset=utf-8")},
        &failure));
    EXPECT_TRUE(out.contains(QString::fromUtf8("_NET_WM_NAME(UTF8_STRING) = \"h\xC3\xA9llo w\xC3\xB6rld\"")))
        << out.toStdString() << failure.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("text/plain;charset=utf-8(ATOM) = ")));
}

TEST(XvfbConnection, PropertiesRoundTripAndReportWhatIsLeft)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    const XExtensions ext = waitTask(XExtensions::negotiate(*connection));
    Q_UNUSED(ext);
    const uint32_t root = connection->setup().root;
    // Going by the checks below, the helper is an input-only, override-redirect 1x1 window at
    // (-10,-10) with no children.
    const uint32_t window = connection->createHelperWindow(root, 0);
    const uint32_t name = waitTask(connection->internAtom(QStringLiteral("_ORV_TEST")));
    const uint32_t bulk = waitTask(connection->internAtom(QStringLiteral("_ORV_BULK")));

    // Reading with delete set on a property that does not exist yet gives no value rather than an
    // empty one.
    EXPECT_FALSE(waitTask(connection->property(window, name, true, 1024)).has_value());

    // 0xFFFFFFFF is included so that a sign or width slip would show up both in longs() and in
    // xprop's output as 4294967295.
    ByteWriter longs;
    for (uint32_t v : {1u, 2u, 0xFFFFFFFFu})
        longs.u32(v);
    connection->changeProperty(window, name, 6 /* CARDINAL */, 32, longs.bytes);
    auto read = waitTask(connection->property(window, name, false, 1024));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->type, 6u);
    EXPECT_EQ(read->longs(), (QList<uint32_t>{1, 2, 0xFFFFFFFF}));
    EXPECT_EQ(read->bytesAfter, 0u);

    QString failure;
    const QString out = QString::fromUtf8(server.runClient(
        QStringLiteral("xprop"), {QStringLiteral("-id"), hexID(window), QStringLiteral("_ORV_TEST")}, &failure));
    EXPECT_EQ(out.trimmed(), QStringLiteral("_ORV_TEST(CARDINAL) = 1, 2, 4294967295")) << failure.toStdString();

    // A read cut short says how much is left.
    connection->changeProperty(window, name, 31 /* STRING */, 8, QByteArray("0123456789"));
    // With a limit of 4, only the first 4 of the 10 bytes come back, and bytesAfter reports the
    // other 6 (10 - 4).
    read = waitTask(connection->property(window, name, false, 4));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->data, QByteArray("0123"));
    EXPECT_EQ(read->bytesAfter, 6u);
    EXPECT_TRUE(read->isTruncated());

    // Deleting on read removes it.
    read = waitTask(connection->property(window, name, true, 1024));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->data, QByteArray("0123456789"));
    EXPECT_FALSE(waitTask(connection->property(window, name, false, 1024)).has_value());

    // Larger than a normal request can carry: the BIG-REQUESTS form.
    QByteArray big(600000, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    connection->changeProperty(window, bulk, 31, 8, big);
    // The 1 MiB limit (1048576) is above 600000, so the whole value comes back in one reply.
    read = waitTask(connection->property(window, bulk, false, 1 << 20));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->data, big);

    // The helper window's facts, before and after mapping.
    connection->mapWindow(window);
    const XWindowAttributes attributes = waitTask(connection->windowAttributes(window));
    EXPECT_TRUE(attributes.isInputOnly);
    // The window can be viewable as soon as it is mapped because its parent, the root, is always
    // mapped.
    EXPECT_TRUE(attributes.isViewable);
    EXPECT_TRUE(attributes.overrideRedirect);
    const auto geometry = waitTask(connection->geometry(window));
    EXPECT_EQ(geometry.geometry, (XGeometry{-10, -10, 1, 1, 0}));
    EXPECT_TRUE(waitTask(connection->queryTree(window)).isEmpty());
    EXPECT_TRUE(waitTask(connection->queryTree(root)).contains(window));

    connection->deleteProperty(window, bulk);
    EXPECT_FALSE(waitTask(connection->property(window, bulk, false, 16)).has_value());
}

TEST(XvfbConnection, ErrorsReachTheirCaller)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    try {
        // No window with this id was ever created, so the server answers with BadWindow (code 3)
        // for GetWindowAttributes, whose major opcode is also 3. The description reports the code,
        // the major and minor opcode, and the resource.
        waitTask(connection->windowAttributes(0x1234567));
        ADD_FAILURE() << "no error for a missing window";
    } catch (const XProtocolError& error) {
        EXPECT_EQ(error.code, 3);  // BadWindow
        EXPECT_EQ(error.majorOpcode, XCore::GetWindowAttributes);
        EXPECT_EQ(error.description(), QStringLiteral("X error 3 (request 3.0, resource 0x1234567)"));
    }
    // The connection carries on.
    waitTask(connection->sync());
}

TEST(XvfbExtensions, NegotiateAndReadTheCursor)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    // Every extension listed here must get a nonzero major opcode, and DAMAGE, XFIXES and SHAPE
    // must also get event bases, which the event decoder needs.
    const XExtensions ext = waitTask(XExtensions::negotiate(*connection));
    EXPECT_NE(ext.composite, 0);
    EXPECT_NE(ext.damage, 0);
    EXPECT_NE(ext.xfixes, 0);
    EXPECT_NE(ext.xtest, 0);
    EXPECT_NE(ext.xkb, 0);
    EXPECT_NE(ext.shape, 0);
    EXPECT_NE(ext.events.damage, 0);
    EXPECT_NE(ext.events.xfixes, 0);
    EXPECT_NE(ext.events.shape, 0);

    // A named font cursor on the root is what XFIXES reports back.
    const uint32_t root = connection->setup().root;
    const uint32_t cursor = connection->createFontCursor(68);
    // The cursor is given a name through XFIXES and set on the root, so the XFIXES cursor image
    // reported after the sync should carry that name.
    connection->xfixesSetCursorName(ext, cursor, QStringLiteral("left_ptr"));
    connection->changeWindowCursor(root, cursor);
    connection->xkbLockGroup(ext, 0);
    waitTask(connection->sync());
    const XCursorImage image = waitTask(connection->xfixesCursorImage(ext));
    EXPECT_GT(image.width, 0);
    EXPECT_GT(image.height, 0);
    // Four bytes per pixel, so a 16x16 cursor would have 1024 bytes of pixels.
    EXPECT_EQ(image.pixels.size(), 4 * image.width * image.height);
    EXPECT_EQ(image.name, QStringLiteral("left_ptr"));
    EXPECT_LT(image.hotX, image.width);
}

TEST(XvfbExtensions, AServerWithoutXTestIsRefused)
{
    // Starting Xvfb with "-extension XTEST" disables that extension, so negotiation has to throw
    // MissingExtension instead of returning a table with a zero opcode.
    XvfbServer server({QStringLiteral("-extension"), QStringLiteral("XTEST")});
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    try {
        waitTask(XExtensions::negotiate(*connection));
        ADD_FAILURE() << "negotiated without XTEST";
    } catch (const XExtensions::MissingExtension& error) {
        EXPECT_EQ(error.description(), QStringLiteral("The X server lacks the XTEST extension"));
    }
}

TEST(XvfbExtensions, FakeInputMovesThePointer)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    const XExtensions ext = waitTask(XExtensions::negotiate(*connection));
    connection->xtestFakeInput(ext, 6, 0, 123, 45);
    waitTask(connection->sync());
    // QueryPointer confirms that the fake input, made visible by the sync, moved the pointer to
    // (123,45).
    PointerPosition p = queryPointer(*connection);
    EXPECT_EQ(p.x, 123);
    EXPECT_EQ(p.y, 45);

    connection->xtestFakeInput(ext, 6, 0, 40000, -5);
    waitTask(connection->sync());
    p = queryPointer(*connection);
    // Targets outside the screen are clamped to it: 40000 becomes 1023 (width 1024 minus 1) and -5
    // becomes 0.
    EXPECT_EQ(p.x, 1023);
    EXPECT_EQ(p.y, 0);
}

// Pulls raw event packets, decodes each with the extension event bases and discards those that are
// not of type T. It gives nothing when waitNext returns nothing, whether through timeout or a
// finished stream, or once the shared deadline has run out.
template <typename T>
std::optional<T> nextEventOf(XConnection& connection, const XEventBases& bases, QDeadlineTimer deadline)
{
    while (!deadline.hasExpired()) {
        const auto packet = connection.events()->waitNext(std::chrono::milliseconds(deadline.remainingTime()));
        if (!packet)
            return std::nullopt;
        const XEvent event = decodeXEvent(*packet, bases);
        if (const T* wanted = std::get_if<T>(&event))
            return *wanted;
    }
    return std::nullopt;
}

TEST(XvfbEvents, ARealClientMappingItsWindow)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    const XExtensions ext = waitTask(XExtensions::negotiate(*connection));
    const XAtomTable atoms = waitTask(XAtomTable::intern(*connection));
    const uint32_t root = connection->setup().root;
    // SubstructureNotify | SubstructureRedirect: we are the window manager.
    connection->changeWindowEventMask(root, 0x80000 | 0x100000);
    waitTask(connection->sync());

    std::unique_ptr<QProcess> xlogo(
        server.startClient(QStringLiteral("xlogo"), {QStringLiteral("-geometry"), QStringLiteral("120x90+30+40")}));
    // One deadline covers the create, map-request and map waits together, so the sequence as a
    // whole gets 30 seconds.
    const QDeadlineTimer deadline(30000);
    const auto created = nextEventOf<XEvents::CreateNotify>(*connection, ext.events, deadline);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->parent, root);
    EXPECT_EQ(created->geometry.width, 120);
    EXPECT_EQ(created->geometry.height, 90);
    const auto request = nextEventOf<XEvents::MapRequest>(*connection, ext.events, deadline);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->window, created->window);
    EXPECT_EQ(request->parent, root);

    // Granting the MapRequest is what makes the window viewable and produces the MapNotify awaited
    // next.
    connection->mapWindow(request->window);
    const auto mapped = nextEventOf<XEvents::MapNotify>(*connection, ext.events, deadline);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->window, request->window);
    EXPECT_FALSE(mapped->overrideRedirect);

    const auto name = waitTask(connection->property(request->window, atoms.id(XAtom::wmName), false, 1024));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->data, QByteArray("xlogo"));
    const auto wmClass = waitTask(connection->property(request->window, atoms.id(XAtom::wmClass), false, 1024));
    ASSERT_TRUE(wmClass.has_value());
    // WM_CLASS holds the instance name and the class name, each followed by a NUL, which makes 6 +
    // 6 = 12 bytes.
    EXPECT_EQ(wmClass->data, QByteArray("xlogo\0XLogo\0", 12));

    QString failure;
    const QString info = QString::fromUtf8(
        server.runClient(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hexID(request->window)}, &failure));
    EXPECT_TRUE(info.contains(QStringLiteral("Map State: IsViewable"))) << info.toStdString() << failure.toStdString();
    const auto geometry = waitTask(connection->geometry(request->window));
    // xwininfo's reported size is compared with the size this connection's own GetGeometry
    // returns.
    EXPECT_TRUE(info.contains(QStringLiteral("Width: %1\n").arg(geometry.geometry.width)));
    EXPECT_TRUE(info.contains(QStringLiteral("Height: %1\n").arg(geometry.geometry.height)));

    xlogo->terminate();
    xlogo->waitForFinished(10000);
    // A fresh deadline is used because the earlier one may be nearly used up, and terminating
    // xlogo has to lead to its window being destroyed.
    const auto destroyed = nextEventOf<XEvents::DestroyNotify>(*connection, ext.events, QDeadlineTimer(30000));
    ASSERT_TRUE(destroyed.has_value());
    EXPECT_EQ(destroyed->window, request->window);
}

TEST(XvfbConcurrency, CallersOnManyThreadsGetTheirOwnReplies)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    constexpr int kThreads = 4;
    constexpr int kEach = 150;
    std::vector<std::vector<uint32_t>> atoms(kThreads);
    std::vector<std::thread> threads;
    // Four threads each intern 150 names of their own and block on each reply, so up to four
    // requests are in flight at once on the one connection.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const QByteArray name = "_ORV_T" + QByteArray::number(t) + "_" + QByteArray::number(i);
                atoms[size_t(t)].push_back(XCore::parseInternAtom(connection->reply(XCore::internAtom(name)).wait()));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Asked again in one batch, in reverse order of resumption, each name gives
    // the same atom: no reply went to the wrong caller.
    std::vector<XReply> again;
    // All 600 requests are sent before any reply is awaited, so their replies queue up together.
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i)
            again.push_back(
                connection->reply(XCore::internAtom("_ORV_T" + QByteArray::number(t) + "_" + QByteArray::number(i))));
    }
    QSet<uint32_t> distinct;
    // Index k maps to thread k / kEach and position k % kEach; for example, k = 151 is thread 1,
    // name 1.
    for (int k = kThreads * kEach - 1; k >= 0; --k) {
        const uint32_t atom = XCore::parseInternAtom(again[size_t(k)].wait());
        EXPECT_EQ(atom, atoms[size_t(k / kEach)][size_t(k % kEach)]);
        distinct.insert(atom);
    }
    // 600 distinct names must give 600 distinct atoms; a reply delivered to the wrong caller would
    // break this count or the per-name match above.
    EXPECT_EQ(distinct.size(), kThreads * kEach);
}

TEST(XvfbSequence, AReusedNumberFailsOnlyTheOlderWaiter)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    auto grabber = connectTo(server);
    // The expected atoms are interned before the grab, by the grabbing connection, which the grab
    // does not hold back.
    const uint32_t expectedB = waitTask(grabber->internAtom(QStringLiteral("_ORV_B")));
    const uint32_t expectedA = waitTask(grabber->internAtom(QStringLiteral("_ORV_A")));
    grabServer(*grabber, true);

    // While the server serves only the grabber, 65536 requests bring the older
    // request's number round again.
    XReply older = connection->reply(XCore::internAtom("_ORV_A"));
    for (int i = 0; i < 65535; ++i)
        connection->send(XRequest(127, 0).finish());  // NoOperation
    XReply newer = connection->reply(XCore::internAtom("_ORV_B"));
    try {
        // The older waiter fails with ReplyLost while the server is still grabbed, so the library
        // has to detect the clash before any reply arrives.
        older.wait();
        ADD_FAILURE() << "the older waiter was not failed";
    } catch (const XConnectionError& error) {
        EXPECT_EQ(error.kind, XConnectionError::Kind::ReplyLost);
    }
    // Releasing the grab lets the server work through the backlog, and the newer waiter gets
    // _ORV_B's atom, not _ORV_A's.
    grabServer(*grabber, false);
    EXPECT_EQ(XCore::parseInternAtom(newer.wait()), expectedB);
    EXPECT_NE(expectedA, expectedB);
    EXPECT_EQ(waitTask(connection->internAtom(QStringLiteral("_ORV_A"))), expectedA);
}

TEST(XvfbResourceIDs, AUsedUpRangeIsRefilledByTheServer)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    const XSetup setup = connection->setup();
    // Live resources at the start of the range: ids that wrapped round would
    // collide with them.
    const uint32_t early1 = connection->createHelperWindow(setup.root, 0);
    const uint32_t early2 = connection->createHelperWindow(setup.root, 0);
    uint32_t last = 0;
    // Adding one to the complement negates the mask, so ANDing it with the mask keeps only its
    // lowest set bit, the step between ids. For example, 0x1FFFFF gives 1 and 0x3FFFF0 gives 0x10.
    const uint32_t inRange = setup.resourceIDMask & (~setup.resourceIDMask + 1);
    // Together with the two helper windows, the loop makes mask/inRange allocations in all, so the
    // last id is base|mask, the top of the range. With mask 0x1FFFFF and step 1, that is 2 +
    // 0x1FFFFD allocations.
    for (uint32_t used = 2; used < setup.resourceIDMask / inRange; ++used)
        last = connection->allocateID();
    EXPECT_EQ(last, setup.resourceIDBase | setup.resourceIDMask);

    std::mutex lock;
    QStringList errors;
    // Errors from requests that have no waiter arrive through this handler. They are collected
    // under the lock, which the final check also takes.
    connection->setAsyncErrorHandler([&](const XProtocolError& error) {
        std::lock_guard guard(lock);
        errors.append(error.description());
    });
    // Past the set-up range: fresh ids the server vouches for, usable at once.
    const uint32_t first = connection->createHelperWindow(setup.root, 0);
    const uint32_t second = connection->createHelperWindow(setup.root, 0);
    EXPECT_NE(first, second);
    for (uint32_t early : {early1, early2}) {
        EXPECT_NE(first, early);
        EXPECT_NE(second, early);
    }
    waitTask(connection->sync());
    EXPECT_TRUE(waitTask(connection->windowAttributes(first)).isInputOnly);
    EXPECT_TRUE(waitTask(connection->windowAttributes(second)).isInputOnly);
    std::lock_guard guard(lock);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST(XvfbClosing, FailsEveryWaiter)
{
    XvfbServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = connectTo(server);
    auto grabber = connectTo(server);
    // With the server grabbed, none of the requests below can get a reply, so closing is the only
    // thing that can end them.
    grabServer(*grabber, true);
    std::vector<XReply> waiting;
    for (int i = 0; i < 5; ++i)
        waiting.push_back(connection->reply(XCore::getInputFocus()));
    QCoro::Task<void> pendingSync = connection->sync();
    // Closing fails every pending reply and the pending sync, and ends the event stream, which
    // then yields nothing and reports itself finished.
    connection->close();
    for (XReply& reply : waiting)
        EXPECT_THROW(reply.wait(), XConnectionError);
    EXPECT_THROW(waitTask(std::move(pendingSync)), XConnectionError);
    EXPECT_FALSE(connection->events()->waitNext(10s).has_value());
    EXPECT_TRUE(connection->events()->isFinished());
    // Releasing the grab frees the server so that a new connection can complete its set-up.
    grabServer(*grabber, false);

    // A server that goes away fails the waiters of its connections as well.
    auto other = connectTo(server);
    grabServer(*grabber, true);
    XReply stranded = other->reply(XCore::getInputFocus());
    // The server dies while the request is held back by the grab, so the waiter can only end with
    // a Closed error, and the connection then reports itself closed.
    server.kill();
    try {
        stranded.wait();
        ADD_FAILURE() << "answered by a grabbed server";
    } catch (const XConnectionError& error) {
        EXPECT_EQ(error.kind, XConnectionError::Kind::Closed);
    }
    EXPECT_FALSE(other->events()->waitNext(10s).has_value());
    EXPECT_TRUE(other->isClosed());
}

}  // namespace
