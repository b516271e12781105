// Prints throughput figures of the X11 client. Run it from a build made without
// sanitizers: x11_bench [round trips, default 20000] [--only KIND]
// where KIND (blocking, pipelined, awaited, xcb-blocking, xcb-pipelined) runs one
// kind of exchange alone, for a profiler or strace -c. Round trips are compared
// with libxcb by rate and by the whole process's CPU, both taken from the same
// rounds: our reader and writer threads count, not only the calling thread.

#include "OVX11/Server/X11Authority.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XEvent.h"
#include "OVX11/Wire/XWire.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#ifdef ORV_BENCH_WITH_XCB
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void report(const char* what, double perSecond, const char* unit)
{
    std::printf("%-52s %14.0f %s/s\n", what, perSecond, unit);
}

volatile uint64_t g_sink = 0;

void encoding()
{
    constexpr int kRounds = 1000000;
    const QByteArray payload(64, 'p');
    auto start = Clock::now();
    uint64_t bytes = 0;
    for (int i = 0; i < kRounds; ++i) {
        const QByteArray a = XCore::configureWindow(0x400001, XConfigureMask{0xF}, {i & 0xFF, 20, 640, 480});
        const QByteArray b = XCore::changeProperty(0x400001, 39, 31, 8, payload);
        const QByteArray c = XCore::getProperty(0x400001, 39, false, 1024);
        bytes += uint64_t(a.size() + b.size() + c.size());
    }
    const double elapsed = seconds(start);
    g_sink = g_sink + bytes;
    report("requests encoded (ConfigureWindow, ChangeProperty 64 B, GetProperty)", 3.0 * kRounds / elapsed, "requests");

    // Anchor: copying the same bytes into fresh buffers.
    const QByteArray sample = XCore::configureWindow(0x400001, XConfigureMask{0xF}, {1, 20, 640, 480})
                              + XCore::changeProperty(0x400001, 39, 31, 8, payload)
                              + XCore::getProperty(0x400001, 39, false, 1024);
    start = Clock::now();
    std::vector<char> out(size_t(sample.size()));
    for (int i = 0; i < kRounds; ++i) {
        QByteArray copy(sample.constData(), sample.size());
        std::memcpy(out.data(), copy.constData(), size_t(copy.size()));
        g_sink = g_sink + uint64_t(out[size_t(i % sample.size())]);
    }
    report("  anchor: allocate and copy the same bytes", 3.0 * kRounds / seconds(start), "requests");
}

void decoding()
{
    constexpr int kRounds = 5000000;
    const XEventBases bases{91, 87, 64};
    std::vector<QByteArray> packets;
    for (uint8_t code : {22, 91, 28, 33, 19, 2}) {
        QByteArray p(32, '\0');
        p[0] = char(code);
        for (int i = 4; i < 32; ++i)
            p[i] = char(i * 13);
        packets.push_back(p);
    }
    const auto start = Clock::now();
    uint64_t seen = 0;
    for (int i = 0; i < kRounds; ++i) {
        const XEvent event = decodeXEvent(packets[size_t(i) % packets.size()], bases);
        seen += event.index();
    }
    g_sink = g_sink + seen;
    report("events decoded (mix of six kinds)", kRounds / seconds(start), "events");
}

struct Xvfb {
    QTemporaryDir dir;
    QProcess process;
    int display = -1;
    X11Authority authority = X11Authority::random();

