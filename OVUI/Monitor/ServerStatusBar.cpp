/*
 * Shows, for one terminal tab, a fixed-height bar with user@host, a spinner while the first
 * figures are awaited, and the CPU, memory, network, uptime and disk items of a ServerMonitor.
 * Monitor and tab signals only schedule a refresh; these are folded into one zero-delay call that
 * relabels the items, calls refreshDetails on them and keeps one disk item per mount point.
 * Sampling runs as a coroutine that updateTask starts whenever the running flag or the monitor
 * interval changes, cancelling the previous one through its CancellationSource. An event filter
 * turns the mouse wheel into sideways scrolling of the row.
 */
#include "OVUI/Monitor/ServerStatusBar.h"

#include "OVL10n/L10n.h"
#include "OVMonitor/DiskFilter.h"
#include "OVMonitor/ServerMonitor.h"
#include "OVMonitor/StatFormat.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Monitor/Sparkline.h"
#include "OVUI/Monitor/StatusColors.h"
#include "OVUI/Monitor/StatusDetails.h"
#include "OVUI/Monitor/StatusItem.h"
#include "OVUI/Support/BusySpinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace {

constexpr int kBarHeight = 24;

bool isRunning(const TerminalTab& tab)
{
    return tab.state().kind == TerminalTab::State::Kind::running;
}

}  // namespace

ServerStatusBar::ServerStatusBar(AppModel& model, std::shared_ptr<TerminalTab> tab,
                                 std::shared_ptr<ServerMonitor> monitor, QWidget* parent)
    : QFrame(parent), m_model(model), m_tab(std::move(tab)), m_monitor(std::move(monitor))
{
    setObjectName(QStringLiteral("server-status-bar"));
    setFixedHeight(kBarHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Both scroll bars are off; the row moves only through the wheel filter below.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    outer->addWidget(m_scroll);

    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(4, 0, 4, 0);
    m_rowLayout->setSpacing(0);

    // The detail builders capture raw pointers; the shared pointers held in m_tab and m_monitor
    // keep both objects alive for the bar's lifetime.
    TerminalTab* t = m_tab.get();
    ServerMonitor* mon = m_monitor.get();
    m_identity = new StatusItem(QStringLiteral("person.crop.circle"),
                                [t, mon] { return StatusDetails::identity(t, *mon); });
    m_identity->setObjectName(QStringLiteral("status-identity"));
    m_rowLayout->addWidget(m_identity);
    m_firstSeparator = separator();
    m_rowLayout->addWidget(m_firstSeparator);
    m_spinnerBox = new QWidget;
    auto* spinnerRow = new QHBoxLayout(m_spinnerBox);
    spinnerRow->setContentsMargins(8, 0, 8, 0);
    m_spinner = new BusySpinner(12, m_spinnerBox);
    m_spinner->setObjectName(QStringLiteral("status-spinner"));
    spinnerRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_rowLayout->addWidget(m_spinnerBox);

    m_statistics = new QWidget;
    auto* stats = new QHBoxLayout(m_statistics);
    stats->setContentsMargins(0, 0, 0, 0);
    stats->setSpacing(0);
    // The sparkline holds as many values as the monitor's CPU history keeps.
    auto* spark = new Sparkline(ServerMonitor::historyCapacity);
    spark->setFixedSize(54, 13);
    // Each detail builder returns nullptr while the monitor has no stats.
    m_cpu = new StatusItem(
        QStringLiteral("cpu"),
        [mon]() -> QWidget* { return mon->stats() ? StatusDetails::cpu(*mon->stats(), mon->cpuHistory()) : nullptr; },
        spark);
    m_cpu->setObjectName(QStringLiteral("status-cpu"));
    m_cpu->setMinimumTextWidth(32);
    m_memory = new StatusItem(QStringLiteral("memorychip"), [mon]() -> QWidget* {
        return mon->stats() ? StatusDetails::memory(mon->stats()->memory) : nullptr;
    });
    m_memory->setObjectName(QStringLiteral("status-memory"));
    // Sent and received share one builder, so both open the same network panel.
    const auto networkDetails = [mon]() -> QWidget* {
        return mon->stats() ? StatusDetails::network(*mon->stats()) : nullptr;
    };
    m_sent = new StatusItem(QStringLiteral("arrow.up"), networkDetails);
    m_sent->setObjectName(QStringLiteral("status-sent"));
    m_sent->setMinimumTextWidth(54);
    m_received = new StatusItem(QStringLiteral("arrow.down"), networkDetails);
    m_received->setObjectName(QStringLiteral("status-received"));
    m_received->setMinimumTextWidth(54);
    m_uptime = new StatusItem(QStringLiteral("clock"), [mon]() -> QWidget* {
        return mon->stats() ? StatusDetails::uptime(*mon->stats()) : nullptr;
    });
    m_uptime->setObjectName(QStringLiteral("status-uptime"));
    stats->addWidget(m_cpu);
    stats->addWidget(separator());
    stats->addWidget(m_memory);
    stats->addWidget(separator());
    stats->addWidget(m_sent);
    stats->addWidget(m_received);
    stats->addWidget(separator());
    stats->addWidget(m_uptime);
    m_diskSeparator = separator();
    stats->addWidget(m_diskSeparator);
    m_disks = new QWidget;
    m_diskLayout = new QHBoxLayout(m_disks);
    m_diskLayout->setContentsMargins(0, 0, 0, 0);
    m_diskLayout->setSpacing(0);
    stats->addWidget(m_disks);
    m_rowLayout->addWidget(m_statistics);
    m_rowLayout->addStretch(1);
    m_scroll->setWidget(m_row);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);

    // These only schedule: several signals in one event-loop turn lead to a single refresh.
    connect(m_monitor.get(), &ServerMonitor::statusChanged, this, &ServerStatusBar::scheduleRefresh);
    connect(m_monitor.get(), &ServerMonitor::statsChanged, this, &ServerStatusBar::scheduleRefresh);
    connect(m_monitor.get(), &ServerMonitor::cpuHistoryChanged, this, &ServerStatusBar::scheduleRefresh);
    connect(m_monitor.get(), &ServerMonitor::userChanged, this, &ServerStatusBar::scheduleRefresh);
    connect(m_monitor.get(), &ServerMonitor::hostChanged, this, &ServerStatusBar::scheduleRefresh);
    connect(m_tab.get(), &TerminalTab::stateChanged, this, &ServerStatusBar::scheduleRefresh);
    connect(m_tab.get(), &TerminalTab::targetChanged, this, &ServerStatusBar::scheduleRefresh);
    // stateChanged drives both the refresh and updateTask; updateTask restarts sampling only when
    // the running flag it derives has changed.
    connect(m_tab.get(), &TerminalTab::stateChanged, this, &ServerStatusBar::updateTask);
    connect(&m_model.settings(), &AppSettings::monitorIntervalChanged, this, &ServerStatusBar::updateTask);
    connect(&L10n::shared(), &L10n::languageChanged, this, &ServerStatusBar::retranslate);
    // retranslate also performs the first refresh, and updateTask starts the first task.
    retranslate();
    updateTask();
}

