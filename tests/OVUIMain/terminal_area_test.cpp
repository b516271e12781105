/*
 * Drives MainWindow's terminal area through its widgets: the empty state, the tab strip, the
 * banner shown when a shell ends or a connection fails, language switching and the recent rows.
 * TerminalAreaTest builds on UiModelTest, which supplies model and m_dir, and points HOME at an
 * empty folder for each test. Tests act through clicks, sent events or model calls. Shell start
 * and exit are asynchronous, so they are awaited with waitFor, and showsPrompt and isRunning read
 * a tab's emulator and state. One test drives the real pointer and keys with xdotool under an
 * OpenboxSession.
 */
#include "OVUI/MainWindow.h"
#include "OVL10n/L10n.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVUI/Tabs/TabStripView.h"
#include "OVUI/Tabs/TerminalAreaView.h"
#include "OVSSH/SSHLauncher.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVTerminal/TerminalTab.h"
#include "tests/support/DesktopTools.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"
#include "OVPlatform/Core/UUIDText.h"
#include "tests/OVUIMain/UiModelFixture.h"
#include "tests/OVUIMain/UiTestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// The local shell is the user's login shell: give it an empty home, so what the
// machine's own profile does at login (it may wait on locks) stays out of the test.
class TerminalAreaTest : public UiModelTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so m_dir exists before the home folder is made inside it.
        UiModelTest::SetUp();
        // Read before HOME is replaced, so TearDown can put the user's value back.
        savedHome = qgetenv("HOME");
        // Asserted, since a HOME pointing at a folder that does not exist would reach the shell
        // unchecked.
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
    }
    void TearDown() override { qputenv("HOME", savedHome); }
    QByteArray savedHome;
};

QAction* actionTitled(QMenu* menu, const QString& text)
{
    // Matches the exact text, so the first action whose label equals it wins.
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    // A null result lets a test assert that an entry is absent, as with Reconnect.
    return nullptr;
}

// The shell's prompt is on screen: typing before it would be lost to its start-up.
bool showsPrompt(const std::shared_ptr<TerminalTab>& tab)
{
    // The emulator is dereferenced once and read through a reference for the whole scan.
    const auto grid = TerminalTabView::of(*tab)->emulator();
    const TerminalEmulator& emulator = *grid;
    // Every line is scanned, not only the cursor's, so a prompt anywhere in the history counts;
    // for example, "user@host:~$ " trims to a line ending in '$'.
    for (int r = 0; r < emulator.lineCount(); ++r) {
        const QString line = emulator.lineText(r).trimmed();
        if (line.endsWith(u'#') || line.endsWith(u'$'))
            return true;
    }
    return false;
}

bool isRunning(const std::shared_ptr<TerminalTab>& tab)
{
    // Only the running kind counts; a tab that is starting or has exited gives false.
    return tab->state().kind == TerminalTab::State::Kind::running;
}

