// The container that shows a tab's terminal view in the main window.

#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVTerminal/TerminalHostView.h"
#include "OVTerminal/TerminalTab.h"
#include "OVTerminal/TerminalTheme.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QLayout>
#include <QPalette>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

QColor marginColour(TerminalContainerView& container)
{
    return container.grab().toImage().pixelColor(2, 2);
}

QPalette paletteWithWindow(const QColor& window)
{
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, window);
    return p;
}

}  // namespace

TEST(TerminalHostView, HoldsOneViewWithItsMarginsAndMovesItBetweenContainers)
{
    ORV_REQUIRE_HARNESS();
    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    OVTerminalView* view = TerminalTabView::make(tab);

    auto first = std::make_unique<TerminalContainerView>();
    first->resize(600, 400);
    first->attach(view);
    first->attach(view);  // already here: nothing changes
    EXPECT_EQ(first->layout()->count(), 1);
    first->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get(), 30000));
    EXPECT_EQ(view->geometry(), first->rect().adjusted(12, 6, -8, -6));

    TerminalContainerView second;
    second.attach(view);
    EXPECT_EQ(view->parentWidget(), &second);
    EXPECT_EQ(first->layout()->count(), 0) << "the old container is left empty";
    EXPECT_EQ(second.layout()->count(), 1);

    // A container going away never takes the tab's view with it.
    QPointer<OVTerminalView> alive(view);
    TerminalContainerView* third = new TerminalContainerView;
    third->attach(view);
    delete third;
    ASSERT_TRUE(alive);
    EXPECT_EQ(view->parentWidget(), nullptr);
    second.attach(view);
    EXPECT_EQ(view->parentWidget(), &second);
}

TEST(TerminalHostView, MarginFollowsTheLightOrDarkTheme)
{
    ORV_REQUIRE_HARNESS();
    TerminalContainerView container;
    container.resize(200, 100);
    container.setPalette(paletteWithWindow(Qt::white));
    EXPECT_EQ(marginColour(container), TerminalTheme::light().background);
    container.setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x20)));
    EXPECT_EQ(marginColour(container), TerminalTheme::dark().background);
}

TEST(TerminalHostView, RepresentableFocusesTheViewOnlyOnceShown)
{
    ORV_REQUIRE_HARNESS();
    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    TerminalViewRepresentable representable{&tab};

    // Never shown: the queued focus does nothing and nothing complains.
    std::unique_ptr<TerminalContainerView> hidden(representable.makeView());
    QTest::qWait(20);
    EXPECT_FALSE(TerminalTabView::make(tab)->hasFocus());
    EXPECT_EQ(hidden->content(), TerminalTabView::make(tab));

    QWidget window;
    window.resize(500, 300);
    auto* layout = new QVBoxLayout(&window);
    TerminalContainerView* shown = representable.makeView(&window);
    layout->addWidget(shown);
    EXPECT_EQ(hidden->content(), nullptr) << "the view moved to the new container";
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return TerminalTabView::make(tab)->hasFocus(); }, 10000));

    // Updating puts the view back after something else took it.
    hidden->attach(TerminalTabView::make(tab));
    representable.updateView(shown);
    EXPECT_EQ(TerminalTabView::make(tab)->parentWidget(), shown);
}

TEST(TerminalHostView, ADragFromTheMarginSelectsFromTheFirstColumn)
{
    ORV_REQUIRE_HARNESS();
    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    OVTerminalView* view = TerminalTabView::make(tab);
    TerminalContainerView container;
    container.resize(600, 400);
    container.attach(view);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container, 30000));
    tab.terminalSession().feed("first line\r\nsecond line");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->emulator()->lineText(1).startsWith(u"second"); }));

    // Pressed in the left margin level with the first line, released after "first".
    const QSize cell = view->cellSize();
    const QPoint inMargin(TerminalContainerView::leadingMargin / 2, view->y() + cell.height() / 2);
    const QPoint afterWord = view->pos() + QPoint(5 * cell.width(), cell.height() / 2);
    QTest::mousePress(&container, Qt::LeftButton, Qt::NoModifier, inMargin);
    QTest::mouseMove(&container, afterWord);
    QTest::mouseRelease(&container, Qt::LeftButton, Qt::NoModifier, afterWord);
    EXPECT_EQ(view->selectedText(), QStringLiteral("first"));
    EXPECT_TRUE(view->hasFocus() || !container.isActiveWindow());
}

TEST(TerminalHostView, MarginTakesTheColourOfAScreenFilledWithIt)
{
    ORV_REQUIRE_HARNESS();
    TerminalTab tab(TerminalTab::Target::local(), SSHLauncher{});
    OVTerminalView* view = TerminalTabView::make(tab);
    TerminalContainerView container;
    // Half a row more than 20 rows: a strip of the view lies below the last row.
    const int cellHeight = view->cellSize().height();
    container.resize(600, TerminalContainerView::topMargin + TerminalContainerView::bottomMargin + 20 * cellHeight
                              + cellHeight / 2);
    container.attach(view);
    container.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rows() == 20; }));
    const QColor themed = view->defaultBackground();
    ASSERT_EQ(marginColour(container), themed);

    // The container's margin, and the strip below the last row inside the view.
    auto edges = [&] {
        const QImage image = container.grab().toImage();
        return std::pair(image.pixelColor(2, 2), image.pixelColor(view->x() + 2, view->geometry().bottom()));
    };
    auto waitForEdges = [&](const QColor& colour) {
        return QTest::qWaitFor([&] { return edges() == std::pair(colour, colour); }, 5000);
    };

    const QColor blue = view->paletteColor(4);
    tab.terminalSession().feed("\x1b[44m\x1b[2J\x1b[H");
    EXPECT_TRUE(waitForEdges(blue)) << "a screen cleared in blue";
    // The alternate screen has a background of its own; the main screen's comes back.
    tab.terminalSession().feed("\x1b[0m\x1b[?1049h");
    EXPECT_TRUE(waitForEdges(themed)) << "the alternate screen";
    tab.terminalSession().feed("\x1b[?1049l");
    EXPECT_TRUE(waitForEdges(blue)) << "back on the main screen";
    // Colour on part of the screen leaves the margin to the whole screen's background.
    tab.terminalSession().feed("\x1b[2J\x1b[41m\x1b[K\x1b[0m");
    EXPECT_TRUE(waitForEdges(themed)) << "cleared in the default colour, one row red";
    // Reverse video turns the whole terminal round, its margin with it.
    tab.terminalSession().feed("\x1b[?5h");
    EXPECT_TRUE(waitForEdges(view->defaultForeground())) << "reverse video";
    tab.terminalSession().feed("\x1b[?5l");
    EXPECT_TRUE(waitForEdges(themed));
}