    bool start()
    {
        const QString auth = dir.filePath(QStringLiteral("auth"));
        QFile file(auth);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(authority.xauthorityFile());
        file.close();
        process.start(QStringLiteral("/usr/bin/Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-auth"), auth,
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray out;
        QDeadlineTimer deadline(30000);
        // A loaded machine can keep Xvfb quiet for more than one read's wait: only
        // the deadline or its end gives up.
        while (!out.contains('\n') && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(1000);
            out += process.readAllStandardOutput();
        }
        bool ok = false;
        display = out.trimmed().toInt(&ok);
        if (ok)
            qputenv("XAUTHORITY", auth.toLocal8Bit());
        return ok;
    }
    ~Xvfb()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

QCoro::Task<void> coroutineRoundTrips(XConnection* connection, int count)
{
    for (int i = 0; i < count; ++i) {
        auto barrier = connection->sync();
        co_await barrier;
    }
}

// CPU time and voluntary sleeps, of the calling thread or of the whole process.
// Unlike wall-clock rates these hardly move with the machine's load. The whole
// process is the honest figure: our reader and writer threads work for each
// round trip too, while libxcb does everything on the calling thread.
struct Cost {
    double cpuSeconds = 0;
    long sleeps = 0;

    static Cost of(int who)
    {
        rusage usage{};
        getrusage(who, &usage);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
        return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
    }
    Cost operator-(const Cost& earlier) const { return {cpuSeconds - earlier.cpuSeconds, sleeps - earlier.sleeps}; }
    Cost& operator+=(const Cost& more)
    {
        cpuSeconds += more.cpuSeconds;
        sleeps += more.sleeps;
        return *this;
    }
};

// What one kind of exchange cost over all its rounds, on the calling thread and
// in the whole process.
struct Spent {
    Cost thread;
    Cost process;
    double trips = 0;
    double wallSeconds = 0;

    template <typename Run>
    double measure(int count, Run run)
    {
        const Cost threadBefore = Cost::of(RUSAGE_THREAD);
        const Cost processBefore = Cost::of(RUSAGE_SELF);
        const auto start = Clock::now();
        run();
        const double elapsed = seconds(start);
        thread += Cost::of(RUSAGE_THREAD) - threadBefore;
        process += Cost::of(RUSAGE_SELF) - processBefore;
        trips += count;
        wallSeconds += elapsed;
        return count / elapsed;
    }
    double processMicros() const { return 1e6 * process.cpuSeconds / trips; }
    double threadMicros() const { return 1e6 * thread.cpuSeconds / trips; }
    double rate() const { return trips / wallSeconds; }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs one kind of exchange alone, for a profiler or strace -c:
// blocking, pipelined, awaited, xcb-blocking, xcb-pipelined.
QByteArray g_only;

void roundTrips(int count)
{
    Xvfb server;
    if (!server.start()) {
        std::printf("round trips: Xvfb did not start\n");
        return;
    }
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(server.display);
    XConnection connection(socket, server.authority.bytes());
    constexpr int kBatch = 100;
    constexpr int kRounds = 7;
    const int perRound = std::max(count / kRounds, kBatch);

    Spent oursSpent, oursPipelinedSpent, referenceSpent, referencePipelinedSpent;
    auto ours = [&] {
        return oursSpent.measure(perRound, [&] {
            for (int i = 0; i < perRound; ++i)
                connection.reply(XCore::getInputFocus()).wait();
        });
    };
    auto oursPipelined = [&] {
        return oursPipelinedSpent.measure(perRound, [&] {
            std::vector<XReply> batch;
            for (int done = 0; done < perRound; done += kBatch) {
                batch.clear();
                for (int i = 0; i < kBatch; ++i)
                    batch.push_back(connection.reply(XCore::getInputFocus()));
                for (XReply& reply : batch)
                    reply.wait();
            }
        });
    };
    auto oursAwaited = [&] {
        const auto start = Clock::now();
        QCoro::waitFor(coroutineRoundTrips(&connection, perRound));
        return perRound / seconds(start);
    };

#ifdef ORV_BENCH_WITH_XCB
    xcb_connection_t* xcb = xcb_connect(QByteArray(":" + QByteArray::number(server.display)).constData(), nullptr);
    const bool haveXcb = !xcb_connection_has_error(xcb);
    auto reference = [&] {
        return referenceSpent.measure(perRound, [&] {
            for (int i = 0; i < perRound; ++i)
                std::free(xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr));
        });
    };
    auto referencePipelined = [&] {
        return referencePipelinedSpent.measure(perRound, [&] {
            std::vector<xcb_get_input_focus_cookie_t> cookies(kBatch);
            for (int done = 0; done < perRound; done += kBatch) {
                for (auto& cookie : cookies)
                    cookie = xcb_get_input_focus(xcb);
                for (auto& cookie : cookies)
                    std::free(xcb_get_input_focus_reply(xcb, cookie, nullptr));
            }
        });
    };
#endif

    if (!g_only.isEmpty()) {
        double rate = 0;
        if (g_only == "blocking")
            rate = ours();
        else if (g_only == "pipelined")
            rate = oursPipelined();
        else if (g_only == "awaited")
            rate = oursAwaited();
#ifdef ORV_BENCH_WITH_XCB
        else if (g_only == "xcb-blocking" && haveXcb)
            rate = reference();
        else if (g_only == "xcb-pipelined" && haveXcb)
            rate = referencePipelined();
        xcb_disconnect(xcb);
#endif
        std::printf("%s: %.0f per second\n", g_only.constData(), rate);
        return;
    }

    ours();  // warm-up
    oursSpent = {};
    std::vector<double> blocking, pipelined, awaited, xcbBlocking, xcbPipelined, paired, pairedPipelined;
    // Interleaved rounds, medians reported: the machine's load changes over time.
    for (int round = 0; round < kRounds; ++round) {
        blocking.push_back(ours());
#ifdef ORV_BENCH_WITH_XCB
        if (haveXcb) {
            xcbBlocking.push_back(reference());
            // Measured back to back, so both saw much the same load.
            paired.push_back(blocking.back() / xcbBlocking.back());
        }
#endif
        pipelined.push_back(oursPipelined());
#ifdef ORV_BENCH_WITH_XCB
        if (haveXcb) {
            xcbPipelined.push_back(referencePipelined());
            pairedPipelined.push_back(pipelined.back() / xcbPipelined.back());
        }
#endif
        awaited.push_back(oursAwaited());
    }
    report("round trips, GetInputFocus, blocking wait", median(blocking), "trips");
    report("round trips, sync() awaited on the event loop", median(awaited), "trips");
    report("requests with replies, 100 in flight", median(pipelined), "replies");
    const auto cost = [](const char* what, const Spent& spent) {
        std::printf("%-52s %14.2f us, %.2f us on the calling thread, %.2f sleeps\n", what, spent.processMicros(),
                    spent.threadMicros(), double(spent.thread.sleeps) / spent.trips);
    };
    cost("  process CPU per blocking round trip", oursSpent);
    cost("  process CPU per reply, 100 in flight", oursPipelinedSpent);
#ifdef ORV_BENCH_WITH_XCB
    if (haveXcb) {
        report("  libxcb: round trips, GetInputFocus", median(xcbBlocking), "trips");
        report("  libxcb: requests with replies, 100 in flight", median(xcbPipelined), "replies");
        cost("  libxcb: process CPU per round trip", referenceSpent);
        cost("  libxcb: process CPU per reply, 100 in flight", referencePipelinedSpent);
        // Rates and CPU from the same rounds: the rate over all of them, so a
        // fast round cannot hide a slow one as the median does.
        std::printf("\n%-52s %14s %14s\n", "relative to libxcb, the same rounds", "rate", "process CPU");
        const auto relative = [](const char* what, const Spent& ours, const Spent& reference) {
            std::printf("%-52s %13.2fx %13.2fx\n", what, ours.rate() / reference.rate(),
                        ours.processMicros() / reference.processMicros());
        };
        relative("  blocking round trips", oursSpent, referenceSpent);
        relative("  100 in flight", oursPipelinedSpent, referencePipelinedSpent);
        std::printf("%-52s %13.2fx\n", "  blocking, median of back-to-back rounds", median(paired));
        std::printf("%-52s %13.2fx\n", "  100 in flight, median of back-to-back rounds", median(pairedPipelined));
    } else {
        std::printf("libxcb could not connect\n");
    }
    xcb_disconnect(xcb);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (argc > 3 && std::strcmp(argv[2], "--only") == 0) {
        g_only = argv[3];
        roundTrips(count > 0 ? count : 20000);
        return 0;
    }
    encoding();
    decoding();
    roundTrips(count > 0 ? count : 20000);
    return 0;
}