void ServerStatusBar::retranslate()
{
    m_identity->setToolTip(L("User and host"));
    m_cpu->setToolTip(L("CPU load"));
    m_memory->setToolTip(L("Memory: used / total"));
    m_sent->setToolTip(L("Network: sent"));
    m_received->setToolTip(L("Network: received"));
    m_uptime->setToolTip(L("Uptime"));
    // Disk items are made with this tooltip too, in refresh.
    for (auto& [mount, item] : m_diskItems)
        item->setToolTip(L("Disk usage"));
    // The figures and open panels are worded again too, the connection panel with them.
    m_identityShown.clear();
    refresh();
}

ServerStatusBar::~ServerStatusBar()
{
    // Cancelling the token ends the sampling coroutine; the coroutine holds the monitor only
    // through a QPointer.
    if (m_task)
        m_task->cancel();
}

bool ServerStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    // The row scrolls sideways when the window is narrower than it; a mouse wheel
    // has only the vertical direction to offer for that.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
        QScrollBar* sideways = m_scroll->horizontalScrollBar();
        // A vertical notch of 120 lowers the scroll value by 60; a horizontal delta, when present,
        // is used instead. Returning true keeps the scroll area from handling the wheel itself.
        sideways->setValue(sideways->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void ServerStatusBar::changeEvent(QEvent* event)
{
    // The disk colours are resolved against the palette: light and dark differ.
    if (event->type() == QEvent::PaletteChange)
        scheduleRefresh();
    QFrame::changeEvent(event);
}

QString ServerStatusBar::identity(const TerminalTab* tab, const ServerMonitor& monitor)
{
    // The monitor's user wins; otherwise a non-empty session user; with none, only the host is
    // returned. The host comes from the monitor, else the session, else is empty.
    const std::optional<Session> session = tab ? tab->session() : std::nullopt;
    std::optional<QString> user = monitor.user();
    if (!user && session && session->user && !session->user->isEmpty())
        user = session->user;
    const QString host = monitor.host() ? *monitor.host() : session ? session->host : QString();
    return user ? *user + u'@' + host : host;
}

QWidget* ServerStatusBar::separator()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("status-separator"));
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(2, 0, 2, 0);
    auto* line = new QFrame(box);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(12);
    l->addWidget(line, 0, Qt::AlignVCenter);
    return box;
}