TEST_F(TerminalAreaTest, EmptyStateOpensALocalTerminalAndTheEndedBannerRestartsIt)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    // Allows 30 seconds for the window to be mapped before any widget is checked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    TerminalAreaView* area = window.terminalArea();
    EXPECT_TRUE(area->showsEmptyState());
    EXPECT_FALSE(area->tabStrip()->isVisible());
    EXPECT_FALSE(area->emptyState()->recentHeading()->isVisible());  // nothing connected yet

    // One click on the empty state's button must open exactly one tab and leave the empty state.
    area->emptyState()->localTerminalButton()->click();
    ASSERT_EQ(model->workspace().tabs().size(), 1);
    const std::shared_ptr<TerminalTab> tab = model->workspace().tabs().first();
    EXPECT_FALSE(area->showsEmptyState());
    EXPECT_TRUE(area->tabStrip()->isVisible());
    ASSERT_TRUE(area->terminalContainer());
    EXPECT_EQ(area->terminalContainer()->content(), TerminalTabView::of(*tab));
    // The shell reaches running asynchronously, hence waitFor rather than a direct check.
    ASSERT_TRUE(waitFor([&] { return isRunning(tab); }));
    EXPECT_FALSE(area->banner()->isVisible());

    ASSERT_TRUE(waitFor([&] { return showsPrompt(tab); }));
    // Types "exit 3" then Return, so the shell ends with code 3, which both the banner and the
    // terminal's hint must report.
    QTest::keyClicks(TerminalTabView::of(*tab), QStringLiteral("exit 3"));
    QTest::keyClick(TerminalTabView::of(*tab), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return tab->state().kind == TerminalTab::State::Kind::exited; }));
    EXPECT_TRUE(area->banner()->isVisible());
    // The terminal gives the banner room and keeps its last line, the exit code and
    // the hint, in view above it.
    const auto lastLineShown = [&] {
        QWidget* view = TerminalTabView::of(*tab);
        const QRect viewRect(view->mapTo(&window, QPoint()), view->size());
        const QRect bannerRect(area->banner()->mapTo(&window, QPoint()), area->banner()->size());
        const auto grid = TerminalTabView::of(*tab)->emulator();
        const TerminalEmulator& e = *grid;
        bool hintOnScreen = false;
        for (int r = std::max(0, e.lineCount() - e.rows()); r < e.lineCount(); ++r)
            hintOnScreen = hintOnScreen || e.lineText(r).contains(QStringLiteral("Shell exited, exit code 3"));
        // All three must hold: the hint is on screen, the view does not overlap the banner, and
        // the grid's full row height fits in the view.
        return hintOnScreen && !viewRect.intersects(bannerRect)
               && e.rows() * TerminalTabView::of(*tab)->cellSize().height() <= view->height();
    };
    EXPECT_TRUE(waitFor(lastLineShown));
    EXPECT_EQ(area->banner()->label()->text(), QStringLiteral("Shell exited (exit code 3)"));
    // The button text carries its shortcut after two spaces.
    EXPECT_EQ(area->banner()->button()->text(), QStringLiteral("Restart  Ctrl+Shift+R"));
    TabButton* button = area->tabStrip()->tabButton(tab->id());
    ASSERT_TRUE(button);
    // An exited tab shows this symbol on its tab button.
    EXPECT_EQ(button->stateSymbol(), QStringLiteral("bolt.horizontal.circle"));

    area->banner()->button()->click();
    // The tab is active at once after the click and the banner is hidden at once; running follows
    // later, hence the wait.
    EXPECT_TRUE(tab->state().isActive());
    EXPECT_FALSE(area->banner()->isVisible());
    ASSERT_TRUE(waitFor([&] { return isRunning(tab); }));
    // Once the shell runs again, the tab button goes back to the terminal symbol.
    EXPECT_EQ(button->stateSymbol(), QStringLiteral("apple.terminal"));

    // Closing the only tab returns the area to the empty state and hides the strip.
    model->workspace().closeTab(tab->id());
    EXPECT_TRUE(area->showsEmptyState());
    EXPECT_FALSE(area->tabStrip()->isVisible());
}

