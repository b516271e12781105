// The root model's tab operations with real tabs: local shells on real ptys, and
// ssh to the harness's loopback sshd.

#include "tests/OVUI/AppModelFixture.h"
#include "OVL10n/L10n.h"
#include "OVSSH/ControlMasterManager.h"
#include "OVFiles/FileBrowserModel.h"
#include "OVUI/MainWindow.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVTerminal/Text/OutputHighlighter.h"
#include "OVTerminal/TerminalHostView.h"
#include "tests/support/TestHarness.h"
#include "tests/support/UnsavedEditorStub.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTest>

namespace {

class AppTabsTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Comes before HOME is changed and before a model exists, so a stop here leaves `model`
        // null for TearDown.
        ORV_REQUIRE_HARNESS();
        // Local shells read their start-up files from an empty home of their own.
        previousHome = qgetenv("HOME");
        // The home folder lives in the fixture's own temporary directory, `m_dir`, so each test
        // gets a fresh, empty one.
        const QString home = m_dir.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        // HOME is changed before `makeModel` is called. `model` does not own the model; it only
        // points at the one `makeModel` returns.
        model = &makeModel();
        // No welcome card: the shells start at once and the tests stay quick.
        model->settings().setShowLocalBanner(false);
    }
    void TearDown() override
    {
        // `model` is null when SetUp stopped before `makeModel`, or when a test has already shut
        // the model down and cleared the pointer, which keeps shutdown from running twice.
        if (model)
            model->shutdown();
        AppModelTest::TearDown();
        // HOME goes back only after the base teardown has run, so anything torn down there still
        // sees the test's home.
        qputenv("HOME", previousHome);
    }

    // Returns the tab ids in strip order, so the tests can compare the whole order after closes
    // and moves with one check.
    QList<QUuid> strip() const
    {
        QList<QUuid> ids;
        for (const auto& tab : model->workspace().tabs())
            ids << tab->id();
        return ids;
    }
    // Returns the whole strip, not just the new tabs. Callers that want exactly `count` ids must
    // empty the strip first.
    QList<QUuid> openLocalTabs(int count)
    {
        for (int i = 0; i < count; ++i)
            model->openLocalTerminal();
        return strip();
    }
    // A saved session that signs in to the harness with its key, isolated from the
    // machine's own ssh configuration.
    Session harnessSession(const QString& name) { return saveHarnessSession(*model, name); }

    // Runs a command in the tab and waits for its answer: the session is up.
    static bool answers(TerminalTab& tab, const QByteArray& marker)
    {
        // Writes straight to the pty process, bypassing the view. For marker "up" the shell gets
        // `echo up-$((40+2))` and should print "up-42". The arithmetic keeps the echoed command
        // line from matching the expected answer.
        tab.terminalSession().process().write("echo " + marker + "-$((40+2))\n");
        const QString expected = QString::fromUtf8(marker) + QStringLiteral("-42");
        auto screen = [&] {
            // The grid is read while the output lock is held, and each row is copied into plain
            // text for that one look.
            const TerminalGridAccess grid(tab.terminalSession().output().lock(),
                                          tab.terminalSession().output().emulator());
            const TerminalEmulator& e = *grid;
            QString text;
            for (int r = 0; r < e.lineCount(); ++r)
                text += e.lineText(r) + QLatin1Char('\n');
            return text;
        };
        // Each screen line must equal the expected text exactly. A line holding the typed command
        // therefore never counts, even though it contains the marker.
        const bool seen = waitUntil([&] { return screen().split(QLatin1Char('\n')).contains(expected); });
        if (!seen)
            ADD_FAILURE() << "no answer; screen:\n" << screen().toStdString();
        return seen;
    }

    // Set in SetUp and cleared by a test that shuts the model down itself.
    AppModel* model = nullptr;
    QByteArray previousHome;
};

}  // namespace

