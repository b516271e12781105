// The manager against clients that go past what it holds for them: more
// events than its queue keeps, and windows larger than the embedded server
// may draw. Real Xvfb servers, raw clients of our own.

#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "tests/OVX11WM/ManagedDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <iostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

QList<uint32_t> clientList(XConnection& c, const XAtomTable& atoms)
{
    const auto property = waitTask(c.property(c.setup().root, atoms.id(XAtom::netClientList), false, 1 << 20));
    QList<uint32_t> ids = property ? property->longs() : QList<uint32_t>();
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(X11WindowManagerBounds, WindowsLeftBehindPastTheEventBoundGoWhileTheApplicationAnswers)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    const XAtomTable& atoms = manager.atoms();
    auto client = connectTo(display.server);
    const uint32_t root = client->setup().root;

    // Twenty named windows the user sees.
    QList<uint32_t> named;
    for (int i = 0; i < 20; ++i) {
        const uint32_t id = createWindow(*client, root, 0, 0, 120, 80);
        client->changeProperty(id, atoms.id(XAtom::wmName), atoms.id(XAtom::string), 8,
                               QByteArray("named ") + QByteArray::number(i));
        client->mapWindow(id);
        named.append(id);
    }
    waitTask(client->sync());
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(named.cbegin(), named.cend(), [&](uint32_t id) {
            const auto window = manager.window(id);
            return window && window->isManaged && window->isMapped;
        });
    }));

    // Then more unmapped ones than the manager's queue holds events, each
    // tracked as it comes.
    constexpr int count = XEventStream::maxQueued + 4464;
    QList<uint32_t> flood;
    flood.reserve(count);
    for (int i = 0; i < count; ++i) {
        flood.append(createWindow(*client, root, 0, 0, 10, 10));
        if (i % 5000 == 4999 || i == count - 1) {
            waitTask(client->sync());
            ASSERT_TRUE(waitUntil([&] { return manager.windows().size() == i + 21; })) << manager.windows().size();
        }
    }

    // All of them destroyed at once while the manager is held up: their events
    // pile up past the queue's bound, and the manager reads from the server
    // which windows are left.
    for (uint32_t id : std::as_const(flood))
        destroyWindow(*client, id);
    client->reply(XCore::getInputFocus()).wait();  // blocks this thread, and with it the manager
    const std::shared_ptr<XEventStream> stream = display.connection->events();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (stream->queuedCount() < XEventStream::maxQueued && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(stream->queuedCount(), XEventStream::maxQueued);

    // The GUI thread keeps answering while the manager catches up: some 65,000
    // events, which take it 10 s beside sixteen busy processes and took over 45 s
    // on a machine five times over-committed; the deadline only bounds a hang.
    TurnWatch watch(stream);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return manager.windows().size() == 20 && stream->queuedCount() == 0; }, 200000))
        << manager.windows().size() << " windows left, " << stream->queuedCount() << " events queued";
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(watch.worstGap(), 1000ms);
    EXPECT_EQ(manager.stack().size(), 20);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(clientList(*client, atoms), named);
    std::cout << count << " windows gone past the event bound: longest GUI gap " << watch.worstGap().count()
              << " ms, caught up in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

uint32_t createInputOnlyWindow(XConnection& c, int w, int h)
{
    const uint32_t id = c.allocateID();
    XRequest r(1, 0);  // CreateWindow, depth 0 as InputOnly windows have
    r.w.u32(id);
    r.w.u32(c.setup().root);
    r.w.i16(0);
    r.w.i16(0);
    r.w.u16(uint16_t(w));
    r.w.u16(uint16_t(h));
    r.w.u16(0);
    r.w.u16(2);  // InputOnly
    r.w.u32(0);
    r.w.u32(0);
    c.send(r);
    return id;
}

