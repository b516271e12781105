// Prints how long the X11 side takes to start: the embedded server process alone
// (launch until it reports its display), and the whole X11 service (server,
// connection, window manager taking over the display) until it gives ":N". Run it
// from a build made without sanitizers: x11_start_bench [starts, default 20]

#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/Service/X11Service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the time elapsed from `since` to now, in fractional milliseconds, on the monotonic
// clock.
double milliseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Sorts its own copy of the samples, and prints "no sample" when there are none, because front()
// and back() need at least one. The median is the element at size/2, so with 20 samples it is the
// 11th smallest.
void report(const char* what, std::vector<double> samples)
{
    if (samples.empty()) {
        std::printf("%-44s %s\n", what, "no sample");
        return;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("%-44s median %7.1f ms   best %7.1f ms   worst %7.1f ms\n", what, samples[samples.size() / 2],
                samples.front(), samples.back());
}

// Each round first times a bare server start, then a whole service start, each in a fresh
// temporary directory. A failure is printed and adds no sample, so either list may end up shorter
// than `starts`. Sets *done last, which main waits for.
QCoro::Task<void> measure(X11ServerInstallation installation, int starts, std::shared_ptr<bool> done)
{
    std::vector<double> server, service;
    // One host screen of the same 1440 x 900 size the bare server is started with.
    const QList<X11HostScreen> screens{{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), 1}};
    for (int i = 0; i < starts; ++i) {
        QTemporaryDir dir(QStringLiteral("/tmp/orvbench-XXXXXX"));
        try {
            auto process = std::make_shared<X11ServerProcess>(installation, dir.path());
            const auto start = Clock::now();
            QCoro::Task<X11ServerProcess::Endpoint> launching = process->start(1440, 900, 96);
            co_await std::move(launching);
            server.push_back(milliseconds(start));
            // Stopping the server before the service starts keeps the two runs apart.
            process->stop();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "server start failed: %s\n", error.what());
        }
        QTemporaryDir serviceDir(QStringLiteral("/tmp/orvbench-XXXXXX"));
        X11Service x11(serviceDir.path(), installation);
        x11.setScreenSource([screens] { return screens; });
        try {
            const auto start = Clock::now();
            QCoro::Task<QString> running = x11.ensureRunning();
            co_await std::move(running);
            service.push_back(milliseconds(start));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "service start failed: %s\n", error.what());
        }
        // Shutdown runs after a failed start too, so no round leaves a service behind for the next
        // one.
        x11.shutdown();
    }
    std::printf("X11 side start-up, 1440 x 900 at 96 dpi, %d starts each\n", starts);
    report("server process alone (Xvfb until :N)", server);
    report("X11 service (server, connection, manager)", service);
    *done = true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for input that is not a number, and max turns that into 1 start.
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::optional<X11ServerInstallation> installation = X11ServerInstallation::locate(QProcessEnvironment());
    if (!installation) {
        std::fprintf(stderr, "Xvfb is not installed\n");
        return 1;
    }
    auto done = std::make_shared<bool>(false);
    QCoro::Task<void> run = measure(*installation, starts, done);
    // Nothing awaits `run`, so the event loop has to be pumped here until the coroutine reports
    // that it is done.
    while (!*done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return 0;
}