// Five tabs ids[0]..ids[4]; the newest one starts selected. Closing the selected ids[2] selects
// the next one, ids[3]. Closing the unselected ids[0] changes nothing. Closing the selected last
// tab ids[4] falls back to the new last tab, ids[3], which leaves the strip as ids[1], ids[3].
TEST_F(AppTabsTest, ClosingMovesTheSelectionToTheNeighbour)
{
    QList<QUuid> ids = openLocalTabs(5);
    EXPECT_EQ(model->workspace().selectedTabID(), ids[4]) << "a new tab is selected";
    // Local shells count as active connections too, so five local tabs give five.
    EXPECT_EQ(model->workspace().activeConnectionCount(), 5);

    model->workspace().setSelectedTabID(ids[2]);
    model->workspace().closeTab(ids[2]);  // the selected middle tab: the one that followed
    EXPECT_EQ(model->workspace().selectedTabID(), ids[3]);
    model->workspace().closeTab(ids[0]);  // not selected: the selection stays
    EXPECT_EQ(model->workspace().selectedTabID(), ids[3]);
    model->workspace().setSelectedTabID(ids[4]);
    model->workspace().closeTab(ids[4]);  // the selected last tab: the new last one
    EXPECT_EQ(model->workspace().selectedTabID(), ids[3]);
    EXPECT_EQ(strip(), (QList<QUuid>{ids[1], ids[3]}));
    model->workspace().closeTab(QUuid::createUuid());  // unknown: nothing
    EXPECT_EQ(strip().size(), 2);

    // The selected ids[3] is closed here, so the selection moves to the one tab that is kept.
    model->workspace().closeOtherTabs(ids[1]);
    EXPECT_EQ(strip(), QList<QUuid>{ids[1]});
    EXPECT_EQ(model->workspace().selectedTabID(), ids[1]);
    model->workspace().closeTab(ids[1]);
    // Closing the only tab clears the selection rather than leaving a stale id.
    EXPECT_EQ(model->workspace().selectedTabID(), std::nullopt);
    EXPECT_EQ(model->workspace().activeConnectionCount(), 0);
}

