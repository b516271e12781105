#pragma once

#include "OVPlatform/Core/Cancellation.h"
#include "OVSSH/SSHCommandBuilder.h"

#include <QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

class AppModel;
class QHBoxLayout;
class QScrollArea;
class ServerMonitor;
class StatusItem;
class BusySpinner;
class TerminalTab;

// The strip under an ssh tab's terminal: who is logged in where and, once the
// tab's monitor has figures, CPU with its recent history, memory, network rates,
// uptime and the fill level of the file systems worth showing. Each item opens
// its details in a popover.
//
// The bar also drives its tab's monitor: while the tab runs, the monitor samples
// at the interval of the settings; otherwise the monitor is reset to idle. A new
// tab state (running or not) or a new interval restarts that; the bar going away
// stops it, so only the tab on screen samples its host.
class ServerStatusBar : public QFrame {
    Q_OBJECT
public:
    ServerStatusBar(AppModel& model, std::shared_ptr<TerminalTab> tab, std::shared_ptr<ServerMonitor> monitor,
                    QWidget* parent = nullptr);
    ~ServerStatusBar() override;

    // "user@host": the account and host name the server reported, else the
    // session's own; the host alone without a user.
    static QString identity(const TerminalTab* tab, const ServerMonitor& monitor);

    ServerMonitor* monitor() const { return m_monitor.get(); }
    TerminalTab* tab() const { return m_tab.get(); }

    // What the row shows, for the tests and the screenshots.
    StatusItem* identityItem() const { return m_identity; }
    StatusItem* cpuItem() const { return m_cpu; }
    StatusItem* memoryItem() const { return m_memory; }
    StatusItem* sentItem() const { return m_sent; }
    StatusItem* receivedItem() const { return m_received; }
    StatusItem* uptimeItem() const { return m_uptime; }
    // The visible disk items, in the row's order.
    QList<StatusItem*> diskItems() const;
    bool showsStatistics() const;
    bool showsSpinner() const;
    int visibleSeparators() const;
    // Lays the row out now instead of on the next turn of the event loop.
    void refreshNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct TaskKey {
        bool running = false;
        qint64 interval = 0;
        bool operator==(const TaskKey&) const = default;
    };

    void scheduleRefresh();
    void refresh();
    void retranslate();
    void updateTask();
    static QCoro::Task<void> runTask(QPointer<ServerMonitor> monitor, bool running, SSHCommandBuilder builder,
                                     qint64 interval, CancellationToken token);
    QWidget* separator();
    void discard(StatusItem* item);

    AppModel& m_model;
    std::shared_ptr<TerminalTab> m_tab;
    std::shared_ptr<ServerMonitor> m_monitor;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    StatusItem* m_identity = nullptr;
    QWidget* m_firstSeparator = nullptr;
    QWidget* m_spinnerBox = nullptr;
    BusySpinner* m_spinner = nullptr;
    QWidget* m_statistics = nullptr;  // CPU to uptime, with their separators
    StatusItem* m_cpu = nullptr;
    StatusItem* m_memory = nullptr;
    StatusItem* m_sent = nullptr;
    StatusItem* m_received = nullptr;
    StatusItem* m_uptime = nullptr;
    QWidget* m_diskSeparator = nullptr;
    QWidget* m_disks = nullptr;
    QHBoxLayout* m_diskLayout = nullptr;
    std::map<QString, StatusItem*> m_diskItems;  // by mount point, so an open popover survives updates
    QStringList m_identityShown;                 // what the open connection panel was built from
    std::optional<TaskKey> m_taskKey;
    std::unique_ptr<CancellationSource> m_task;
    bool m_refreshPending = false;
};
