// The status bar and its popovers as real widgets over a monitor fed with samples,
// and the terminal area placing the bar by the setting.

#include "OVL10n/L10n.h"
#include "OVMonitor/ServerMonitor.h"
#include "OVMonitor/StatFormat.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/Monitor/ServerStatusBar.h"
#include "OVUI/Monitor/Sparkline.h"
#include "OVUI/Monitor/StatusColors.h"
#include "OVUI/Monitor/StatusDetails.h"
#include "OVUI/Monitor/StatusItem.h"
#include "OVUI/Monitor/UsageBar.h"
#include "OVUI/Support/AppearanceMode.h"
#include "OVUI/Tabs/TerminalAreaView.h"
#include "tests/OVL10n/L10nTestSupport.h"
#include "tests/OVUIMonitor/MonitorTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>
#include <cmath>
#include <limits>

namespace {

using Status = ServerMonitor::Status;

// Each case builds its own bar over a tab and a monitor made here, except the cases that open tabs
// through the model and watch the monitor its workspace keeps.
class StatusBarTest : public MonitorModelTest {
protected:
    void SetUp() override
    {
        MonitorModelTest::SetUp();
        ORV_REQUIRE_HARNESS();
    }
    // An ssh tab that never connects, and its monitor, under a shown bar.
    void makeBar(std::optional<QString> user = QStringLiteral("deploy"))
    {
        Session s;
        s.id = QUuid::createUuid();
        s.host = QStringLiteral("web-01.example.net");
        s.user = std::move(user);
        // The tab is made directly with the model's launcher rather than through openTab, so its
        // monitor below is one that only this test feeds.
        tab = std::make_shared<TerminalTab>(TerminalTab::Target::ssh(s, false), model->launcher());
        monitor = std::make_shared<ServerMonitor>(tab->connection());
        bar = std::make_unique<ServerStatusBar>(*model, tab, monitor);
        // At 1200 by 24 the row has room for every item in the fed samples; a case that needs a
        // narrower bar resizes it itself.
        bar->resize(1200, 24);
        bar->move(40, 500);
        bar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get(), 30000));
    }
    void feed(const QList<DiskUsage>& disks, int cores = 2)
    {
        // Two samples are applied; the second passes no disks, yet FiguresDisksAndTheirColours
        // still finds four disk items after feed, so the disks of the first sample stay in force.
        monitor->apply(makeSample(1, disks, cores));
        monitor->apply(makeSample(2, std::nullopt, cores));
        // The bar is refreshed at once, so what follows reads its items without waiting for it to
        // update on its own.
        bar->refreshNow();
    }
    void TearDown() override
    {
        // The bar goes before the model, since it holds a reference to the model.
        bar.reset();
        MonitorModelTest::TearDown();
    }
    static QStringList labels(QWidget* w)
    {
        QStringList texts;
        // isHidden rather than isVisible: a label counts unless it was hidden itself, so the texts
        // of a panel whose window is not on screen are still read.
        for (QLabel* l : w->findChildren<QLabel*>())
            if (!l->isHidden())
                texts << l->text();
        return texts;
    }

    std::shared_ptr<TerminalTab> tab;
    std::shared_ptr<ServerMonitor> monitor;
    std::unique_ptr<ServerStatusBar> bar;
};

TEST_F(StatusBarTest, IdentityFromTheSessionThenFromTheHostAlwaysAsPlainText)
{
    makeBar();
    EXPECT_EQ(bar->identityItem()->label(), QStringLiteral("deploy@web-01.example.net"));
    EXPECT_FALSE(bar->showsStatistics());
    EXPECT_FALSE(bar->showsSpinner());  // the tab is not active
    EXPECT_EQ(bar->visibleSeparators(), 0);

    // The host carries markup and an entity; each check below expects it back character for
    // character, never rendered.
    monitor->setIdentity(QStringLiteral("root"), QStringLiteral("<b>box</b>&amp;"));
    bar->refreshNow();
    QLabel* text = bar->identityItem()->textLabel();
    EXPECT_EQ(text->text(), QStringLiteral("root@<b>box</b>&amp;"));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(ServerStatusBar::identity(nullptr, *monitor), QStringLiteral("root@<b>box</b>&amp;"));

    ServerMonitor fresh(nullptr);
    EXPECT_EQ(ServerStatusBar::identity(nullptr, fresh), QString());
    // Replaces the bar and the tab; with an empty user the label is the host alone, without an
    // '@'.
    makeBar(QString());
    EXPECT_EQ(bar->identityItem()->label(), QStringLiteral("web-01.example.net"));
}

