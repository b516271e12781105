// Prints what the drawing pipeline carries from a private X server to a host
// window: frames per second and draw-to-paint latency for a client that redraws a
// 1280 x 800 window continuously, with MIT-SHM and with GetImage, beside the
// memory-copy limit of the same bytes per frame. Run it from a build made without
// sanitizers, on a display (QT_QPA_PLATFORM=xcb) or offscreen:
//   x11_host_bench [seconds per mode, default 3]

#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Host/X11WindowHost.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

#include <QApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

template <typename T>
T runTask(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Runs the event loop until `condition` holds, checking it after every event and at
// least every 5 ms; sleeps while nothing happens, so the wait costs the GUI thread
// next to nothing beside the pipeline it measures.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

QCoro::Task<void> runLoop(X11WindowManager* manager, std::shared_ptr<bool> ended)
{
    co_await manager->run();
    *ended = true;
}

// The client: fills its whole window with a colour that numbers the frame, then
// waits for the server to have drawn it, and again, as fast as it can.
class Painter {
public:
    Painter(const QString& socket, const QByteArray& cookie) : m_connection(socket, cookie)
    {
        m_window = m_connection.allocateID();
        XRequest create(1, 0);
        create.w.u32(m_window);
        create.w.u32(m_connection.setup().root);
        create.w.i16(0);
        create.w.i16(0);
        create.w.u16(kWidth);
        create.w.u16(kHeight);
        create.w.u16(0);
        create.w.u16(1);
        create.w.u32(0);
        create.w.u32(0);
        m_connection.send(create);
        m_gc = m_connection.allocateID();
        XRequest gc(55, 0);
        gc.w.u32(m_gc);
        gc.w.u32(m_window);
        gc.w.u32(0);
        m_connection.send(gc);
        m_connection.mapWindow(m_window);
        m_connection.reply(XCore::getInputFocus()).wait();
        m_sent.resize(1 << 20);
    }

    ~Painter() { stop(); }

    uint32_t window() const { return m_window; }

    void start()
    {
        m_stop = false;
        m_thread = std::thread([this] { loop(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int framesDrawn() const { return m_frame.load(); }
    // When frame `n` was handed to the server.
    Clock::time_point sentAt(uint32_t n) const { return m_sent[n % m_sent.size()]; }
    static uint32_t colourOf(uint32_t n) { return (0x010101u + n * 7919u % 0xFFFFFFu) & 0xFFFFFFu; }

private:
    void loop()
    {
        while (!m_stop) {
            const uint32_t n = uint32_t(m_frame.load()) + 1;
            XRequest colour(56, 0);  // ChangeGC: foreground
            colour.w.u32(m_gc);
            colour.w.u32(0x4);
            colour.w.u32(colourOf(n));
            XRequest fill(70, 0);  // PolyFillRectangle: the whole window
            fill.w.u32(m_window);
            fill.w.u32(m_gc);
            fill.w.i16(0);
            fill.w.i16(0);
            fill.w.u16(kWidth);
            fill.w.u16(kHeight);
            m_sent[n % m_sent.size()] = Clock::now();
            m_connection.send(colour);
            m_connection.send(fill);
            m_connection.reply(XCore::getInputFocus()).wait();
            m_frame = int(n);
        }
    }

    XConnection m_connection;
    uint32_t m_window = 0;
    uint32_t m_gc = 0;
    std::vector<Clock::time_point> m_sent;
    std::atomic<int> m_frame{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Figures {
    double fps = 0;
    double medianMs = 0;
    double p95Ms = 0;
    int drawn = 0;
    int shown = 0;
    bool shared = false;
    QString summary;
};

Figures measure(X11WindowManager& manager, XConnection& connection, Painter& painter, bool shared, double seconds)
{
    X11WindowHost host(manager, connection);
    host.setUsesSharedMemory(shared);
    spinUntil([&] { return host.surface(painter.window()) && host.surface(painter.window())->pixelWidth() == kWidth; },
              20000);
    X11SurfaceView* surface = host.surface(painter.window());
    if (!surface)
        return {};
    // Latency: from the client handing a frame over to the first paint showing it.
    std::vector<double> latencies;
    int shown = 0;
    uint32_t lastFrame = 0;
    std::unordered_map<uint32_t, uint32_t> frameOf;
    QObject::connect(surface, &X11SurfaceView::painted, [&] {
        // Read in place: a copy of the whole 4 MB buffer at every paint would be the
        // benchmark's own cost.
        const uint32_t colour = uint32_t(surface->buffer().pixel(kWidth / 2, kHeight / 2)) & 0xFFFFFF;
        const auto it = frameOf.find(colour);
        if (it == frameOf.end() || it->second <= lastFrame)
            return;
        lastFrame = it->second;
        ++shown;
        latencies.push_back(ms(surface->lastPaint() - painter.sentAt(lastFrame)));
    });
    for (uint32_t n = 1; n < (1u << 20); ++n)
        frameOf[Painter::colourOf(n)] = n;
    host.resetDrawStats();
    const int firstDrawn = painter.framesDrawn();
    painter.start();
    const Clock::time_point start = Clock::now();
    {
        QEventLoop wait;
        QTimer::singleShot(int(seconds * 1000), &wait, &QEventLoop::quit);
        wait.exec();
    }
    painter.stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Figures f;
    f.drawn = painter.framesDrawn() - firstDrawn;
    f.shown = shown;
    f.fps = shown / elapsed;
    f.shared = host.lastRoundWasShared(painter.window());
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        f.medianMs = latencies[latencies.size() / 2];
        f.p95Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
    }
    f.summary = host.drawStats().summary();
    return f;
}

double memcpyFramesPerSecond()
{
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    std::vector<char> from(bytes, 1), to(bytes, 0);
    const Clock::time_point start = Clock::now();
    int copies = 0;
    while (Clock::now() - start < std::chrono::milliseconds(500)) {
        from[size_t(copies) % bytes] = char(copies);
        std::memcpy(to.data(), from.data(), bytes);
        ++copies;
    }
    volatile char sink = to[size_t(copies) % bytes];
    (void)sink;
    return copies / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
    const auto installation = X11ServerInstallation::locate(QProcessEnvironment::systemEnvironment());
    if (!installation) {
        std::fprintf(stderr, "no Xvfb installed\n");
        return 1;
    }
    QTemporaryDir dir;
    auto server = std::make_shared<X11ServerProcess>(*installation, dir.path());
    const X11ServerProcess::Endpoint endpoint = server->startBlocking(1920, 1080, 96);
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(endpoint.display);
    XConnection connection(socket, endpoint.cookie.bytes());
    std::unique_ptr<X11WindowManager> manager = runTask(
        X11WindowManager::create(connection, X11Desktop{QRectF(0, 0, 1920, 1080), 1}));
    manager->setHostScreens(X11WindowHost::currentScreens());
    runTask(manager->start());
    auto ended = std::make_shared<bool>(false);
    QCoro::Task<void> loop = runLoop(manager.get(), ended);

    Painter painter(socket, endpoint.cookie.bytes());
    spinUntil([&] { return manager->window(painter.window()) && manager->window(painter.window())->isMapped; }, 20000);

    std::printf("%d x %d window redrawn continuously, %.1f s per mode, Qt platform %s\n", kWidth, kHeight, seconds,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%-28s %9s %9s %12s %12s\n", "", "frames/s", "drawn/s", "median ms", "p95 ms");
    for (const bool shared : {true, false}) {
        const Figures f = measure(*manager, connection, painter, shared, seconds);
        std::printf("%-28s %9.1f %9.1f %12.2f %12.2f\n",
                    shared ? (f.shared ? "MIT-SHM" : "MIT-SHM (unavailable)") : "GetImage", f.fps, f.drawn / seconds,
                    f.medianMs, f.p95Ms);
        std::printf("    %s\n", qPrintable(f.summary));
    }
    std::printf("%-28s %9.1f\n", "memcpy of the same bytes", memcpyFramesPerSecond());

    spinUntil([] { return X11WindowHost::runningCopyTasks() == 0; }, 5000);
    connection.close();
    spinUntil([&] { return *ended; }, 5000);
    manager.reset();
    server->stop();
    return 0;
}