TEST_F(AppTabsTest, SelectingByOffsetAndNumberAndReordering)
{
    const QList<QUuid> ids = openLocalTabs(3);
    // The last tab, ids[2], is selected after opening. An offset of +1 wraps past the end to index
    // 0.
    model->workspace().selectTabByOffset(1);  // last → first
    EXPECT_EQ(model->workspace().selectedTabID(), ids[0]);
    model->workspace().selectTabByOffset(-1);  // first → last
    EXPECT_EQ(model->workspace().selectedTabID(), ids[2]);
    model->workspace().setSelectedTabID(std::nullopt);
    // With no selection the step starts as if the first tab were selected: 0 + 1 gives index 1.
    model->workspace().selectTabByOffset(1);
    EXPECT_EQ(model->workspace().selectedTabID(), ids[1]) << "with nothing selected, +1 is the second tab";

    // Number 9 always means the last tab. Any other number past the end is ignored.
    model->workspace().selectTabNumber(9);
    EXPECT_EQ(model->workspace().selectedTabID(), ids[2]) << "9 is the last tab";
    model->workspace().selectTabNumber(4);
    EXPECT_EQ(model->workspace().selectedTabID(), ids[2]) << "no fourth tab: nothing changes";
    model->workspace().selectTabNumber(1);
    EXPECT_EQ(model->workspace().selectedTabID(), ids[0]);

    // In the strip A, B, C: A onto C gives B, C, A; C onto A gives C, A, B.
    const struct {
        // `dragged` and `target` are indexes into the fresh strip abc; `order` lists the expected
        // strip as indexes into abc. The third case drops B onto itself and leaves the order
        // unchanged.
        int dragged, target;
        QList<int> order;
    } moves[] = {{0, 2, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {1, 1, {0, 1, 2}}};
    for (const auto& m : moves) {
        // A null id matches no tab, and the loop expects this call to empty the strip, so `abc`
        // holds only the three new tabs.
        model->workspace().closeOtherTabs(QUuid());
        const QList<QUuid> abc = openLocalTabs(3);
        // B is selected before every move, so the check covers a moved selected tab (the third
        // case) as well as moves of other tabs.
        model->workspace().setSelectedTabID(abc[1]);
        model->workspace().moveTab(abc[m.dragged], abc[m.target]);
        QList<QUuid> expected;
        for (int i : m.order)
            expected << abc[i];
        EXPECT_EQ(strip(), expected) << m.dragged << " onto " << m.target;
        EXPECT_EQ(model->workspace().selectedTabID(), abc[1]) << "reordering keeps the selection";
    }

    // With one tab, both directions keep it.
    const QUuid only = strip()[0];
    model->workspace().closeOtherTabs(only);
    model->workspace().selectTabByOffset(1);
    EXPECT_EQ(model->workspace().selectedTabID(), only);
    model->workspace().selectTabByOffset(-1);
    EXPECT_EQ(model->workspace().selectedTabID(), only);
}

TEST_F(AppTabsTest, SettingsReachOpenTabs)
{
    // The banner is switched on before opening, so this tab gets banner options that carry the app
    // version.
    model->settings().setShowLocalBanner(true);
    model->openLocalTerminal();
    const std::shared_ptr<TerminalTab> local = model->workspace().selectedTab();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->localBanner, LocalBannerOptions{AppModel::appVersion()});

    // Each delta applies to the model's current size, not to the 1.0 just written. -10 ends at the
    // floor of 8; 8 + 40 = 48 is capped at 36; 36 + 0 stays 36. Writing 1.0 first also shows that
    // every call, even a zero one, rewrites the stored key.
    for (const auto& [delta, stored] : {std::pair{-10.0, 8.0}, std::pair{40.0, 36.0}, std::pair{0.0, 36.0}}) {
        m_defaults->setValue(QStringLiteral("terminalFontSize"), 1.0);
        model->settings().adjustFontSize(delta);
        EXPECT_EQ(model->settings().fontSize(), stored);
        EXPECT_EQ(m_defaults->value(QStringLiteral("terminalFontSize")).toDouble(), stored) << "written every time";
        // A view made for the already open tab reports the new size, so the change reaches tabs
        // that exist.
        EXPECT_EQ(TerminalTabView::make(*local)->fontSize(), stored);
    }
    model->settings().resetFontSize();
    EXPECT_EQ(TerminalTabView::make(*local)->fontSize(), 13.0);

    // Each setting below is changed while `local` is open and is checked on that tab, not only on
    // new ones.
    model->settings().setHighlightOutput(false);
    EXPECT_FALSE(local->highlighter().isEnabled());
    model->settings().setPasteTypography(TypographyFix::off);
    model->settings().setConfirmMultilinePaste(false);
    EXPECT_EQ(local->pasteSettings(), (PasteSettings{false, TypographyFix::off}));
    model->settings().setShowLocalBanner(false);
    EXPECT_EQ(local->localBanner, std::nullopt);

    // A tab opened later takes the current values.
    model->openLocalTerminal();
    const std::shared_ptr<TerminalTab> later = model->workspace().selectedTab();
    EXPECT_FALSE(later->highlighter().isEnabled());
    EXPECT_EQ(later->pasteSettings(), (PasteSettings{false, TypographyFix::off}));
    EXPECT_EQ(later->localBanner, std::nullopt);
}