TEST_F(StatusBarTest, LongIdentityNeverWrapsAndTheRowScrollsSideways)
{
    makeBar();
    // Narrowed to 300 after makeBar, so the identity of twelve repeated host parts is far wider
    // than the bar.
    bar->resize(300, 24);
    monitor->setIdentity(QStringLiteral("admin"), QStringLiteral("very-long-host-name.").repeated(12));
    bar->refreshNow();
    QTest::qWait(0);
    QLabel* text = bar->identityItem()->textLabel();
    EXPECT_FALSE(text->wordWrap());
    EXPECT_GT(bar->identityItem()->width(), 300);
    // Less than two lines of the font: the label stays on one line rather than wrapping.
    EXPECT_LE(text->height(), 2 * text->fontMetrics().height() - 1);
    QScrollArea* row = bar->findChild<QScrollArea*>();
    QScrollBar* sideways = row->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    // Sent where a wheel turned over any item ends up (a sent event does not
    // travel up from the item by itself).
    QWheelEvent wheel(QPointF(10, 10), bar->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // The wheel turns vertically (0, -240) and the check is on the horizontal scroll bar: the row
    // turns a vertical wheel into sideways scrolling.
    QApplication::sendEvent(row->viewport(), &wheel);
    EXPECT_GT(sideways->value(), 0);
}

TEST_F(StatusBarTest, ConnectingTabShowsTheSpinnerUntilFiguresOrUnavailable)
{
    // A one-second interval, with a tab opened through the model, so the workspace's own monitor
    // is the one under the bar.
    model->settings().setMonitorInterval(1);
    const std::shared_ptr<TerminalTab> silent = openSilentTab();
    ServerStatusBar connecting(*model, silent, model->workspace().record(silent->id())->monitor);
    connecting.show();
    connecting.refreshNow();
    EXPECT_EQ(connecting.identityItem()->label(), QStringLiteral("ops@monitor.invalid"));
    EXPECT_TRUE(connecting.showsSpinner());
    EXPECT_FALSE(connecting.showsStatistics());
    // While connecting, the spinner has one separator before it; once the monitor is unavailable
    // the separator goes with the spinner.
    EXPECT_EQ(connecting.visibleSeparators(), 1);

    connecting.monitor()->reset(Status::unavailable);
    connecting.refreshNow();
    EXPECT_FALSE(connecting.showsSpinner());
    EXPECT_EQ(connecting.visibleSeparators(), 0);
}

TEST_F(StatusBarTest, FiguresDisksAndTheirColours)
{
    makeBar();
    // Percentages on either side of the thresholds: 84 and 85, 94 and 95, with a tmpfs mount at 99
    // that is never shown in the row.
    feed({makeDisk(QStringLiteral("/"), 84), makeDisk(QStringLiteral("/home"), 85, QStringLiteral("/dev/sda2")),
          makeDisk(QStringLiteral("/data"), 94, QStringLiteral("/dev/sdb1")),
          makeDisk(QStringLiteral("/srv"), 95, QStringLiteral("/dev/sdc1")),
          makeDisk(QStringLiteral("/run"), 99, QStringLiteral("tmpfs"), QStringLiteral("tmpfs"))});
    ASSERT_TRUE(bar->showsStatistics());
    const ServerStats& stats = *monitor->stats();
    EXPECT_EQ(bar->cpuItem()->label(), StatFormat::percent(stats.cpu));
    EXPECT_EQ(static_cast<Sparkline*>(bar->cpuItem()->accessory())->values(), monitor->cpuHistory());
    EXPECT_EQ(bar->memoryItem()->label(), QStringLiteral("4.29 GB / 8.59 GB"));
    EXPECT_EQ(bar->sentItem()->label(), StatFormat::rate(stats.sent));
    EXPECT_EQ(bar->receivedItem()->label(), StatFormat::rate(stats.received));
    EXPECT_EQ(bar->uptimeItem()->label(), StatFormat::uptime(stats.uptime));

    const QList<StatusItem*> disks = bar->diskItems();
    ASSERT_EQ(disks.size(), 4);  // tmpfs is left to the popover
    const QPalette pal = bar->palette();
    const struct {
        QString text;
        std::optional<QColor> tint;
        bool symbol;
    } expected[] = {{QStringLiteral("/: 84%"), std::nullopt, true},
                    {QStringLiteral("/home: 85%"), StatusColors::orange(pal), false},
                    {QStringLiteral("/data: 94%"), StatusColors::orange(pal), false},
                    {QStringLiteral("/srv: 95%"), StatusColors::red(pal), false}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(disks[i]->label(), expected[i].text);
        EXPECT_EQ(disks[i]->tint(), expected[i].tint) << i;
        EXPECT_EQ(!disks[i]->symbol().isEmpty(), expected[i].symbol) << i;
    }
    EXPECT_EQ(bar->visibleSeparators(), 5);  // identity, CPU, memory, network, then the disks

    // Only pseudo file systems: the row ends with the uptime.
    monitor->apply(makeSample(
        3, QList<DiskUsage>{makeDisk(QStringLiteral("/run"), 10, QStringLiteral("tmpfs"), QStringLiteral("tmpfs"))}));
    bar->refreshNow();
    EXPECT_TRUE(bar->diskItems().isEmpty());
    // The tmpfs disk leaves no item, so the separator before the disks goes too: five become four.
    EXPECT_EQ(bar->visibleSeparators(), 4);

    // A reset takes every figure away again.
    monitor->reset(Status::idle);
    bar->refreshNow();
    EXPECT_FALSE(bar->showsStatistics());
    EXPECT_EQ(bar->visibleSeparators(), 0);
}

TEST_F(StatusBarTest, MemoryWithMoreAvailableThanTotalShowsNothingUsed)
{
    makeBar();
    ServerSample a = makeSample(1), b = makeSample(2);
    // Both samples get one byte more available than total, so used would be minus one byte; the
    // label shows "0 B" used instead.
    a.memory.available = b.memory.available = a.memory.total + 1;
    monitor->apply(a);
    monitor->apply(b);
    bar->refreshNow();
    EXPECT_EQ(bar->memoryItem()->label(), QStringLiteral("0 B / 8.59 GB"));
}

TEST_F(StatusBarTest, PopoversShowTheLastSampleAndFollowIt)
{
    makeBar();
    // A mount with markup and 80 more characters, to check that plain text is kept and that the
    // name is cut to fit its column.
    const QString longMount = QStringLiteral("/srv/<b>") + QString(80, u'x');
    feed({makeDisk(QStringLiteral("/"), 50),
          makeDisk(QStringLiteral("/run"), 96, QStringLiteral("tmpfs"), QStringLiteral("tmpfs")),
          makeDisk(QStringLiteral("/mnt/<i>x</i>"), 10, QStringLiteral("/dev/sdz9"), QString()),
          makeDisk(longMount, 20, QStringLiteral("/dev/sdq1"))});

    QTest::mouseClick(bar->cpuItem(), Qt::LeftButton);
    ASSERT_TRUE(bar->cpuItem()->isOpen());
    StatusPopover* cpu = bar->cpuItem()->popover();
    EXPECT_TRUE(labels(cpu).contains(QStringLiteral("CPU")));
    EXPECT_TRUE(labels(cpu).contains(QStringLiteral("0.52  0.40  0.31")));
    EXPECT_TRUE(labels(cpu).contains(QStringLiteral("2 cores")));
    // Two cores fill one column of two rows; PanelSizes shows 20 per row in a single column (1
    // core 20, 4 cores 80), hence 40.
    EXPECT_EQ(cpu->findChild<QScrollArea*>(QStringLiteral("core-grid"))->height(), 40);
    // The popover opens above the bar.
    EXPECT_LE(cpu->geometry().bottom(), bar->mapToGlobal(QPoint(0, 0)).y());
    // A new sample updates the open panel in place: the history grows.
    QWidget* before = cpu->content();
    monitor->apply(makeSample(3));
    bar->refreshNow();
    EXPECT_EQ(cpu->content(), before);
    // Two values: the open panel's sparkline follows the monitor's CPU history after sample 3
    // without its content being replaced.
    EXPECT_EQ(cpu->content()->findChild<Sparkline*>()->values().size(), 2);
    bar->cpuItem()->setOpen(false);

    bar->memoryItem()->setOpen(true);
    EXPECT_TRUE(labels(bar->memoryItem()->popover()).contains(QStringLiteral("Buffers and cache")));
    EXPECT_TRUE(labels(bar->memoryItem()->popover()).contains(QStringLiteral("Swap")));
    bar->memoryItem()->setOpen(false);

    bar->sentItem()->setOpen(true);
    StatusPopover* net = bar->sentItem()->popover();
    // Each interface of the fed sample is named as virtual or physical; the sample's two virtual
    // ones are lo and veth.
    EXPECT_EQ(net->findChildren<QLabel*>(QStringLiteral("interface-virtual")).size(), 2);  // lo and veth
    EXPECT_EQ(net->findChildren<QLabel*>(QStringLiteral("interface-physical")).size(), 1);
    bar->sentItem()->setOpen(false);

    bar->uptimeItem()->setOpen(true);
    EXPECT_TRUE(labels(bar->uptimeItem()->popover()).contains(StatFormat::uptime(monitor->stats()->uptime)));
    bar->uptimeItem()->setOpen(false);

    ASSERT_FALSE(bar->diskItems().isEmpty());
    bar->diskItems().first()->setOpen(true);
    StatusPopover* disks = bar->diskItems().first()->popover();
    const QStringList diskTexts = labels(disks);
    EXPECT_TRUE(diskTexts.contains(QStringLiteral("/dev/sda1 (ext4)")));
    EXPECT_TRUE(diskTexts.contains(QStringLiteral("/dev/sdz9")));  // no empty brackets
    EXPECT_TRUE(diskTexts.contains(QStringLiteral("/mnt/<i>x</i>")));
    // Every label of the disk table is plain text, including the mounts written with markup.
    for (QLabel* l : disks->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
    EXPECT_EQ(disks->findChildren<QLabel*>(QStringLiteral("disk-cell-dimmed")).size(), 6);  // the tmpfs row
    const QList<UsageBar*> bars = disks->findChildren<UsageBar*>();
    ASSERT_EQ(bars.size(), 4);
    // The tmpfs row is dimmed, yet its bar at 96% still takes red, the tint the row gives 95% and
    // above.
    EXPECT_EQ(bars[1]->tint(), StatusColors::red(bars[1]->palette()));  // dimmed, still coloured
    EXPECT_EQ(disks->findChild<QScrollArea*>(QStringLiteral("disk-table"))->height(), 100);
    // A name too long for its column is cut in the middle and shown whole, as
    // plain text, in its tooltip.
    bool elidedWithTooltip = false;
    for (QLabel* l : disks->findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("/srv/<b>")) && l->text().contains(u'…'))
            elidedWithTooltip = l->toolTip() == Qt::convertFromPlainText(longMount, Qt::WhiteSpaceNoWrap);
    EXPECT_TRUE(elidedWithTooltip);

    // A reset closes the figures' popovers with their items.
    monitor->reset(Status::unavailable);
    bar->refreshNow();
    EXPECT_TRUE(bar->diskItems().isEmpty());
    bar->identityItem()->setOpen(true);
    // After the reset the identity popover says why there are no figures and still shows the
    // session's user and host.
    EXPECT_TRUE(
        labels(bar->identityItem()->popover())
            .contains(QStringLiteral("Statistics are not available for this server (they need Linux with /proc).")));
    EXPECT_TRUE(labels(bar->identityItem()->popover()).contains(QStringLiteral("deploy@web-01.example.net")));
}

// A host with many file systems: the open table keeps where the user scrolled to
// and what they selected while samples arrive, also when a row comes or goes.
TEST_F(StatusBarTest, OpenPopoversKeepScrollAndSelectionAcrossSamples)
{
    makeBar();
    // Makes count disks named /srv/volume-0 onwards, the i-th at (percent + i) % 100: disks(40,
    // 10) gives 10% to 49%.
    const auto disks = [](int count, int percent) {
        QList<DiskUsage> list;
        for (int i = 0; i < count; ++i)
            list << makeDisk(QStringLiteral("/srv/volume-%1").arg(i), (percent + i) % 100);
        return list;
    };
    monitor->apply(makeSample(1, disks(40, 10)));
    monitor->apply(makeSample(2, disks(40, 10)));
    bar->refreshNow();
    ASSERT_FALSE(bar->diskItems().isEmpty());
    StatusItem* item = bar->diskItems().first();
    item->setOpen(true);
    StatusPopover* popover = item->popover();
    const auto table = [&] { return popover->findChild<QScrollArea*>(QStringLiteral("disk-table")); };
    QScrollBar* scroll = table()->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 200);
    // 200 is a place below the top, chosen only after the maximum proves the table can scroll past
    // it.
    scroll->setValue(200);

    // disks(40, 30) moves every figure to 30%..69%, so 10% to 29% vanish from the table while its
    // rows keep their names.
    monitor->apply(makeSample(3, disks(40, 30)));
    bar->refreshNow();
    // A zero wait lets events queued by the refresh run before the scroll position is read.
    QTest::qWait(0);
    EXPECT_EQ(table()->verticalScrollBar()->value(), 200);
    EXPECT_TRUE(labels(popover).contains(QStringLiteral("30%")));  // the figures did change
    EXPECT_FALSE(labels(popover).contains(QStringLiteral("10%")));

    // One more file system: the table is built anew and still shows the same place.
    monitor->apply(makeSample(4, disks(41, 30)));
    bar->refreshNow();
    QTest::qWait(0);
    EXPECT_TRUE(labels(popover).contains(QStringLiteral("/srv/volume-40")));
    EXPECT_EQ(table()->verticalScrollBar()->value(), 200);
    item->setOpen(false);

    // The connection panel: a selection in the address survives the host's report,
    // which adds rows above it.
    bar->identityItem()->setOpen(true);
    StatusPopover* identity = bar->identityItem()->popover();
    QLabel* address = nullptr;
    for (QLabel* l : identity->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("deploy@web-01.example.net"))
            address = l;
    ASSERT_NE(address, nullptr);
    // Seven characters into "deploy@web-01.example.net" start "web-01", six long; after the host's
    // report adds rows, the same six characters must still be the only selected text.
    address->setSelection(7, 6);
    monitor->setIdentity(QStringLiteral("deploy"), QStringLiteral("web-01"));
    bar->refreshNow();
    QTest::qWait(0);
    QStringList selected;
    for (QLabel* l : identity->findChildren<QLabel*>())
        if (l->isVisible() && l->hasSelectedText())
            selected << l->selectedText();
    EXPECT_EQ(selected, QStringList{QStringLiteral("web-01")});
    EXPECT_TRUE(labels(identity).contains(QStringLiteral("Host name")));
}

