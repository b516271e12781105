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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get()));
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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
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