TEST_F(AppTabsTest, SSHTabsConnectRecordAndCloseAtShutdown)
{
    const Session session = harnessSession(QStringLiteral("harness"));
    // A local tab is opened first, so the ssh tab is number 2 in the strip; the file-browser
    // checks below depend on that.
    model->openLocalTerminal();
    model->connectSession(session.id);
    const std::shared_ptr<TerminalTab> tab = model->workspace().selectedTab();
    ASSERT_TRUE(tab && tab->session());
    EXPECT_EQ(tab->target(), TerminalTab::Target::ssh(session, true));
    const TabRecord* record = model->workspace().record(tab->id());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->browser);
    EXPECT_TRUE(record->monitor);
    // The control socket name is reserved as soon as the connection starts, before the tab is
    // running.
    EXPECT_TRUE(model->usedSocketPrefixes().contains(SSHCommandBuilder::controlSocketName(session)));
    EXPECT_FALSE(model->workspace().isConnected(session.id)) << "connecting does not count";

    // Only the running state counts as connected, so `isConnected` flips here and not at launch.
    ASSERT_TRUE(waitUntil([&] { return tab->state().kind == TerminalTab::State::Kind::running; }));
    EXPECT_TRUE(model->workspace().isConnected(session.id));
    ASSERT_TRUE(answers(*tab, "up"));
    ASSERT_TRUE(model->library().session(session.id)->lastConnectedAt) << "the launch is recorded";
    // The tab's own copy, which a reconnect starts from, follows the record.
    EXPECT_EQ(tab->session()->lastConnectedAt, model->library().session(session.id)->lastConnectedAt);
    EXPECT_EQ(model->recentSessions().size(), 1);

    // The selected tab's file browser follows the selection.
    model->workspace().selectTabNumber(1);
    // Tab 1 is the local shell, which has no file browser.
    EXPECT_EQ(model->workspace().selectedFileBrowser(), nullptr);
    model->workspace().selectTabNumber(2);
    EXPECT_EQ(model->workspace().selectedFileBrowser(), record->browser.get());

    // Duplicating keeps the target; the saved session follows edits in open tabs.
    model->duplicateTab(tab->id());
    const std::shared_ptr<TerminalTab> copy = model->workspace().selectedTab();
    EXPECT_EQ(copy->target(), tab->target());
    ASSERT_TRUE(waitUntil([&] { return copy->state().kind == TerminalTab::State::Kind::running; }));
    ASSERT_TRUE(answers(*copy, "copy"));
    {
        // Its banner names the visit just made, not "first time".
        const TerminalGridAccess grid(copy->terminalSession().output().lock(),
                                      copy->terminalSession().output().emulator());
        QString text;
        for (int r = 0; r < grid->lineCount(); ++r)
            text += grid->lineText(r) + QLatin1Char('\n');
        // `L` looks up the localized text, so the check holds in any language the test runs in.
        EXPECT_TRUE(text.contains(L("Last visit"))) << text.toStdString();
        EXPECT_FALSE(text.contains(L("first time"))) << text.toStdString();
    }
    EXPECT_EQ(model->workspace().activeConnectionCount(), 3);

    // Closing the tab drops its browser (its SFTP client closed) and monitor.
    const std::shared_ptr<FileBrowserModel> browser = model->workspace().record(copy->id())->browser;
    // Waits until the browser is ready and idle so that an SFTP client exists to be closed.
    ASSERT_TRUE(waitUntil([&] { return browser->status() == FileBrowserStatus::ready() && !browser->isLoading(); }));
    const std::shared_ptr<SFTPClient> client = browser->client();
    model->workspace().closeTab(copy->id());
    EXPECT_EQ(browser->client(), nullptr);
    EXPECT_TRUE(client->isClosed());
    EXPECT_EQ(model->workspace().record(copy->id()), nullptr) << "its browser and monitor go with it";

    // Reconnecting a tab that still runs does nothing.
    model->workspace().setSelectedTabID(tab->id());
    // The original tab is still running, so its state must stay exactly `running`.
    model->workspace().reconnectSelectedTab();
    EXPECT_EQ(tab->state(), TerminalTab::State::running());

    // Shutdown closes every tab (they stay listed) and the master connection.
    SSHCommandBuilder builder = model->launcher().builder;
    EXPECT_TRUE(ControlMasterManager::isMasterRunningBlocking(session, builder));
    model->shutdown();
    // Two tabs remain listed, the local shell and the first ssh tab; the duplicate was closed
    // earlier.
    EXPECT_EQ(model->workspace().tabs().size(), 2);
    EXPECT_EQ(tab->state(), TerminalTab::State::exited(std::nullopt));
    EXPECT_EQ(model->workspace().activeConnectionCount(), 0);
    EXPECT_FALSE(ControlMasterManager::isMasterRunningBlocking(session, builder));
    // Clearing the pointer keeps TearDown from shutting the model down a second time.
    model = nullptr;
}

TEST_F(AppTabsTest, EditorWindowsOutliveTheirTabUntilQuit)
{
    openLocalTabs(1);
    EXPECT_FALSE(model->workspace().hasUnsavedWork());
    // The stub registers itself in the only tab's editor list and reports unsaved changes until it
    // is closed.
    UnsavedEditorStub editor(model->workspace().records().first().editors);
    EXPECT_TRUE(model->workspace().hasUnsavedWork()) << "an unsaved remote editor is unsaved work";

    // The closed tab's window stays open, and its edits still count.
    model->workspace().closeTab(model->workspace().records().first().id());
    EXPECT_TRUE(model->workspace().tabs().isEmpty());
    EXPECT_FALSE(editor.closed);
    EXPECT_TRUE(model->workspace().hasUnsavedWork());
    // A new tab starts without windows.
    openLocalTabs(1);
    // The old record is gone, so the first record is now the new tab's, and its editor list starts
    // empty.
    EXPECT_TRUE(model->workspace().records().first().editors->isEmpty());

    // Only the quit path closes editors left behind by closed tabs; after that nothing unsaved
    // remains.
    model->workspace().closeEditorsForQuit();
    EXPECT_TRUE(editor.closed);
    EXPECT_FALSE(model->workspace().hasUnsavedWork());
}