// The tooltips, the figures and an open panel follow a live language switch.
TEST_F(StatusBarTest, FollowsALanguageSwitch)
{
    makeBar();
    feed({makeDisk(QStringLiteral("/"), 50)});
    ASSERT_FALSE(bar->diskItems().isEmpty());
    bar->memoryItem()->setOpen(true);
    EXPECT_TRUE(labels(bar->memoryItem()->popover()).contains(QStringLiteral("Memory")));

    // Everything is read under Russian, including the expected words through L, and English is set
    // back before the checks, so a failing check leaves English behind.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    const QString russianCPU = L("CPU load"), russianDisk = L("Disk usage"), russianMemory = L("Memory");
    const QString cpuTip = bar->cpuItem()->toolTip(), diskTip = bar->diskItems().first()->toolTip();
    const QStringList panel = labels(bar->memoryItem()->popover());
    L10n::shared().overrideForThisRun(AppLanguage::english);
    // Guards the test itself: if Russian lacked a translation, the equalities below would hold in
    // English too.
    EXPECT_NE(russianCPU, QStringLiteral("CPU load"));
    EXPECT_EQ(cpuTip, russianCPU);
    EXPECT_EQ(diskTip, russianDisk);
    EXPECT_TRUE(panel.contains(russianMemory)) << panel.join(u'|').toStdString();
    // Back in English, the tooltip follows the switch back at once.
    EXPECT_EQ(bar->cpuItem()->toolTip(), QStringLiteral("CPU load"));
}