void ServerStatusBar::updateTask()
{
    // Keyed by running flag and interval: a stateChanged that leaves the tab running, or not
    // running, starts no new task.
    const TaskKey key{isRunning(*m_tab), m_model.settings().monitorInterval()};
    if (m_taskKey == key)
        return;
    m_taskKey = key;
    if (m_task)
        m_task->cancel();
    // A new source per task, so cancelling it reaches only this run.
    m_task = std::make_unique<CancellationSource>();
    // The builder and interval as they are now: a later change starts a new task.
    QCoro::Task<void> running = runTask(QPointer<ServerMonitor>(m_monitor.get()), key.running,
                                        m_model.launcher().builder, key.interval, m_task->token());
    Q_UNUSED(running);  // runs on by itself until its token is cancelled
}

QCoro::Task<void> ServerStatusBar::runTask(QPointer<ServerMonitor> monitor, bool running, SSHCommandBuilder builder,
                                           qint64 interval, CancellationToken token)
{
    // The monitor may already be gone; then there is nothing to do.
    if (!monitor)
        co_return;
    // A tab that is not running gets no sampling: the monitor is reset to idle and the task ends.
    if (!running) {
        monitor->reset(ServerMonitor::Status::idle);
        co_return;
    }
    // The coroutine stays alive until the monitor's run finishes, which the token can bring about.
    auto sampling = monitor->run(std::move(builder), interval, std::move(token));
    co_await std::move(sampling);
}

void ServerStatusBar::scheduleRefresh()
{
    // Several fields change per sample: lay the row out once for all of them.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    // The timer has this as context, so it does not fire after the bar is gone; a direct refresh
    // in between clears the flag and the queued call then does nothing.
    QTimer::singleShot(0, this, [this] {
        if (m_refreshPending)
            refresh();
    });
}

void ServerStatusBar::refreshNow()
{
    // Skips the coalescing and applies the monitor's state at once.
    refresh();
}

