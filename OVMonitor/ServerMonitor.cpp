/*
 * Runs the monitoring loop of a ServerMonitor as a coroutine. It polls ControlMasterManager until
 * the tab's master connection is up, then opens a RemoteStream of the status script and feeds each
 * line to a ServerMonitorParser. Identities go to setIdentity and samples go to apply. A stall
 * timer and the caller's token both cancel one CancellationSource, which ends the current read.
 * After a stream ends the loop pauses and restarts. Once too many runs in a row yield no sample,
 * it marks the monitor unavailable and retries at a slow pace. The loop holds its monitor only
 * through a QPointer and rechecks it after every await, so a deleted monitor ends the loop.
 */
#include "OVMonitor/ServerMonitor.h"

#include "OVMonitor/ServerMonitorParser.h"
#include "OVMonitor/ServerMonitorScript.h"
#include "OVPlatform/Core/TimerWait.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSSH/ControlMasterManager.h"
#include "OVSSH/RemoteStream.h"

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Counts loops that have started and not yet returned, across all monitors.
std::atomic<int> g_runningLoops{0};

struct LoopCount {
    LoopCount() { ++g_runningLoops; }
    ~LoopCount() { --g_runningLoops; }
};

// A pause that a cancelled token cuts short (the caller checks the token after).
QCoro::Task<void> pause(std::chrono::milliseconds duration, CancellationToken token)
{
    if (token.isCancelled())
        co_return;
    // The timer lives in the coroutine frame. guard turns null once the timer is destroyed, so a
    // late cancellation finds nothing to start.
    QTimer timer;
    timer.setSingleShot(true);
    QPointer<QTimer> guard(&timer);
    // cancel() may come from any thread: the timer is only touched on its own.
    CancellationRegistration registration(token, [guard] {
        QMetaObject::invokeMethod(
            guard,
            [guard] {
                if (guard)
                    guard->start(0);
            },
            Qt::QueuedConnection);
    });
    timer.start(duration);
    co_await TimerWait::timeoutOf(timer);
}

bool isRunning(const TabConnection* tab)
{
    return tab && tab->state().kind == ConnectionState::Kind::running;
}

// The reader thread of a stream is joined when the stream goes: never on the
// main thread, where ssh taking a moment to exit would freeze the window.
void dropStream(std::shared_ptr<RemoteStream> stream)
{
    if (!stream)
        return;
    // stop() comes first, and the last reference is then released on a worker thread, where the
    // reader thread's join happens.
    stream->stop();
    (void)WorkerPool::start([stream = std::move(stream)]() mutable { stream.reset(); });
}

}  // namespace

ServerMonitor::ServerMonitor(TabConnection* tab, QObject* parent) : QObject(parent), m_tab(tab) {}

ServerMonitor::~ServerMonitor() = default;

int ServerMonitor::runningLoops()
{
    return g_runningLoops.load();
}

QCoro::Task<void> ServerMonitor::run(SSHCommandBuilder builder, qint64 interval, CancellationToken token)
{
    // loop is static and takes a QPointer rather than this, so it can notice that the monitor was
    // deleted while it was suspended.
    auto looping = loop(QPointer<ServerMonitor>(this), std::move(builder), interval, std::move(token));
    co_await std::move(looping);
}

