// The status bar's popovers at a large font on a screen of a user's size, opened
// from an item at the bottom of a window that fills the screen: each lies inside
// the screen's free area and shows every label and figure whole; the processor
// panel shows all of eight cores, each figure as it is ("100%" never reads ")0%").

#include "OVMonitor/StatFormat.h"
#include "OVUI/Monitor/StatusDetails.h"
#include "OVUI/Monitor/StatusItem.h"
#include "tests/OVUIFit/WindowFitTest.h"
#include "tests/support/EventLoopWait.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace {

ServerStats busyHost()
{
    ServerStats stats;
    stats.cpu = 0.57;
    stats.cores = {1.0, 0.14, 0.05, 0.5, 1.0, 0.999, 0.0, 0.33};
    stats.load = {12.52, 10.4, 9.31};
    stats.memory = {64ull << 30, 3ull << 30, 40ull << 30, 900ull << 20, 30ull << 30, 8ull << 30, 2ull << 30};
    stats.interfaces = {{QStringLiteral("enp3s0f1"), 12.5e6, 3.2e6, 812ull << 30, 97ull << 30, true},
                        {QStringLiteral("docker0"), 0, 0, 1ull << 20, 2ull << 20, false},
                        {QStringLiteral("lo"), 1500, 1500, 77ull << 20, 77ull << 20, false}};
    stats.uptime = 3 * 86400 + 5 * 3600 + 17 * 60;
    return stats;
}

TEST_F(WindowFitTest, StatusPopoversShowEveryFigureWholeOnScreen)
{
    QWidget& parent = mainWindow();
    const ServerStats stats = busyHost();
    const QList<double> history{0.2, 0.5, 0.57};
    const std::pair<const char*, StatusItem::DetailsBuilder> panels[] = {
        {"cpu", [&] { return StatusDetails::cpu(stats, history); }},
        {"memory", [&] { return StatusDetails::memory(stats.memory); }},
        {"network", [&] { return StatusDetails::network(stats); }},
        {"uptime", [&] { return StatusDetails::uptime(stats); }},
    };
    // The bar's place: along the bottom of the window, an item at each end.
    auto* bar = new QWidget(&parent);
    bar->setGeometry(0, parent.height() - 24, parent.width(), 24);
    bar->show();
    forEachLanguage([&](AppLanguage language) {
        for (const auto& [name, details] : panels) {
            SCOPED_TRACE(name);
            for (bool atLeft : {true, false}) {
                auto* item = new StatusItem(QStringLiteral("cpu"), details, nullptr, bar);
                item->adjustSize();
                item->move(atLeft ? 0 : bar->width() - item->width(), 0);
                item->show();
                item->setOpen(true);
                StatusPopover* popover = item->popover();
                ASSERT_TRUE(popover);
                ASSERT_TRUE(QTest::qWaitForWindowExposed(popover, 30000));
                waitUntil([&] { return insideArea(popover) && everyTextWhole(popover); }, 5000);
                EXPECT_TRUE(insideArea(popover));
                EXPECT_TRUE(everyTextWhole(popover));
                if (std::string_view(name) == "cpu") {
                    const auto* grid = popover->findChild<QScrollArea*>(QStringLiteral("core-grid"));
                    ASSERT_TRUE(grid);
                    EXPECT_LE(grid->widget()->height(), grid->viewport()->height()) << "eight cores in view";
                    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
                    QStringList shares;
                    for (const QLabel* label : grid->widget()->findChildren<QLabel*>())
                        if (label->alignment() & Qt::AlignRight)
                            shares << label->text();
                    for (double share : stats.cores)
                        EXPECT_TRUE(shares.contains(StatFormat::percent(share))) << shares.join(u' ').toStdString();
                    if (!atLeft)
                        saveScreenshot(QStringLiteral("cpu-popover-16pt"), language);
                }
                item->setOpen(false);
                delete item;
            }
        }
    });
}

}  // namespace
