/*
 * Takes two pictures whose text depends on data: the server status bar with disks tinted by use,
 * and the file panel with small sizes after the language is switched while it is on screen. The
 * disk figures are built with makeDisk and makeSample and applied straight to a ServerMonitor, so
 * no server is asked. The panel scene lists a local folder through listLocalFolder and queues
 * downloads that finish at once, so the transfer list has entries.
 */
#include "tests/screenshots/LanguageShots.h"

#include "tests/OVMonitor/MonitorSamples.h"
#include "tests/screenshots/ShotEventLoop.h"
#include "tests/screenshots/ShotLooks.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVL10n/L10n.h"
#include "OVMonitor/ServerMonitor.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Monitor/ServerStatusBar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QVBoxLayout>

void shootDiskTints(AppModel& model, const ShotSink& sink)
{
    // A tab that never starts: the bar's own task leaves the figures to the samples.
    Session session;
    session.id = QUuid::createUuid();
    session.host = QStringLiteral("web-01.example.net");
    session.user = QStringLiteral("deploy");
    // The tab is built but never started; it only lends its connection to each look's monitor and
    // its identity to the bar.
    const auto tab = std::make_shared<TerminalTab>(TerminalTab::Target::ssh(session, false), model.launcher());
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        const auto monitor = std::make_shared<ServerMonitor>(tab->connection());
        // The bar at the foot of a strip of window, as it lies under a terminal.
        QWidget strip;
        auto* column = new QVBoxLayout(&strip);
        // The top margin of 36 leaves the bar at the foot of the 60-pixel-high strip.
        column->setContentsMargins(0, 36, 0, 0);
        auto* bar = new ServerStatusBar(model, tab, monitor, &strip);
        column->addWidget(bar);
        strip.resize(1180, 60);
        strip.show();
        const QList<DiskUsage> disks{makeDisk(QStringLiteral("/"), 50),
                                     makeDisk(QStringLiteral("/home"), 85, QStringLiteral("/dev/sda2")),
                                     makeDisk(QStringLiteral("/srv"), 95, QStringLiteral("/dev/sdb1"))};
        // Two samples with the same disks are applied before refreshNow, so the bar builds its
        // items from them at once, without waiting for its own timer.
        monitor->apply(makeSample(1, disks));
        monitor->apply(makeSample(2, disks));
        bar->refreshNow();
        // A missing disk item skips only this look's picture; the other looks are still taken.
        if (bar->diskItems().size() != 3) {
            sink.fail(QStringLiteral("the status bar shows no three disks"));
            continue;
        }
        settle(100);
        sink.save(look.prefix + QStringLiteral("10-status-disk-tints"), strip.grab().toImage());
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

void shootPanelAfterLiveSwitch(AppModel& model, const QString& scratch, const ShotSink& sink)
{
    const QString folder = scratch + QStringLiteral("/sizes");
    QDir().mkpath(folder + QStringLiteral("/logs"));
    // The sizes are in bytes, written as that many 'x' characters, from 1 byte up to 1'234'567.
    const std::pair<const char*, int> files[] = {{"one.txt", 1},     {"two.txt", 2},
                                                 {"five.txt", 5},    {"twenty-two.txt", 22},
                                                 {"page.html", 220}, {"archive.tar", 1'234'567}};
    for (const auto& [name, size] : files) {
        QFile made(folder + QLatin1Char('/') + QLatin1String(name));
        if (made.open(QIODevice::WriteOnly))
            made.write(QByteArray(size, 'x'));
    }
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    if (!listLocalFolder(browser, folder, sink))
        return;
    // A finished download of 220 bytes and one of 22.
    for (const uint64_t bytes : {uint64_t(220), uint64_t(22)}) {
        // Each job only reports progress equal to its size, so the download finishes without
        // reading anything through the client.
        browser.transfers().enqueue(std::make_shared<TransferItem>(
            QStringLiteral("page-%1.html").arg(bytes), TransferItem::Direction::download, bytes,
            [bytes](SFTPClient&, const SFTPProgress& progress, const CancellationToken&) { progress(bytes); }));
    }
    // A download still active after the wait is reported, but the pictures are taken anyway.
    if (!waitFor([&] { return !browser.transfers().hasActive(); }, 10000))
        sink.fail(QStringLiteral("the downloads of the live switch did not end"));

    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        const QString look = mode == AppearanceMode::dark ? QStringLiteral("dark-") : QStringLiteral("light-");
        // The panel is built in English, then Russian is set while it is shown, giving the "ru-"
        // picture. English then comes back for the "en-" picture of the same panel.
        L10n::shared().overrideForThisRun(AppLanguage::english);
        model.settings().setAppearance(mode);
        FileBrowserPanel panel(&browser, nullptr, std::make_shared<TabEditors>());
        panel.resize(320, 460);
        panel.move(0, 0);
        panel.show();
        settle();
        // The panel stays on screen while the language changes under it.
        L10n::shared().overrideForThisRun(AppLanguage::russian);
        settle();
        sink.save(look + QStringLiteral("ru-22-files-after-live-switch"), panel.grab().toImage());
        L10n::shared().overrideForThisRun(AppLanguage::english);
        settle();
        sink.save(look + QStringLiteral("en-22-files-after-live-switch-back"), panel.grab().toImage());
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}