TEST_F(TerminalAreaTest, TabStripSelectsClosesReordersAndOffersItsMenu)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    TabStripView* strip = window.terminalArea()->tabStrip();

    strip->newTerminalButton()->click();
    const std::shared_ptr<TerminalTab> first = model->workspace().tabs().first();
    ASSERT_TRUE(waitFor([&] { return isRunning(first); }));
    {  // one tab: nothing else to close; a running tab cannot be restarted
        // The menu is held in a unique_ptr, so it is deleted when the block ends.
        std::unique_ptr<QMenu> menu(strip->tabButton(first->id())->makeContextMenu(nullptr));
        EXPECT_FALSE(actionTitled(menu.get(), QStringLiteral("Close Other Tabs"))->isEnabled());
        EXPECT_FALSE(actionTitled(menu.get(), QStringLiteral("Restart"))->isEnabled());
        // A local tab's menu has no Reconnect entry at all, not a disabled one.
        EXPECT_EQ(actionTitled(menu.get(), QStringLiteral("Reconnect")), nullptr);
    }
    strip->newTerminalButton()->click();
    ASSERT_EQ(model->workspace().tabs().size(), 2);
    const std::shared_ptr<TerminalTab> second = model->workspace().tabs().at(1);
    // A new tab becomes the selected one.
    EXPECT_EQ(model->workspace().selectedTabID(), second->id());
    EXPECT_TRUE(strip->tabButton(second->id())->isSelected());
    EXPECT_FALSE(strip->tabButton(first->id())->isSelected());
    // The selected tab shows its close button; another only while hovered.
    EXPECT_TRUE(strip->tabButton(second->id())->closeButton()->isVisible());
    EXPECT_FALSE(strip->tabButton(first->id())->closeButton()->isVisible());

    // Clicks near the button's top-left corner to select the first tab.
    QTest::mouseClick(strip->tabButton(first->id()), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(model->workspace().selectedTabID(), first->id());

    // Drops: only a tab id moves a tab; a sidebar payload is refused.
    TabButton* target = strip->tabButton(first->id());
    // A payload prefixed with "session:" is refused and leaves the order as it was.
    EXPECT_FALSE(target->dropText(QStringLiteral("session:") + UUIDText::format(second->id())));
    // Dropping a tab's id onto its own button is accepted and changes nothing.
    EXPECT_TRUE(target->dropText(UUIDText::format(first->id())));
    EXPECT_EQ(model->workspace().tabs().first(), first);
    // Dropping the second tab's id onto the first moves it in front, giving [second, first].
    EXPECT_TRUE(target->dropText(UUIDText::format(second->id())));
    EXPECT_EQ(model->workspace().tabs().first(), second);
    // The strip's buttons follow the model's new order.
    EXPECT_EQ(strip->tabButtons().first()->tabID(), second->id());

    // A remote title is outside text: plain in the label and the tooltip.
    first->terminalTitleChanged(QStringLiteral("<b>x</b> a&b"));
    TabButton* b = strip->tabButton(first->id());
    EXPECT_EQ(b->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(b->toolTip().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; a&amp;b"))) << b->toolTip().toStdString();
    // The window title follows the selected tab's title.
    EXPECT_TRUE(window.windowTitle().startsWith(first->title()));

    {
        std::unique_ptr<QMenu> menu(strip->tabButton(first->id())->makeContextMenu(nullptr));
        QAction* others = actionTitled(menu.get(), QStringLiteral("Close Other Tabs"));
        ASSERT_TRUE(others && others->isEnabled());
        // Triggered inside the block, before the unique_ptr deletes the menu.
        others->trigger();
    }
    ASSERT_EQ(model->workspace().tabs().size(), 1);
    EXPECT_EQ(model->workspace().tabs().first(), first);
    // The strip can remove buttons after the model changes, so the button count is awaited.
    EXPECT_TRUE(waitFor([&] { return strip->tabButtons().size() == 1; }));
    strip->tabButton(first->id())->closeButton()->click();
    // The close button removes the last tab at once, with no wait.
    EXPECT_TRUE(model->workspace().tabs().isEmpty());
}

TEST_F(TerminalAreaTest, ATabsMenuLeavesNoHoverLookBehindThePointerUnderAWindowManager)
{
    ORV_REQUIRE_HARNESS();
    OpenboxSession openbox;
    // The window manager must be running; otherwise the test stops with openbox's reason.
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();
    model->settings().setShowLocalBanner(false);
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    TabStripView* strip = window.terminalArea()->tabStrip();
    strip->newTerminalButton()->click();
    // Two tabs, so the first is not selected and its close button shows only while it is hovered.
    strip->newTerminalButton()->click();
    const QUuid first = model->workspace().tabs().first()->id();
    TabButton* button = strip->tabButton(first);
    ASSERT_TRUE(waitFor([&] { return button->isVisible() && button->width() > 0; }));
    ASSERT_FALSE(button->isSelected());
    // Real input, as the user gives it: the pointer, its right button, the keys.
    const auto pointTo = [](const QPoint& global) {
        // Moves the real pointer to global coordinates through xdotool, so the window manager and
        // Qt see true motion.
        DesktopTools::xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())});
    };
    const QPoint onTab = button->mapToGlobal(button->rect().center());
    const QPoint awayFromTabs = window.terminalArea()->mapToGlobal(window.terminalArea()->rect().center());

    // The menu closed with Escape, and the menu's Duplicate Tab (which selects the
    // new tab), each with the pointer gone from the tab meanwhile.
    for (const bool duplicate : {false, true}) {
        SCOPED_TRACE(duplicate ? "Duplicate Tab" : "Escape");
        // The pointer over the tab gives it its hover look: background and ×.
        int nudge = 0;
        ASSERT_TRUE(waitFor(
            [&] {
                pointTo(onTab + QPoint(nudge++ % 2, 0));
                return button->closeButton()->isVisible();
            },
            10000));
        // Button 3 is the right button, which opens the tab's context menu.
        DesktopTools::xdotool({"click", "3"});
        QMenu* menu = nullptr;
        // The lambda assigns menu as it polls, so menu is set once the active popup is a QMenu.
        ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 10000));
        if (duplicate) {
            QAction* action = actionTitled(menu, QStringLiteral("Duplicate Tab"));
            ASSERT_TRUE(action);
            // The menu must be mapped before actionGeometry is turned into a screen position.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 30000));
            pointTo(menu->mapToGlobal(menu->actionGeometry(action).center()));
            // Waits until the hover highlights Duplicate Tab, so the click lands on it.
            ASSERT_TRUE(waitFor([&] { return menu->activeAction() == action; }, 10000));
            DesktopTools::xdotool({"click", "1"});
            // The pointer leaves the tabs only after the click, so the menu has closed with the
            // pointer last over it.
            pointTo(awayFromTabs);
        } else {
            // On the Escape path the pointer leaves before the key, the other order from the
            // Duplicate path.
            pointTo(awayFromTabs);
            DesktopTools::xdotool({"key", "Escape"});
        }
        ASSERT_TRUE(waitFor([&] { return !QApplication::activePopupWidget(); }, 10000));
        EXPECT_TRUE(waitFor([&] { return !button->closeButton()->isVisible(); }, 5000))
            << "the tab keeps its hover look with the pointer elsewhere";
        // Duplicate selects the new tab and Escape changes nothing, so the first tab stays
        // unselected either way.
        EXPECT_FALSE(button->isSelected());
    }
    // Two tabs opened, plus one duplicate.
    EXPECT_EQ(model->workspace().tabs().size(), 3);
}