// The colour a label's text is drawn in, read from the bar's pixels: of what is
// drawn inside the label, the colour farthest from the bar's background (the
// middle of a stroke, where no edge blends it with the background).
QColor drawnTextColour(ServerStatusBar* bar, QLabel* label)
{
    // grab gives pixels at the device pixel ratio, so the label's place in the bar is scaled by it
    // to find its pixels in the image.
    const QImage image = bar->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect area(label->mapTo(bar, QPoint(0, 0)) * ratio, label->size() * ratio);
    const QColor background = bar->palette().color(QPalette::Window);
    QColor farthest = background;
    int distance = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Distance is the sum of the three channel differences; the pixel farthest from the
            // background is taken as the text's colour.
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                          + std::abs(c.blue() - background.blue());
            if (d > distance) {
                distance = d;
                farthest = c;
            }
        }
    }
    return farthest;
}

bool closeTo(const QColor& a, const QColor& b)
{
    // Within 24 on every channel, leaving room for antialiasing and blending by the style.
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24
           && std::abs(a.blue() - b.blue()) <= 24;
}

TEST_F(StatusBarTest, DiskTextsAreDrawnInTheirTintInLightAndDark)
{
    makeBar();
    feed({makeDisk(QStringLiteral("/"), 50), makeDisk(QStringLiteral("/home"), 85, QStringLiteral("/dev/sda2")),
          makeDisk(QStringLiteral("/srv"), 95, QStringLiteral("/dev/sdc1"))});
    // Whatever the checks find, the appearance goes back to following the desktop when the test
    // ends.
    const ScopeExit restore([] { AppearanceModes::apply(AppearanceMode::system); });
    for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        SCOPED_TRACE(AppearanceModes::rawValue(mode).toStdString());
        AppearanceModes::apply(mode);
        const QPalette pal = QApplication::palette();
        const QColor orange = StatusColors::orange(pal), red = StatusColors::red(pal);
        // The bar words its figures again with the new palette on its next turn.
        QList<StatusItem*> disks;
        // The items are read again on every try: a change of palette may rebuild them, and their
        // tints must match the new palette's orange and red.
        ASSERT_TRUE(waitUntil([&] {
            disks = bar->diskItems();
            return disks.size() == 3 && disks[1]->tint() == orange && disks[2]->tint() == red;
        }));
        const QColor plain = drawnTextColour(bar.get(), disks[0]->textLabel());
        const QColor at85 = drawnTextColour(bar.get(), disks[1]->textLabel());
        const QColor at95 = drawnTextColour(bar.get(), disks[2]->textLabel());
        // The 50% disk has no tint and is drawn in the palette's window text colour; the other two
        // in their tints, in both light and dark.
        EXPECT_TRUE(closeTo(plain, pal.color(QPalette::WindowText))) << plain.name().toStdString();
        EXPECT_TRUE(closeTo(at85, orange)) << at85.name().toStdString() << " for " << orange.name().toStdString();
        EXPECT_TRUE(closeTo(at95, red)) << at95.name().toStdString() << " for " << red.name().toStdString();
    }
}

