// A local terminal opened from the empty state, ended and restarted as a user
// does it.

#include "tests/OVUIEndToEnd/EndToEndFixture.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVUI/Tabs/TerminalAreaView.h"
#include "OVTerminal/TerminalTab.h"
#include "tests/support/TestHarness.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

using LocalTerminalEndToEnd = EndToEndTest;

TEST_F(LocalTerminalEndToEnd, OpensFromTheEmptyStateEndsWithItsCodeAndRestarts)
{
    ORV_REQUIRE_HARNESS();
    TerminalAreaView* area = m_window->terminalArea();
    ASSERT_TRUE(area->showsEmptyState());
    // With no tabs open, the empty state's button must create exactly one tab, select it and
    // replace the empty state.
    QTest::mouseClick(area->emptyState()->localTerminalButton(), Qt::LeftButton);
    ASSERT_EQ(m_model->workspace().tabs().size(), 1);
    const std::shared_ptr<TerminalTab> tab = m_model->workspace().tabs().first();
    EXPECT_EQ(m_model->workspace().selectedTabID(), tab->id());
    EXPECT_FALSE(area->showsEmptyState());
    // The marker's output shows the local shell reads input before the exit command is typed.
    ASSERT_TRUE(answers(tab, QStringLiteral("local-up")));
    EXPECT_FALSE(area->banner()->isVisible());

    // A nonzero code (3) lets the test check that the state and the banner both carry the shell's
    // own code.
    QTest::keyClicks(TerminalTabView::of(*tab), QStringLiteral("exit 3"));
    QTest::keyClick(TerminalTabView::of(*tab), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return tab->state().kind == TerminalTab::State::Kind::exited; }));
    EXPECT_EQ(tab->state().exitCode, 3);
    ASSERT_TRUE(waitFor([&] { return area->banner()->isVisible(); }));
    EXPECT_EQ(area->banner()->label()->text(), QStringLiteral("Shell exited (exit code 3)"));

    // The banner's button restarts the shell in the same tab object, so tab stays valid and the
    // count stays one.
    QTest::mouseClick(area->banner()->button(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return isRunning(tab); }));
    EXPECT_FALSE(area->banner()->isVisible());
    EXPECT_EQ(m_model->workspace().tabs().size(), 1) << "restart reuses the tab";
    // A marker other than local-up keeps the first run's output on screen from satisfying this
    // check.
    ASSERT_TRUE(answers(tab, QStringLiteral("local-again")));
}

}  // namespace
