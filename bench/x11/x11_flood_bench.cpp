// Prints what a flooding X client costs the window manager: the longest the main
// thread went without its turn, how many events waited at most, the process's
// memory before, at the peak and after the flood, and how long another client's
// new window waited to be taken over during the flood and after it. Then two
// clients that go past the manager's bounds, each figure beside its bound: one
// creates 120,000 windows and 20 named ones and destroys the 120,000 (more
// events than the manager queues: the longest main-thread stall), and one maps
// an override-redirect window of 32767 x 32767 (the embedded server's peak
// memory). Run it from a build made without sanitizers:
//   x11_flood_bench [seconds of flood, default 10]

#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XEventStream.h"
#include "OVX11/Wire/XWire.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

bool spinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QCoro::Task<void> runLoop(X11WindowManager* manager, std::shared_ptr<bool> ended)
{
    co_await manager->run();
    *ended = true;
}

uint32_t createWindow(XConnection& c, int x, int w, int h)
{
    const uint32_t id = c.allocateID();
    XRequest r(1, 0);  // CreateWindow
    r.w.u32(id);
    r.w.u32(c.setup().root);
    r.w.i16(int16_t(x));
    r.w.i16(0);
    r.w.u16(uint16_t(w));
    r.w.u16(uint16_t(h));
    r.w.u16(0);
    r.w.u16(1);
    r.w.u32(0);
    r.w.u32(0);
    c.send(r);
    return id;
}

// The peak resident memory of a process (VmHWM), in MiB.
double peakMiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// The main thread's longest wait for its turn, seen by a timer due every 5 ms.
struct StallWatch {
    QTimer timer;
    std::optional<Clock::time_point> last;
    Clock::duration worst{};

    StallWatch()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            if (last)
                worst = std::max(worst, now - *last);
            last = now;
        });
        timer.start(5);
    }
};