TEST_F(StatusBarTest, FiguresAndTheirPanelsFollowALiveSwitchBothWays)
{
    makeBar();
    feed({makeDisk(QStringLiteral("/"), 50)});
    bar->uptimeItem()->setOpen(true);
    // The locale in force when the test starts is captured and set back with English when it ends.
    const ScopeExit restore([before = QLocale()] {
        L10n::shared().overrideForThisRun(AppLanguage::english);
        QLocale::setDefault(before);
    });
    // The toolkit's default locale stays the one the process started in.
    const std::pair<AppLanguage, const char*> switches[] = {{AppLanguage::russian, "en_US"},
                                                            {AppLanguage::english, "ru_RU"}};
    for (const auto& [language, startedIn] : switches) {
        // Each pass sets the toolkit's default locale to the other language: en_US while switching
        // to Russian, ru_RU while switching to English.
        QLocale::setDefault(QLocale(QString::fromLatin1(startedIn)));
        // First to the other language, then to the target, so each pass is a real switch even when
        // the target is already in force.
        L10n::shared().overrideForThisRun(language == AppLanguage::russian ? AppLanguage::english
                                                                           : AppLanguage::russian);
        L10n::shared().overrideForThisRun(language);
        const bool russian = language == AppLanguage::russian;
        SCOPED_TRACE(russian ? "to Russian" : "to English");
        const QString uptime = StatFormat::uptime(monitor->stats()->uptime);
        EXPECT_EQ(bar->uptimeItem()->label(), uptime);
        // The uptime is in Cyrillic exactly when Russian is chosen, whatever the default locale
        // says, so the text follows the application's language.
        EXPECT_EQ(hasCyrillic(uptime), russian) << uptime.toStdString();
        // The panel's start date: "15 Dec 2026, 08:12" or "15 дек. 2026 г., 08:12".
        const QStringList panel = labels(bar->uptimeItem()->popover());
        EXPECT_TRUE(panel.contains(L("Started")));
        QString started;
        for (const QString& text : panel)
            if (text.contains(QStringLiteral("20")) && text.contains(u','))
                started = text;
        ASSERT_FALSE(started.isEmpty()) << panel.join(u'|').toStdString();
        EXPECT_EQ(hasCyrillic(started), russian) << started.toStdString();
    }
}