TEST_F(AppTabsTest, X11WithoutAServerAsksFirst)
{
    // The session is changed and then saved back through a library copy, because the model only
    // takes a whole library.
    Session session = harnessSession(QStringLiteral("x"));
    session.x11Forwarding = true;
    SessionLibrary library = model->library();
    library.upsert(session);
    model->setLibrary(library);

    // Instead of opening a tab, the model stores the session as a pending request and waits for an
    // answer.
    model->connectSession(session.id);
    EXPECT_TRUE(model->workspace().tabs().isEmpty());
    EXPECT_EQ(model->x11MissingRequest(), session);
    model->connectSession(QUuid::createUuid());  // unknown id: nothing
    EXPECT_TRUE(model->workspace().tabs().isEmpty());

    // Only the tab's own copy of the session drops X11, and the tab still counts as a saved
    // session.
    model->connectWithoutX11(session);
    ASSERT_EQ(model->workspace().tabs().size(), 1);
    EXPECT_FALSE(model->workspace().tabs()[0]->session()->x11Forwarding);
    EXPECT_TRUE(model->library().session(session.id)->x11Forwarding) << "the saved session keeps asking";
    EXPECT_TRUE(model->workspace().tabs()[0]->isSaved());
}

TEST_F(AppTabsTest, PasteReviewGoesThroughTheWindowsSheet)
{
    model->openLocalTerminal();
    const std::shared_ptr<TerminalTab> tab = model->workspace().selectedTab();
    QList<PasteReview> shown;
    std::function<void(PasteReviewOutcome)> finish;
    model->setPasteReviewPresenter(MainWindow::pasteReviewPresenter(
        [&](const PasteReview& review, QWidget*, std::function<void(PasteReviewOutcome)> done) {
            shown << review;
            finish = std::move(done);
        }));

    // Not in a window: nothing to show the sheet on, the paste is cancelled.
    EXPECT_TRUE(TerminalTabView::make(*tab)->offerPaste("echo a\necho b\n"));
    EXPECT_TRUE(shown.isEmpty());

    QWidget window;
    window.resize(500, 300);
    // Putting the terminal view inside `window` gives the next pastes a window to attach their
    // sheet to.
    TerminalViewRepresentable{tab.get()}.makeView(&window)->resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    // Another sheet already up: beep, nothing pasted, no second sheet.
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    EXPECT_TRUE(TerminalTabView::make(*tab)->offerPaste("echo a\necho b\n"));
    EXPECT_TRUE(shown.isEmpty());
    sheet.hide();

    EXPECT_TRUE(TerminalTabView::make(*tab)->offerPaste("echo a\necho b\n"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].original, "echo a\necho b\n");
    // The outcome carries the edited text and the "don't ask again" choice. The reviewed text is
    // sent instead of the original, and the choice clears the setting on the model and on the open
    // tab.
    finish(PasteReviewOutcome{QStringLiteral("echo reviewed-$((40+2))\n"), true});
    EXPECT_FALSE(model->settings().confirmMultilinePaste()) << "\"don't ask again\" turns the setting off";
    EXPECT_FALSE(tab->pasteSettings().confirmMultiline);
    // With bracketed paste on, the shell holds a pasted line until Enter.
    tab->terminalSession().process().write("\r");
    ASSERT_TRUE(waitUntil([&] {
        const TerminalGridAccess grid(tab->terminalSession().output().lock(),
                                      tab->terminalSession().output().emulator());
        const TerminalEmulator& e = *grid;
        for (int r = 0; r < e.lineCount(); ++r)
            if (e.lineText(r) == QStringLiteral("reviewed-42"))
                return true;
        return false;
    })) << "the reviewed text reaches the shell";
}