QCoro::Task<void> ServerMonitor::loop(QPointer<ServerMonitor> self, SSHCommandBuilder builder, qint64 interval,
                                      CancellationToken token)
{
    // Declared first so the count drops on every co_return.
    const LoopCount counted;
    if (!self || !self->m_tab)
        co_return;
    const std::optional<Session> session = self->m_tab->session();
    if (!session)
        co_return;
    const Timing timing = self->m_timing;
    const int seconds = int(std::clamp<qint64>(interval, 1, 3600));
    const QString command = ServerMonitorScript::command(seconds, diskEvery);
    // The limit is three intervals plus the grace. At 5 seconds with the default 10 s grace, a
    // stream silent for 25 s counts as stalled.
    const auto stallLimit = timing.stallGrace + std::chrono::milliseconds(3000LL * seconds);

    int failedRuns = 0;
    bool masterWasUp = false;
    while (!token.isCancelled()) {
        // Wait for the tab's master connection, for as long as the tab is active.
        int attempts = 0;
        for (;;) {
            auto checking = ControlMasterManager::isMasterRunning(*session, builder);
            const bool up = co_await std::move(checking);
            // The monitor may be deleted while the check runs. Every await below is followed by
            // the same check.
            if (!self)
                co_return;
            if (up)
                break;
            if (token.isCancelled() || !self->m_tab || !self->m_tab->state().isActive()) {
                self->reset(Status::idle);
                co_return;
            }
            ++attempts;
            // A master that went away under a running tab: the last figures are
            // no longer the host's, so they go rather than look live.
            if (masterWasUp && attempts == timing.quickPolls)
                self->reset(Status::unavailable);
            // attempts 1 to quickPolls - 1 wait quickPoll; later attempts wait slowPoll.
            auto sleeping = pause(attempts < timing.quickPolls ? timing.quickPoll : timing.slowPoll, token);
            co_await std::move(sleeping);
            if (!self)
                co_return;
        }
        if (token.isCancelled())
            co_return;
        masterWasUp = true;

        // The first sample of a new stream must not be diffed against the last sample of the old
        // one.
        self->m_previous.reset();
        ServerMonitorParser parser;
        std::shared_ptr<RemoteStream> stream;
        try {
            stream = RemoteStream::lines(command, *session, builder);
        } catch (const OVError&) {
            self->reset(Status::unavailable);
            co_return;
        }
        emit self->streamStarted(seconds);

        // One source stops the stream for both reasons: the caller cancelling, and
        // a host that stopped answering.
        CancellationSource streamCancel;
        // forward relays the caller's cancellation into streamCancel, and the stall timer cancels
        // the same source.
        CancellationRegistration forward(token, [streamCancel]() mutable { streamCancel.cancel(); });
        QTimer stall;
        stall.setSingleShot(true);
        QObject::connect(&stall, &QTimer::timeout, &stall, [streamCancel]() mutable { streamCancel.cancel(); });
        bool produced = false;
        bool unsupported = false;
        bool stalled = false;
        for (;;) {
            // The timer is restarted before each read, so the limit measures the gap between two
            // lines.
            stall.start(stallLimit);
            std::optional<QString> line;
            try {
                auto reading = RemoteStream::nextLine(stream, streamCancel.token());
                line = co_await std::move(reading);
            } catch (const CancelledError&) {
                // A cancellation the caller did not make can only come from the stall timer.
                stalled = !token.isCancelled();
            }
            if (!self || token.isCancelled()) {
                dropStream(std::move(stream));
                co_return;
            }
            // An empty optional from nextLine means the stream ended.
            if (stalled || !line)
                break;
            std::optional<ServerMonitorParser::Event> event = parser.feed(*line);
            if (!event)
                continue;
            if (const auto* identity = std::get_if<ServerMonitorParser::Identity>(&*event)) {
                self->setIdentity(identity->user, identity->host);
            } else if (const auto* sample = std::get_if<ServerSample>(&*event)) {
                self->apply(*sample);
                produced = true;
            } else {
                // Any other event kind is treated as the script's unsupported marker, and the run
                // gives up at once.
                unsupported = true;
                break;
            }
        }
        stall.stop();
        dropStream(std::move(stream));

        if (unsupported) {
            self->reset(Status::unavailable);
        } else {
            if (!self->m_tab || !isRunning(self->m_tab)) {
                self->reset(Status::idle);
                co_return;
            }
            if (stalled)
                self->reset(Status::unavailable);
            auto pausing = pause(timing.restartPause, token);
            co_await std::move(pausing);
            if (!self || token.isCancelled())
                co_return;
            // A run with data sets the count to 1, not 0. A run with data followed by two empty
            // runs gives 1, 2, 3 and reaches the limit.
            failedRuns = produced ? 1 : failedRuns + 1;
            if (failedRuns < 3)
                continue;
            self->reset(Status::unavailable);
        }

        // Given up for now: look again at a slow pace while the tab runs; one more
        // run without data gives up again.
        auto waiting = pause(timing.retryAfterGivingUp, token);
        co_await std::move(waiting);
        if (!self || token.isCancelled())
            co_return;
        if (!self->m_tab || !isRunning(self->m_tab)) {
            self->reset(Status::idle);
            co_return;
        }
        // The count is set one short of the limit. A single empty run after the retry then gives
        // up again, while a run with data resets the count to 1.
        failedRuns = 2;
    }
}

void ServerMonitor::reset(Status status)
{
    setStatus(status);
    setStats(std::nullopt);
    m_previous.reset();
    setCpuHistory({});
}

void ServerMonitor::apply(const ServerSample& sample)
{
    // Disk and physical lists are optional in a sample. The last ones received are kept and reused
    // for samples that lack them.
    if (sample.disks)
        m_disks = *sample.disks;
    if (sample.physical)
        m_physical = QSet<QString>(sample.physical->begin(), sample.physical->end());
    // Statistics need two samples, so the first sample of a run only becomes m_previous. A failed
    // compute keeps the earlier figures and status.
    if (m_previous) {
        if (std::optional<ServerStats> stats = ServerStats::compute(*m_previous, sample, m_disks, m_physical)) {
            setStats(stats);
            setStatus(Status::live);
            QList<double> history = m_cpuHistory;
            history.append(stats->cpu);
            // Keeps the newest historyCapacity values: appending a 61st value drops the oldest
            // one.
            if (history.size() > historyCapacity)
                history.remove(0, history.size() - historyCapacity);
            setCpuHistory(history);
        }
    }
    m_previous = sample;
}

void ServerMonitor::setIdentity(const QString& user, const QString& host)
{
    if (m_user != user) {
        m_user = user;
        emit userChanged();
    }
    if (m_host != host) {
        m_host = host;
        emit hostChanged();
    }
}

void ServerMonitor::setStatus(Status status)
{
    // Each setter returns early on an equal value, so signals fire only on real changes.
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void ServerMonitor::setStats(const std::optional<ServerStats>& stats)
{
    if (m_stats == stats)
        return;
    m_stats = stats;
    emit statsChanged();
}

void ServerMonitor::setCpuHistory(const QList<double>& history)
{
    // Element by element: NaN never equals itself, but computed fractions are finite.
    if (m_cpuHistory == history)
        return;
    m_cpuHistory = history;
    emit cpuHistoryChanged();
}
