// The manager against clients that go past what it holds for them: more
// events than its queue keeps. Real Xvfb servers, raw clients of our own.

#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "tests/OVX11WM/ManagedDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(named.cbegin(), named.cend(), [&](uint32_t id) {
                const auto window = manager.window(id);
                return window && window->isManaged && window->isMapped;
            });
        },
        20000));

    // Then more unmapped ones than the manager's queue holds events, each
    // tracked as it comes.
    constexpr int count = XEventStream::maxQueued + 4464;
    QList<uint32_t> flood;
    flood.reserve(count);
    for (int i = 0; i < count; ++i) {
        flood.append(createWindow(*client, root, 0, 0, 10, 10));
        if (i % 5000 == 4999 || i == count - 1) {
            waitTask(client->sync());
            ASSERT_TRUE(waitUntil([&] { return manager.windows().size() == i + 21; }, 20000))
                << manager.windows().size();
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

    // The GUI thread keeps answering while the manager catches up.
    TurnWatch watch(stream);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return manager.windows().size() == 20 && stream->queuedCount() == 0; }, 45000))
        << manager.windows().size() << " windows left, " << stream->queuedCount() << " events queued";
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(watch.worstGap(), 1000ms);
    EXPECT_EQ(manager.stack().size(), 20);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(clientList(*client, atoms), named);
    std::cout << count << " windows gone past the event bound: longest GUI gap " << watch.worstGap().count()
              << " ms, caught up in " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

}  // namespace