TEST_F(TerminalAreaTest, AnOverflowingTabStripKeepsTheSelectedTabInViewAndScrolls)
{
    ORV_REQUIRE_HARNESS();
    // Shells that start at once: none is left halfway through its welcome card.
    model->settings().setShowLocalBanner(false);
    MainWindow window(*model);
    // The smallest window size makes ten tabs overflow the strip.
    window.resize(MainWindow::minimumWindowSize);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    TabStripView* strip = window.terminalArea()->tabStrip();
    const auto inView = [&](const QUuid& id) {
        TabButton* button = strip->tabButton(id);
        // A tab is in view only if its button exists, has been laid out (width above 0) and lies
        // wholly inside the visible row.
        return button && button->width() > 0 && strip->visibleRowRect().contains(button->geometry());
    };

    // Every new tab, the last one included, comes into view as it opens.
    for (int i = 0; i < 10; ++i) {
        strip->newTerminalButton()->click();
        // Each new tab is the selected one, so its id is read from the selection.
        const QUuid id = *model->workspace().selectedTabID();
        EXPECT_TRUE(waitFor([&] { return inView(id); }, 5000)) << "tab " << i;
    }
    const QUuid first = model->workspace().tabs().first()->id();
    const QUuid last = model->workspace().tabs().last()->id();
    ASSERT_FALSE(inView(first));
    EXPECT_TRUE(strip->scrollBackButton()->isVisible());
    EXPECT_TRUE(strip->scrollForwardButton()->isVisible());
    // After the last tab opens, the strip is at its end, so forward scrolling is disabled.
    EXPECT_FALSE(strip->scrollForwardButton()->isEnabled());  // already at the end

    // The wheel over a tab moves the strip back towards the first tab, either
    // way it turns.
    const int before = strip->visibleRowRect().left();
    QWidget* overTab = strip->tabButton(last);
    // The sideways wheel event goes to the widget two parents above the tab button.
    QWidget* viewport = overTab->parentWidget()->parentWidget();
    const QPoint onTab = overTab->rect().center();
    // A vertical delta of 120 is one notch up; sent to the tab, it must lower the visible row's
    // left edge.
    QWheelEvent up(onTab, overTab->mapToGlobal(onTab), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(overTab, &up);
    const QPoint at = viewport->rect().center();
    EXPECT_LT(strip->visibleRowRect().left(), before);
    const int afterWheel = strip->visibleRowRect().left();
    // A horizontal delta of -120, sent to that ancestor, must move the visible row's left edge
    // forward again.
    QWheelEvent sideways(at, viewport->mapToGlobal(at), QPoint(), QPoint(-120, 0), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &sideways);
    EXPECT_GT(strip->visibleRowRect().left(), afterWheel);

    // The buttons reach both ends.
    for (int i = 0; i < 40 && strip->scrollBackButton()->isEnabled(); ++i)
        strip->scrollBackButton()->click();
    EXPECT_TRUE(inView(first));
    EXPECT_FALSE(inView(last));
    // Selecting a hidden tab from elsewhere (menu, shortcut) brings it into view.
    const QUuid ninth = model->workspace().tabs().at(8)->id();
    ASSERT_FALSE(inView(ninth));
    model->workspace().setSelectedTabID(ninth);
    EXPECT_TRUE(waitFor([&] { return inView(ninth); }, 5000));

    // Once the tabs fit again, the buttons go.
    model->workspace().closeOtherTabs(last);
    EXPECT_TRUE(waitFor([&] { return !strip->scrollBackButton()->isVisible(); }, 5000));
    EXPECT_FALSE(strip->scrollForwardButton()->isVisible());
}

TEST_F(TerminalAreaTest, TheEndedBannerTakesARowUnderTheTerminalInTwoLinesAtMost)
{
    ORV_REQUIRE_HARNESS();
    // Shells that start at once: none is left halfway through its welcome card.
    model->settings().setShowLocalBanner(false);
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // Opening a local terminal selects it, so selectedTab() returns the new tab.
    model->openLocalTerminal();
    const std::shared_ptr<TerminalTab> tab = model->workspace().selectedTab();
    ASSERT_TRUE(waitFor([&] { return isRunning(tab); }));
    TerminalAreaView* area = window.terminalArea();

    // Sixty words of the form "word0 ", "word1 " and so on, trimmed below, which is far too long
    // for one line.
    QString longWords;
    for (int i = 0; i < 60; ++i)
        longWords += QStringLiteral("word%1 ").arg(i);
    const struct {
        const char* name;
        QString message;
        // The number of lines the banner label's text must have for that message.
        int lines;
    } cases[] = {
        {"short", QStringLiteral("Permission denied"), 1},
        {"long", longWords.trimmed(), 2},
        {"one unbroken token", QString(400, u'x'), 2},
        {"its own line breaks", QStringLiteral("one\ntwo\nthree\nfour"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reports a start failure with its message, so the banner shows that text.
        tab->terminalProcessFailedToStart(c.message);
        DisconnectedBanner* banner = area->banner();
        ASSERT_TRUE(waitFor([&] { return banner->isVisible() && banner->label()->text().size() > 0; }));
        const QWidget* page = banner->parentWidget();
        // A wrapped label takes more than one round of layout to find its place.
        EXPECT_TRUE(waitFor([&] {
            // QRect::bottom() is top + height - 1, so flush means page height - bottom - 1 == 0;
            // for example, page 300, top 260 and height 40 give bottom 299 and 300 - 299 - 1 = 0.
            return page->height() - banner->geometry().bottom() - 1 == 0
                   && area->terminalContainer()->geometry().bottom() < banner->geometry().top()
                   && banner->geometry().center().x() == page->rect().center().x();
        }));
        // In a row of its own at the page's foot (a local tab has no status bar),
        // never over the terminal.
        EXPECT_EQ(page->height() - banner->geometry().bottom() - 1, 0);
        EXPECT_LT(area->terminalContainer()->geometry().bottom(), banner->geometry().top());
        EXPECT_EQ(banner->geometry().center().x(), page->rect().center().x()) << "centred";
        const QFontMetrics metrics(banner->label()->font());
        // Lines are counted by '\n' in the label text, so even the four-line message must be cut
        // to 2.
        EXPECT_EQ(banner->label()->text().count(u'\n') + 1, c.lines);
        // The label's height must not exceed two line spacings plus 2 pixels.
        EXPECT_LE(banner->label()->height(), metrics.lineSpacing() * 2 + 2);
        // The wrapped bounding rect at the banner's maximum text width must fit in the label's
        // height.
        EXPECT_LE(metrics
                      .boundingRect(QRect(0, 0, DisconnectedBanner::maximumTextWidth, 10000), Qt::TextWordWrap,
                                    banner->label()->text())
                      .height(),
                  banner->label()->height())
            << "nothing clipped";
        // Only the cases over 100 characters are checked for the trailing "…"; the four-line
        // message is far shorter.
        if (c.lines == 2 && c.message.size() > 100) {
            EXPECT_TRUE(banner->label()->text().endsWith(QChar(0x2026)));
        }
    }
}

// A banner that says what to do shows it whole and selectable: the command that
// forgets a changed host key on a line of its own, never broken at a hyphen, and
// the account of a runtime folder no ssh may use in all its lines, at the usual
// font and a large one, in English and Russian.
TEST_F(TerminalAreaTest, TheEndedBannerShowsItsRemedyWholeAndSelectable)
{
    ORV_REQUIRE_HARNESS();
    const QFont usual = QApplication::font();
    // Restores the usual font and English on every exit from the test, a failed ASSERT included.
    const ScopeExit restore([usual] {
        QApplication::setFont(usual);
        L10n::shared().overrideForThisRun(AppLanguage::english);
    });
    Session session;
    session.id = QUuid::createUuid();
    session.host = QStringLiteral("build-server-01.staging-eu-west.example.org");
    // The tab is built directly rather than opened in the workspace; its banner is checked on a
    // bare page.
    auto tab = std::make_shared<TerminalTab>(TerminalTab::Target::ssh(session, false), model->launcher());
    QWidget page;
    page.resize(900, 300);
    // The page is the banner's parent, so the page deletes it.
    auto* banner = new DisconnectedBanner(tab, &page);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 30000));
    const QString host = QStringLiteral("[build-server-01.staging-eu-west.example.org]:2222");
    // The command quotes the bracketed host-and-port form that is handed to refusedChangedHostKey.
    const QString command = QStringLiteral("ssh-keygen -R '") + host + u'\'';
    const QString folder = QStringLiteral("/run/user/1000/orv-runtime");
    const auto selectable = [](const QLabel* label) {
        return label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
    };
    // A wrapped label has the height all its lines need at its width.
    const auto whole = [](const QLabel* label) { return label->heightForWidth(label->width()) <= label->height(); };
    // A size of 0 keeps the application's usual font, and 16 uses 16-point DejaVu Sans; with two
    // languages this gives four runs.
    for (int points : {0, 16})
        for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
            SCOPED_TRACE(std::to_string(points) + " pt, " + (language == AppLanguage::russian ? "ru" : "en"));
            QApplication::setFont(points ? QFont(QStringLiteral("DejaVu Sans"), points) : usual);
            L10n::shared().overrideForThisRun(language);

            tab->connection()->setState(ConnectionState::refusedChangedHostKey(255, host));
            ASSERT_TRUE(waitFor([&] { return banner->isVisible(); }));
            // Sizes the banner to its new contents before any label is measured.
            banner->adjustSize();
            const auto* remedy = banner->findChild<QLabel*>(QStringLiteral("banner-remedy"));
            ASSERT_TRUE(remedy) << "the command has no line of its own";
            EXPECT_TRUE(remedy->isVisible());
            EXPECT_EQ(remedy->text(), command);
            EXPECT_FALSE(remedy->wordWrap());
            // The remedy does not wrap and its contents are at least as wide as the command, so
            // the command sits whole on one line.
            EXPECT_GE(remedy->contentsRect().width(), QFontMetrics(remedy->font()).horizontalAdvance(command));
            EXPECT_TRUE(selectable(remedy));
            const QString sentence = L(
                "The host key has changed and ssh refused to connect. If you trust the new key, run %@", command);
            // The label plus a space plus the remedy equals the whole translated sentence with %@
            // filled by the command, so the command is split off its end.
            EXPECT_EQ(banner->label()->text() + u' ' + remedy->text(), sentence);
            // Nothing of the message is moved into a tooltip.
            EXPECT_TRUE(banner->label()->toolTip().isEmpty());
            EXPECT_TRUE(whole(banner->label())) << banner->label()->text().toStdString();

            // The inner L fills the outer sentence's %@ with the folder's owner message.
            const QString refusal = L("Orvalis cannot connect to servers: %@. It keeps its sign-in sockets in a "
                                      "folder only you may use. Log in through a desktop session that provides one "
                                      "(XDG_RUNTIME_DIR), or have that folder removed.",
                                      L("%@ is owned by another user", folder));
            // A failed state carrying a LaunchUnavailable built from the refusal text, which the
            // banner must show whole.
            tab->connection()->setState(ConnectionState::failed(std::make_exception_ptr(LaunchUnavailable(refusal))));
            banner->adjustSize();
            // The remedy line is hidden for this state.
            EXPECT_FALSE(remedy->isVisible());
            EXPECT_EQ(banner->label()->text(), refusal) << "every line, uncut";
            EXPECT_TRUE(selectable(banner->label()));
            EXPECT_TRUE(whole(banner->label()))
                << banner->label()->height() << " px for " << banner->label()->heightForWidth(banner->label()->width());
            // Resets to idle, so each run starts from the same state.
            tab->connection()->setState(ConnectionState::idle());
        }
}

