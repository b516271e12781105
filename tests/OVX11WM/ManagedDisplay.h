#pragma once

// A real Xvfb with our window manager on it, running its event loop, and the
// small requests the tests' own X clients send where real programs never send
// them the way a test needs: the fixture the window-manager tests share.

#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XEventStream.h"
#include "OVX11/Wire/XWire.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestHarness.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

inline QString hexID(uint32_t id)
{
    return QStringLiteral("0x") + QString::number(id, 16);
}

inline std::unique_ptr<XConnection> connectTo(const XvfbServer& server)
{
    return std::make_unique<XConnection>(server.socketPath(), server.authority().bytes());
}

// CreateWindow, depth and visual copied from the parent; override-redirect
// when asked.
inline uint32_t createWindow(XConnection& c, uint32_t parent, int x, int y, int w, int h, bool overrideRedirect = false)
{
    const uint32_t id = c.allocateID();
    XRequest r(1, 0);
    r.w.u32(id);
    r.w.u32(parent);
    r.w.i16(int16_t(x));
    r.w.i16(int16_t(y));
    r.w.u16(uint16_t(w));
    r.w.u16(uint16_t(h));
    r.w.u16(0);  // border
    r.w.u16(1);  // InputOutput
    r.w.u32(0);  // visual CopyFromParent
    r.w.u32(overrideRedirect ? 0x200 : 0);
    if (overrideRedirect)
        r.w.u32(1);
    c.send(r);
    return id;
}

inline void destroyWindow(XConnection& c, uint32_t window)
{
    XRequest r(4, 0);  // DestroyWindow
    r.w.u32(window);
    c.send(r);
}

inline QByteArray longBytes(const QList<uint32_t>& values)
{
    ByteWriter w;
    for (uint32_t v : values)
        w.u32(v);
    return w.bytes;
}

inline QCoro::Task<void> runUntilEnd(X11WindowManager* manager, std::shared_ptr<bool> done)
{
    co_await manager->run();
    *done = true;
}

// One display with our manager on it, running its event loop. The desktop and
// the host screens may be set before start().
struct ManagedDisplay {
    XvfbServer server;
    std::unique_ptr<XConnection> connection;
    std::unique_ptr<X11WindowManager> manager;
    std::shared_ptr<bool> loopEnded = std::make_shared<bool>(false);
    std::optional<QCoro::Task<void>> loop;
    int changes = 0;
    X11Desktop desktop{QRectF(0, 0, 1024, 768), 1};
    QList<X11HostScreen> screens{X11HostScreen{QRectF(0, 0, 1024, 768), QRectF(0, 30, 1024, 738), 1}};

    explicit ManagedDisplay(const QStringList& serverArguments = {}) : server(serverArguments) {}

    bool start(bool runLoop = true)
    {
        if (!server.isRunning())
            return false;
        connection = connectTo(server);
        manager = waitTask(X11WindowManager::create(*connection, desktop));
        manager->setHostScreens(screens);
        manager->setOnChange([this] { ++changes; });
        waitTask(manager->start());
        // What start() sent is on the server before another client looks.
        waitTask(connection->sync());
        if (runLoop)
            loop.emplace(runUntilEnd(manager.get(), loopEnded));
        return true;
    }

    ~ManagedDisplay()
    {
        if (connection)
            connection->close();
        if (loop)
            waitUntil([this] { return *loopEnded; }, 10000);
    }

    QString xprop(const QStringList& arguments) const
    {
        QString failure;
        const QByteArray out = server.runClient(QStringLiteral("xprop"), arguments, &failure);
        return QString::fromUtf8(out) + failure;
    }

    std::shared_ptr<X11Window> managedByClass(const QString& className) const
    {
        for (const auto& window : manager->windows())
            if (window->isManaged && window->isMapped && window->properties.className == className)
                return window;
        return nullptr;
    }
};

#define ORV_START_MANAGED(display)                                                                                     \
    ORV_REQUIRE_XVFB((display).server);                                                                                \
    ASSERT_TRUE((display).start())

// How long the main thread went at most without its turn, seen by a timer due
// every 5 ms; the most events that waited for the manager and the most memory
// the process held meanwhile.
struct TurnWatch {
    QTimer timer;
    std::shared_ptr<XEventStream> stream;
    std::optional<std::chrono::steady_clock::time_point> last;
    std::chrono::steady_clock::duration worst{};
    std::size_t mostQueued = 0;
    double peakMiB = 0;
    int ticks = 0;

    explicit TurnWatch(std::shared_ptr<XEventStream> events) : stream(std::move(events))
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            if (last)
                worst = std::max(worst, now - *last);
            last = now;
            mostQueued = std::max(mostQueued, stream->queuedCount());
            if (++ticks % 10 == 0)
                peakMiB = std::max(peakMiB, residentMiB());
        });
        timer.start(5);
    }
    std::chrono::milliseconds worstGap() const { return std::chrono::duration_cast<std::chrono::milliseconds>(worst); }
};
