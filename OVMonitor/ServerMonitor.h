#pragma once

#include "OVMonitor/ServerSample.h"
#include "OVMonitor/ServerStats.h"
#include "OVPlatform/Core/Cancellation.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVSSH/TabConnection.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <optional>

// The server-status model of one ssh tab. While its status bar runs it, it waits
// for the tab's master connection, runs the status script over it as one
// long-lived multiplexed ssh command, parses the output and publishes figures
// computed from consecutive samples. Main thread only.
//
// Observation: each observed field has a getter and a change signal, emitted only
// when the value changes. `user`, `host` and the latest disk and interface lists
// survive restarts and resets.
class ServerMonitor : public QObject {
    Q_OBJECT
public:
    enum class Status { idle, live, unavailable };

    static constexpr int historyCapacity = 60;
    static constexpr int diskEvery = 5;

    // The pauses of the loop; tests shorten them.
    struct Timing {
        std::chrono::milliseconds quickPoll{250};  // between the first master checks
        std::chrono::milliseconds slowPoll{1000};  // between later ones
        int quickPolls = 40;
        std::chrono::milliseconds restartPause{2000};  // after a stream ended
        // After giving up the loop keeps looking at a slow pace, so a host that
        // comes back (or gets its /proc) shows figures again without a reconnect.
        std::chrono::milliseconds retryAfterGivingUp{30000};
        // A stream that yields no line for this long (plus three intervals) is
        // taken for a host that stopped answering.
        std::chrono::milliseconds stallGrace{10000};
    };

    // The monitor sees its tab only through the tab's connection (session and
    // state), which the tab owns; a run ends idle once the connection is gone.
    explicit ServerMonitor(TabConnection* tab, QObject* parent = nullptr);
    ~ServerMonitor() override;

    TabConnection* connection() const { return m_tab; }

    Status status() const { return m_status; }
    const std::optional<ServerStats>& stats() const { return m_stats; }
    const QList<double>& cpuHistory() const { return m_cpuHistory; }
    const std::optional<QString>& user() const { return m_user; }
    const std::optional<QString>& host() const { return m_host; }
    const QList<DiskUsage>& disks() const { return m_disks; }
    const QSet<QString>& physical() const { return m_physical; }

    const Timing& timing() const { return m_timing; }
    void setTiming(const Timing& timing) { m_timing = timing; }

    // Samples the tab's host every `interval` seconds until the token is cancelled,
    // the tab is gone or stops being active. Returns at once for a tab without a
    // session. At most one run per monitor at a time (the status bar sees to it).
    QCoro::Task<void> run(SSHCommandBuilder builder, qint64 interval, CancellationToken token);

    // Sets the status and drops the statistics, the CPU history and the sample the
    // next statistics would be computed from.
    void reset(Status status);
    // Takes one parsed cycle: statistics appear from the second sample of a run.
    void apply(const ServerSample& sample);
    void setIdentity(const QString& user, const QString& host);

    // Loops of any monitor that have not finished yet (they finish soon after
    // their token is cancelled or their monitor is gone).
    static int runningLoops();

signals:
    void statusChanged();
    void statsChanged();
    void cpuHistoryChanged();
    void userChanged();
    void hostChanged();
    // A run started the status script with this interval.
    void streamStarted(qint64 interval);

private:
    static QCoro::Task<void> loop(QPointer<ServerMonitor> self, SSHCommandBuilder builder, qint64 interval,
                                  CancellationToken token);
    void setStatus(Status status);
    void setStats(const std::optional<ServerStats>& stats);
    void setCpuHistory(const QList<double>& history);

    QPointer<TabConnection> m_tab;
    Status m_status = Status::idle;
    std::optional<ServerStats> m_stats;
    QList<double> m_cpuHistory;
    std::optional<QString> m_user;
    std::optional<QString> m_host;
    std::optional<ServerSample> m_previous;
    QList<DiskUsage> m_disks;
    QSet<QString> m_physical;
    Timing m_timing;
};