TEST_F(TerminalAreaTest, OpenTabsAndTheEmptyStateFollowALanguageSwitch)
{
    ORV_REQUIRE_HARNESS();
    // Shells that start at once: none is left halfway through its welcome card.
    model->settings().setShowLocalBanner(false);
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    TerminalAreaView* area = window.terminalArea();
    model->openLocalTerminal();
    const std::shared_ptr<TerminalTab> tab = model->workspace().selectedTab();
    TabButton* button = area->tabStrip()->tabButton(tab->id());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->titleLabel()->text(), QStringLiteral("Local Terminal"));

    // Values are read while Russian is set; English comes back before the checks, so the L at 528
    // gives English text.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    const QString russianTitle = L(QStringLiteral("Local Terminal"));
    const QString russianHeading = L(QStringLiteral("No Open Sessions"));
    const QString shownTitle = button->titleLabel()->text();
    const QString windowTitle = window.windowTitle();
    const QString closeTip = button->closeButton()->toolTip();
    L10n::shared().overrideForThisRun(AppLanguage::english);
    // Confirms that a translation exists; otherwise the next check would pass with the English
    // title.
    EXPECT_NE(russianTitle, QStringLiteral("Local Terminal"));
    EXPECT_EQ(shownTitle, russianTitle);
    EXPECT_TRUE(windowTitle.startsWith(russianTitle)) << windowTitle.toStdString();
    // The close button's tooltip read under Russian must differ from its English text.
    EXPECT_NE(closeTip, L(QStringLiteral("Close Tab (⌘W)")));
    // Back in English, the tab's label follows the switch again.
    EXPECT_EQ(button->titleLabel()->text(), QStringLiteral("Local Terminal"));

    // Closing the only tab shows the empty state, whose labels are then read under Russian.
    model->workspace().closeTab(tab->id());
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    const QStringList shown = [&] {
        QStringList texts;
        for (QLabel* label : area->emptyState()->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    }();
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_TRUE(shown.contains(russianHeading));
}