// 120,000 unmapped windows and 20 named, mapped ones, then the 120,000
// destroyed while the main thread is held up, so that more events come than
// the manager queues and it reads from the server which windows are left.
// Answers the longest main-thread stall while it catches up.
double resynchronisingFlood(XConnection& c, X11WindowManager& manager)
{
    constexpr int count = 120000;
    const qsizetype before = manager.windows().size();
    const uint32_t nameAtom = manager.atoms().id(XAtom::wmName);
    const uint32_t stringAtom = manager.atoms().id(XAtom::string);
    QList<uint32_t> flood;
    flood.reserve(count);
    for (int i = 0; i < count; ++i) {
        flood.append(createWindow(c, i % 100, 10, 10));
        if (i % 5000 == 4999) {
            c.reply(XCore::getInputFocus()).wait();
            spinUntil([&] { return manager.windows().size() == before + i + 1; }, 60000);
        }
    }
    for (int i = 0; i < 20; ++i) {
        const uint32_t named = createWindow(c, i * 10, 80, 60);
        c.changeProperty(named, nameAtom, stringAtom, 8, QByteArray("named ") + QByteArray::number(i));
        c.mapWindow(named);
    }
    c.reply(XCore::getInputFocus()).wait();
    spinUntil([&] { return manager.windows().size() == before + count + 20; }, 60000);
    for (uint32_t id : std::as_const(flood)) {
        XRequest destroy(4, 0);
        destroy.w.u32(id);
        c.send(destroy);
    }
    c.reply(XCore::getInputFocus()).wait();  // blocks the main thread, and with it the manager
    const std::shared_ptr<XEventStream> stream = manager.connection().events();
    const QDeadlineTimer full(20000);
    while (stream->queuedCount() < XEventStream::maxQueued && !full.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    StallWatch watch;
    const bool caughtUp = spinUntil(
        [&] { return manager.windows().size() == before + 20 && stream->queuedCount() == 0; }, 600000);
    spinUntil([] { return false; }, 200);
    if (!caughtUp)
        std::printf("the manager did not catch up within 10 minutes\n");
    return ms(watch.worst);
}

// A client maps a 32767 x 32767 override-redirect window with a background the
// server would paint; answers the server's peak memory, and how long another
// client's round trip took meanwhile.
std::pair<double, double> oversizedWindow(const QString& socket, const QByteArray& cookie, pid_t server)
{
    XConnection c(socket, cookie);
    XConnection other(socket, cookie);
    const uint32_t id = c.allocateID();
    XRequest r(1, 0);  // CreateWindow, background pixel and override-redirect
    r.w.u32(id);
    r.w.u32(c.setup().root);
    r.w.i16(0);
    r.w.i16(0);
    r.w.u16(32767);
    r.w.u16(32767);
    r.w.u16(0);
    r.w.u16(1);
    r.w.u32(0);
    r.w.u32(0x2 | 0x200);
    r.w.u32(0x336699);
    r.w.u32(1);
    c.send(r);
    c.mapWindow(id);
    c.reply(XCore::getInputFocus());  // sends what waits
    spinUntil([&] { return c.isClosed(); }, 120000);
    const Clock::time_point asked = Clock::now();
    other.reply(XCore::getInputFocus()).wait();
    const double roundTrip = ms(Clock::now() - asked);
    spinUntil([] { return false; }, 1000);  // anything still growing shows
    other.close();
    return {peakMiB(server), roundTrip};
}

// Moves one window without pause, creates, maps and destroys windows in a
// storm, takes the clipboard over and over, and rotates a 1 MiB title; a round
// trip per round keeps the client's own output bounded.
void flood(XConnection& c, uint32_t target, uint32_t nameAtom, uint32_t stringAtom, uint32_t clipboard,
           const std::atomic<bool>& stop)
{
    QByteArray title(1 << 20, 't');
    for (int round = 0; !stop; ++round) {
        for (int i = 0; i < 2000; ++i)
            c.configureWindow(target, XConfigureMask{XConfigureMask::x | XConfigureMask::y}, {i % 400, round % 300});
        for (int i = 0; i < 200; ++i) {
            const uint32_t w = createWindow(c, i % 100, 40, 40);
            c.mapWindow(w);
            XRequest destroy(4, 0);
            destroy.w.u32(w);
            c.send(destroy);
            c.setSelectionOwner(i % 2 ? target : 0, clipboard);
        }
        title[0] = char('a' + round % 26);
        c.changeProperty(target, nameAtom, stringAtom, 8, title);
        c.reply(XCore::getInputFocus()).wait();
    }
}

// How long until another client's new window is taken over.
double takeOver(XConnection& c, X11WindowManager& manager)
{
    const Clock::time_point asked = Clock::now();
    const uint32_t w = createWindow(c, 0, 50, 50);
    c.mapWindow(w);
    c.reply(XCore::getInputFocus()).wait();  // requests without a reply are written with the next one
    spinUntil([&] { return manager.window(w) && manager.window(w)->isMapped; }, 60000);
    return ms(Clock::now() - asked);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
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
    std::unique_ptr<X11WindowManager> manager = QCoro::waitFor(
        X11WindowManager::create(connection, X11Desktop{QRectF(0, 0, 1920, 1080), 1}));
    QCoro::waitFor(manager->start());
    auto ended = std::make_shared<bool>(false);
    QCoro::Task<void> loop = runLoop(manager.get(), ended);

    XConnection client(socket, endpoint.cookie.bytes());
    XConnection flooder(socket, endpoint.cookie.bytes());
    QCoro::waitFor(XExtensions::negotiate(flooder));  // large requests, for the titles
    const uint32_t target = createWindow(client, 0, 200, 100);
    client.mapWindow(target);
    client.reply(XCore::getInputFocus()).wait();
    spinUntil([&] { return manager->window(target) && manager->window(target)->isMapped; }, 20000);

    Clock::duration worst{};
    std::size_t mostQueued = 0;
    double peak = 0;
    std::optional<Clock::time_point> last;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        if (last)
            worst = std::max(worst, now - *last);
        last = now;
        mostQueued = std::max(mostQueued, connection.events()->queuedCount());
        peak = std::max(peak, residentMiB());
    });
    const double before = residentMiB();
    watch.start(5);

    const XAtomTable& atoms = manager->atoms();
    std::atomic<bool> stop{false};
    std::thread thread([&] {
        flood(flooder, target, atoms.id(XAtom::wmName), atoms.id(XAtom::string), atoms.id(XAtom::clipboard), stop);
    });
    spinUntil([] { return false; }, int(seconds * 500));
    const double during = takeOver(client, *manager);
    spinUntil([] { return false; }, int(seconds * 500));
    stop = true;
    thread.join();
    const Clock::time_point stopped = Clock::now();
    spinUntil([&] { return connection.events()->queuedCount() == 0 && manager->windows().size() == 2; }, 120000);
    const double drained = ms(Clock::now() - stopped);
    const double after = takeOver(client, *manager);
    spinUntil([] { return false; }, 500);
    watch.stop();

    std::printf("%.0f s of flood: window moves, create/map/destroy storm, clipboard owner changes, 1 MiB titles\n",
                seconds);
    std::printf("%-48s %10.1f ms\n", "longest main-thread gap", ms(worst));
    std::printf("%-48s %10zu\n", "most events queued", mostQueued);
    std::printf("%-48s %10.1f MiB\n", "memory before", before);
    std::printf("%-48s %10.1f MiB\n", "memory at the peak", peak);
    std::printf("%-48s %10.1f MiB\n", "memory after", residentMiB());
    std::printf("%-48s %10.1f ms\n", "backlog handled after the flood stopped in", drained);
    std::printf("%-48s %10.1f ms\n", "another client's window taken over, flooding", during);
    std::printf("%-48s %10.1f ms\n", "another client's window taken over, after", after);

    flooder.close();
    client.close();

    spinUntil([&] { return manager->windows().isEmpty(); }, 60000);
    XConnection windowMaker(socket, endpoint.cookie.bytes());
    const double stall = resynchronisingFlood(windowMaker, *manager);
    windowMaker.close();
    std::printf("\ncreate 120,000 windows and 20 named ones, destroy the 120,000\n");
    std::printf("%-48s %10.1f ms   (bound %d ms)\n", "longest main-thread stall", stall, 100);

    const std::optional<pid_t> serverPid = server->pid();
    const auto [serverPeak, roundTrip] = oversizedWindow(socket, endpoint.cookie.bytes(), serverPid.value_or(0));
    std::printf("\nan override-redirect window of 32767 x 32767\n");
    std::printf("%-48s %10.1f MiB  (bound %.0f MiB)\n", "embedded server's peak memory", serverPeak,
                double(X11ServerProcess::memoryBudget(1920, 1080)) / (1 << 20));
    std::printf("%-48s %10.1f ms\n", "another client's round trip after it", roundTrip);
    std::printf("%-48s %10s\n", "the server still runs", server->pid() == serverPid ? "yes" : "no");
    connection.close();
    spinUntil([&] { return *ended; }, 5000);
    manager.reset();
    server->stop();
    return 0;
}