void ServerStatusBar::refresh()
{
    // Cleared first, so a signal that arrives during or after this refresh schedules a new one.
    m_refreshPending = false;
    const ServerMonitor& mon = *m_monitor;
    m_identity->setLabel(identity(m_tab.get(), mon));
    // The connection panel holds selectable text: build it again only when what
    // it shows changed, not with every sample.
    const std::optional<Session> session = m_tab->session();
    // The comparison key: user, host, session target and whether the monitor is unavailable ("1")
    // or not ("0").
    const QStringList shown{mon.user().value_or(QString()), mon.host().value_or(QString()),
                            session ? session->target() : QString(),
                            QString::number(int(mon.status() == ServerMonitor::Status::unavailable))};
    if (shown != m_identityShown) {
        m_identityShown = shown;
        m_identity->refreshDetails();
    }

    const std::optional<ServerStats>& stats = mon.stats();
    // The spinner shows only for an active tab whose monitor is idle and has no figures yet; an
    // unavailable monitor without figures hides spinner, statistics and the first separator.
    const bool spinning = !stats && mon.status() == ServerMonitor::Status::idle && m_tab->state().isActive();
    m_firstSeparator->setVisible(stats.has_value() || spinning);
    m_spinnerBox->setVisible(spinning);
    m_statistics->setVisible(stats.has_value());

    if (!stats) {
        // The figures went (a reset): so do their popovers.
        for (StatusItem* item : {m_cpu, m_memory, m_sent, m_received, m_uptime})
            item->setOpen(false);
        // Every disk item goes, so the next sample builds fresh ones.
        for (auto& [mount, item] : m_diskItems)
            discard(item);
        m_diskItems.clear();
        m_row->adjustSize();
        return;
    }

    m_cpu->setLabel(StatFormat::percent(stats->cpu));
    // The accessory is the Sparkline handed to m_cpu's constructor, so the cast holds.
    static_cast<Sparkline*>(m_cpu->accessory())->setValues(mon.cpuHistory());
    m_memory->setLabel(StatFormat::bytes(stats->memory.used()) + QStringLiteral(" / ")
                       + StatFormat::bytes(stats->memory.total));
    m_sent->setLabel(StatFormat::rate(stats->sent));
    m_received->setLabel(StatFormat::rate(stats->received));
    m_uptime->setLabel(StatFormat::uptime(stats->uptime));
    for (StatusItem* item : {m_cpu, m_memory, m_sent, m_received, m_uptime})
        item->refreshDetails();

    // Only the disks that DiskFilter::visible keeps get an item.
    const QList<DiskUsage> visible = DiskFilter::visible(stats->disks);
    std::map<QString, StatusItem*> kept;
    ServerMonitor* monPtr = m_monitor.get();
    for (const DiskUsage& disk : visible) {
        StatusItem* item = nullptr;
        // A reused item is taken out of m_diskItems; whatever remains there afterwards belongs to
        // mounts that vanished and is discarded below.
        if (auto found = m_diskItems.find(disk.mount); found != m_diskItems.end()) {
            item = found->second;
            m_diskItems.erase(found);
        } else {
            item = new StatusItem(QString(), [monPtr]() -> QWidget* {
                return monPtr->stats() ? StatusDetails::disks(monPtr->stats()->disks) : nullptr;
            });
            item->setObjectName(QStringLiteral("status-disk"));
            item->setToolTip(L("Disk usage"));
        }
        if (kept.count(disk.mount)) {  // the same mount point twice: show it once
            // The second occurrence got a new item, since the first took the existing one out of
            // m_diskItems.
            if (kept[disk.mount] != item)
                discard(item);
            continue;
        }
        kept[disk.mount] = item;
        // The tint depends on the percentage and the current palette, which is why a palette
        // change schedules a refresh.
        const int percent = disk.percent();
        item->setLabel(disk.mount + QStringLiteral(": ") + QString::number(percent) + u'%',
                       StatusColors::diskTint(percent, palette()));
        item->refreshDetails();
    }
    for (auto& [mount, item] : m_diskItems)
        discard(item);
    // From here m_diskItems holds exactly the shown mounts, ordered by mount name, not by listing.
    m_diskItems = kept;
    // Lay the disk items out in the order of the listing, the first with the symbol.
    bool first = true;
    int index = 0;
    // A second pass, because the map's order is not the listing's.
    for (const DiskUsage& disk : visible) {
        auto found = m_diskItems.find(disk.mount);
        if (found == m_diskItems.end())
            continue;
        StatusItem* item = found->second;
        // An item is moved only when out of place: listing [/, /home] over layout [/home, /] moves
        // / from index 1 to index 0.
        if (m_diskLayout->indexOf(item) != index) {
            m_diskLayout->removeWidget(item);
            m_diskLayout->insertWidget(index, item);
        }
        // Only the first disk shows the drive symbol; the others get an empty one.
        item->setSymbol(first ? QStringLiteral("internaldrive") : QString());
        item->show();
        first = false;
        ++index;
    }
    // With no visible disk, their separator and container hide.
    m_diskSeparator->setVisible(!m_diskItems.empty());
    m_disks->setVisible(!m_diskItems.empty());
    m_row->adjustSize();
}

QList<StatusItem*> ServerStatusBar::diskItems() const
{
    QList<StatusItem*> items;
    // Empty while the monitor has no figures; otherwise in layout order, which refresh keeps equal
    // to the listing order.
    if (!m_monitor->stats())
        return items;
    for (int i = 0; i < m_diskLayout->count(); ++i)
        if (auto* item = qobject_cast<StatusItem*>(m_diskLayout->itemAt(i)->widget()))
            items.append(item);
    return items;
}

bool ServerStatusBar::showsStatistics() const
{
    // isHidden answers by the widget's own flag, so it holds even while the bar itself is not on
    // screen.
    return !m_statistics->isHidden();
}

bool ServerStatusBar::showsSpinner() const
{
    return !m_spinnerBox->isHidden();
}

void ServerStatusBar::discard(StatusItem* item)
{
    // The popover closes and the item leaves the layout and the screen at once; deleteLater defers
    // its destruction to the event loop.
    item->setOpen(false);
    m_diskLayout->removeWidget(item);
    item->hide();
    item->deleteLater();
}

int ServerStatusBar::visibleSeparators() const
{
    int count = 0;
    // isVisibleTo(m_row) leaves out separators under hidden parents: with figures and no disks,
    // four of the five count; with only the spinner, one.
    const QList<QWidget*> all = m_row->findChildren<QWidget*>(QStringLiteral("status-separator"));
    for (QWidget* s : all)
        if (s->isVisibleTo(m_row))
            ++count;
    return count;
}