// A long session name in a narrow window: the row stays inside the empty state,
// what does not fit ends in "…" and the target still shows. In a wide window both
// texts are whole. The same in Russian.
TEST_F(TerminalAreaTest, RecentRowsOfANarrowWindowCutTheirTextsAndKeepTheTarget)
{
    ORV_REQUIRE_HARNESS();
    Session session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("Production database primary in the Frankfurt data centre");
    session.host = QStringLiteral("db-primary.eu-central-1.internal.example.org");
    session.user = QStringLiteral("deploy");
    session.createdAt = QDateTime::currentDateTimeUtc();
    session.lastConnectedAt = session.createdAt;
    // One session with a last connection time, so the empty state lists it as its only recent row.
    model->setLibrary(SessionLibrary{{}, {session}});
    EmptyStateView empty(*model);
    empty.resize(1200, 600);
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty, 30000));
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        L10n::shared().overrideForThisRun(language);
        for (int width : {1200, 460}) {
            SCOPED_TRACE(std::to_string(width) + (language == AppLanguage::russian ? " px, Russian" : " px"));
            empty.resize(width, 600);
            // Lets the layout apply the new size before anything is measured.
            QApplication::processEvents();
            ASSERT_EQ(empty.recentButtons().size(), 1);
            QPushButton* row = empty.recentButtons().first();
            auto* name = row->findChild<QLabel*>(QStringLiteral("recent-name"));
            auto* target = row->findChild<QLabel*>(QStringLiteral("recent-target"));
            ASSERT_TRUE(name && target);
            // The empty state takes the width it is given.
            EXPECT_LE(empty.width(), width);
            // The row's rectangle in the empty state's coordinates, which must lie wholly inside
            // it.
            const QRect shown(row->mapTo(&empty, QPoint(0, 0)), row->size());
            EXPECT_TRUE(empty.rect().contains(shown)) << shown.right() << " in " << empty.width();
            for (QLabel* label : {name, target}) {
                const QRect inRow(label->mapTo(row, QPoint(0, 0)), label->size());
                EXPECT_TRUE(row->rect().contains(inRow)) << label->text().toStdString();
                EXPECT_TRUE(label->isVisible());
                // What shows fits the label.
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
                    << label->text().toStdString();
            }
            // Whole, or its beginning and "…".
            const auto wholeOrCut = [](const QString& shown, const QString& full) {
                // chopped(1) drops the "…", so "Production datab…" passes when the full name
                // starts with "Production datab".
                return shown == full || (shown.endsWith(QChar(0x2026)) && full.startsWith(shown.chopped(1)));
            };
            EXPECT_TRUE(wholeOrCut(name->text(), session.name)) << name->text().toStdString();
            EXPECT_TRUE(wholeOrCut(target->text(), session.target())) << target->text().toStdString();
            if (width == 1200) {
                EXPECT_EQ(name->text(), session.name);
                EXPECT_EQ(target->text(), session.target());
            } else {
                // At 460 pixels at least one of the two texts must be cut.
                EXPECT_TRUE(name->text() != session.name || target->text() != session.target());
                // The target keeps at least 8 characters, so it still shows.
                EXPECT_GE(target->text().size(), 8) << target->text().toStdString();
            }
        }
    }
    // Puts English back for the tests that follow.
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

}  // namespace