TEST(StatusBarDrawing, SparklinePoints)
{
    const QSizeF size(59, 13);
    EXPECT_TRUE(Sparkline::points({}, 60, size).isEmpty());
    EXPECT_TRUE(Sparkline::points({0.5}, 60, size).isEmpty());
    // A capacity of 1 or a zero width gives no points, like fewer than two values.
    EXPECT_TRUE(Sparkline::points({0.5, 0.5}, 1, size).isEmpty());  // never a division by zero
    EXPECT_TRUE(Sparkline::points({0.5, 0.5}, 60, QSizeF(0, 13)).isEmpty());

    const QPolygonF two = Sparkline::points({0.0, 1.0}, 60, size);
    ASSERT_EQ(two.size(), 2);
    // Each step is width / (capacity - 1) = 59 / 59 = 1, and the values sit at the right end: the
    // two points fall at 58 and 59.
    EXPECT_DOUBLE_EQ(two[0].x(), 58.0);  // the rightmost 1/59 of the width
    EXPECT_DOUBLE_EQ(two[1].x(), 59.0);
    // y is 0.5 + (1 - value) * (13 - 1): a value of 0 gives 12.5 and a value of 1 gives 0.5.
    EXPECT_DOUBLE_EQ(two[0].y(), 12.5);
    EXPECT_DOUBLE_EQ(two[1].y(), 0.5);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QPolygonF odd = Sparkline::points({-0.2, nan, 1.7, -inf, inf, 1e308}, 60, size);
    // -0.2, NaN and -inf lie at the bottom as 0 would; 1.7, inf and 1e308 at the top as 1 would.
    const double expectedY[] = {12.5, 12.5, 0.5, 12.5, 0.5, 0.5};
    ASSERT_EQ(odd.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(odd[i].y(), expectedY[i]) << i;

    // More values than the width holds: only those that show, from the left edge.
    const QPolygonF many = Sparkline::points(QList<double>(500, 0.5), 60, size);
    // Of 500 values only 60 fit in a capacity of 60; they span the whole width, x from 0 to 59.
    ASSERT_EQ(many.size(), 60);
    EXPECT_DOUBLE_EQ(many.first().x(), 0.0);
    EXPECT_DOUBLE_EQ(many.last().x(), 59.0);
}

TEST(StatusBarDrawing, HostileFiguresDrawInsideTheirArea)
{
    // Drawn on a transparent image larger than the widget: nothing lands outside.
    Sparkline line(60);
    line.resize(54, 13);
    line.setValues({-1e308, std::nan(""), 1e308, 0.5, -0.0});
    QImage image(80, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Drawn at (10, 10), so the widget's 54 by 13 covers x 10 to 63 and y 10 to 22; any pixel
    // drawn outside that fails.
    line.render(&image, QPoint(10, 10));
    bool drewInside = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const bool inside = x >= 10 && x < 64 && y >= 10 && y < 23;
            if (qAlpha(image.pixel(x, y)) != 0) {
                EXPECT_TRUE(inside) << x << "," << y;
                drewInside = true;
            }
        }
    EXPECT_TRUE(drewInside);

    const struct {
        double share;
        double drawn;
    } shares[] = {{-0.5, 0}, {0, 0}, {0.25, 0.25}, {1, 1}, {1.2, 1}, {std::nan(""), 1}, {-1e308, 0}};
    for (const auto& c : shares)
        EXPECT_DOUBLE_EQ(UsageBar::clamped(c.share), c.drawn) << c.share;
}

TEST(StatusBarDrawing, PanelSizes)
{
    const struct {
        int cores, width, columns, height;
    } grids[] = {{1, 240, 1, 20},   {4, 240, 1, 80},   {5, 340, 2, 60},
                 {16, 340, 2, 160}, {17, 520, 4, 100}, {64, 520, 4, 260}};
    for (const auto& g : grids) {
        const StatusDetails::CoreGrid got = StatusDetails::coreGrid(g.cores);
        EXPECT_EQ(got.panelWidth, g.width) << g.cores;
        EXPECT_EQ(got.columns, g.columns) << g.cores;
        EXPECT_EQ(got.height, g.height) << g.cores;
    }
    EXPECT_EQ(StatusDetails::diskTableHeight(1), 40);
    EXPECT_EQ(StatusDetails::diskTableHeight(20), 320);
    // Two load figures give no text; three are printed with two decimals and two spaces between
    // them.
    EXPECT_EQ(StatusDetails::loadText({1, 2}), QString());
    EXPECT_EQ(StatusDetails::loadText({1, 0.5, 12.25}), QStringLiteral("1.00  0.50  12.25"));
}

TEST_F(StatusBarTest, TheSettingShowsAndHidesTheBarUnderSSHTabsOnly)
{
    // The area builds its bar from the model's settings and selected tab, so no makeBar here.
    TerminalAreaView area(*model);
    area.resize(900, 600);
    area.show();
    const std::shared_ptr<TerminalTab> ssh = openSilentTab();
    ASSERT_TRUE(area.statusBar());
    EXPECT_EQ(area.statusBar()->tab(), ssh.get());
    // Disabling the monitor removes the bar rather than hiding it; enabling it again builds a new
    // one.
    model->settings().setMonitorEnabled(false);
    EXPECT_FALSE(area.statusBar());
    model->settings().setMonitorEnabled(true);
    ASSERT_TRUE(area.statusBar());

    model->settings().setShowLocalBanner(false);
    model->openLocalTerminal();
    // A local terminal opened through the model has no bar under it; selecting the ssh tab again
    // brings a bar back, shown and 24 high.
    EXPECT_FALSE(area.statusBar());
    model->workspace().setSelectedTabID(ssh->id());
    ASSERT_TRUE(area.statusBar());
    EXPECT_TRUE(area.statusBar()->isVisible());
    EXPECT_EQ(area.statusBar()->height(), 24);
}

}  // namespace