TEST(X11WindowManagerBounds, AClientWhoseWindowPassesTheSizeBoundIsEndedAndTheOthersCarryOn)
{
    ManagedDisplay display;
    ORV_START_MANAGED(display);
    X11WindowManager& manager = *display.manager;
    QStringList notices;
    QObject::connect(&manager, &X11WindowManager::notice,
                     [&](const SharedWording& message) { notices << wordedNow(message); });

    // Someone else's window, shown before and after.
    auto bystander = connectTo(display.server);
    const uint32_t root = bystander->setup().root;
    const uint32_t kept = createWindow(*bystander, root, 0, 0, 200, 100);
    bystander->mapWindow(kept);
    waitTask(bystander->sync());
    ASSERT_TRUE(waitUntil([&] { return manager.window(kept) && manager.window(kept)->isMapped; }));

    // Windows without a background, so that a server without bounds would not
    // paint the largest of them before the manager acts.
    struct Case {
        const char* what;
        std::function<uint32_t(XConnection&)> open;
    };
    const Case cases[] = {
        {"override-redirect, the largest size X allows",
         [](XConnection& c) {
             const uint32_t id = createWindow(c, c.setup().root, 0, 0, 32767, 32767, true);
             c.mapWindow(id);
             return id;
         }},
        {"managed, the largest size",
         [](XConnection& c) {
             const uint32_t id = createWindow(c, c.setup().root, 0, 0, 32767, 32767);
             c.mapWindow(id);
             return id;
         }},
        {"override-redirect, grown past the bound once shown",
         [&](XConnection& c) {
             const uint32_t id = createWindow(c, c.setup().root, 0, 0, 100, 100, true);
             c.mapWindow(id);
             waitTask(c.sync());
             waitUntil([&] { return manager.window(id) && manager.window(id)->isMapped; }, 20000);
             c.configureWindow(id, XConfigureMask{XConfigureMask::width | XConfigureMask::height}, {20000, 20000});
             return id;
         }},
        {"managed, asking to grow past the bound once shown",
         [&](XConnection& c) {
             const uint32_t id = createWindow(c, c.setup().root, 0, 0, 100, 100);
             c.mapWindow(id);
             waitTask(c.sync());
             waitUntil([&] { return manager.window(id) && manager.window(id)->isMapped; }, 20000);
             c.configureWindow(id, XConfigureMask{XConfigureMask::width | XConfigureMask::height}, {9000, 9000});
             return id;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = connectTo(display.server);
        const qsizetype before = notices.size();
        const uint32_t id = c.open(*client);
        client->reply(XCore::getInputFocus());
        EXPECT_TRUE(waitUntil([&] { return client->isClosed(); })) << "the client was not ended";
        EXPECT_TRUE(waitUntil([&] { return !manager.window(id); }));
        EXPECT_EQ(notices.size(), before + 1);
        // The other client and its window carry on.
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(waitTask(bystander->sync()));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
        ASSERT_TRUE(manager.window(kept));
        EXPECT_TRUE(manager.window(kept)->isMapped);
    }
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.first(), QStringLiteral("An X11 program was closed because it opened a window larger than the X "
                                              "server can hold."));

    // At the bound, or without pixels of its own, a window is no trouble.
    auto modest = connectTo(display.server);
    const uint32_t atBound = createWindow(*modest, root, 0, 0, 8192, 8192);
    const uint32_t inputOnly = createInputOnlyWindow(*modest, 32767, 32767);
    modest->mapWindow(atBound);
    modest->mapWindow(inputOnly);
    waitTask(modest->sync());
    EXPECT_TRUE(waitUntil([&] { return manager.window(atBound) && manager.window(atBound)->isMapped; }));
    EXPECT_TRUE(waitUntil([&] { return manager.window(inputOnly) && manager.window(inputOnly)->isManaged; }));
    waitTask(modest->sync());
    EXPECT_FALSE(modest->isClosed());
    EXPECT_EQ(notices.size(), qsizetype(std::size(cases)));
}

}  // namespace
