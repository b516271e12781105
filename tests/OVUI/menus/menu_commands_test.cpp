// The menu commands on a real menu bar: shortcuts, enabling rules that follow the
// model, and the operations they reach (through the real shortcut machinery where
// it matters).

#include "tests/support/AppShellFixture.h"

#include "OVL10n/L10n.h"
#include "OVL10n/RussianExtraTable.h"
#include "OVL10n/RussianTable.h"
#include "OVSSH/LocalBanner.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSplitter>
#include <QTest>
#include "OVUI/MainWindow.h"

#include <algorithm>
#include <vector>

namespace {

using Command = MenuCommands::Command;

// Turns a table entry into the list QAction::shortcuts() returns: each ';'-separated part is
// parsed as portable text, in order. For example, "Ctrl+Shift+Return;Ctrl+Shift+Enter" gives two
// sequences, and "Ctrl++" stays one sequence, Ctrl with the plus key. The comparison with QList
// equality makes the order of the alternatives part of the check.
QList<QKeySequence> keys(const QString& text)
{
    QList<QKeySequence> list;
    for (const QString& one : text.split(u';', Qt::SkipEmptyParts))
        list.append(QKeySequence::fromString(one, QKeySequence::PortableText));
    return list;
}

// One expected binding: a command and the exact chords its menu item must carry.
struct ShortcutCase {
    Command command;
    const char* shortcuts;  // ";" between alternatives
};

// Ctrl+Shift stands for the command key, Alt+digit picks a tab, and the plain
// Ctrl chords stay with the terminal except for the text size.
const ShortcutCase shortcutCases[] = {
    {Command::newSession, "Ctrl+Shift+N"},
    {Command::newFolder, "Ctrl+Shift+Alt+N"},
    {Command::newLocalTerminal, "Ctrl+Shift+T"},
    {Command::save, "Ctrl+Shift+S"},
    {Command::closeTab, "Ctrl+Shift+W"},
    {Command::quit, "Ctrl+Shift+Q"},
    {Command::connect, "Ctrl+Shift+Return;Ctrl+Shift+Enter"},
    {Command::editSession, "Ctrl+Shift+E"},
    {Command::toggleFavorite, "Ctrl+Shift+Alt+D"},
    {Command::reconnect, "Ctrl+Shift+R"},
    {Command::duplicateTab, "Ctrl+Shift+D"},
    {Command::showNextTab, "Ctrl+PgDown"},
    {Command::showPreviousTab, "Ctrl+PgUp"},
    {Command::showTab1, "Alt+1"},
    {Command::showTab5, "Alt+5"},
    {Command::showTab8, "Alt+8"},
    {Command::showLastTab, "Alt+9"},
    {Command::toggleSidebar, "Ctrl+Shift+Alt+S"},
    {Command::toggleSidebarMode, "Ctrl+Shift+B"},
    {Command::biggerText, "Ctrl++;Ctrl+="},
    {Command::smallerText, "Ctrl+-"},
    {Command::actualSize, "Ctrl+0"},
};

// Uses the shell fixture as it is; the tests reach menu items through action(), and the model,
// sidebar and key presses through the fixture's helpers.
class MenuCommandsTest : public AppShellTest {};

TEST_F(MenuCommandsTest, shortcutsAreUniqueAndFollowTheLinuxTerminalConvention)
{
    // Each listed command must carry exactly the listed chords, alternatives included and in the
    // same order.
    for (const ShortcutCase& c : shortcutCases)
        EXPECT_EQ(action(c.command)->shortcuts(), keys(QString::fromLatin1(c.shortcuts)))
            << action(c.command)->text().toStdString();

    // Two items on one chord would make Qt fire neither.
    QHash<QKeySequence, QString> owners;
    // Walks every command by index, not only the listed ones, so a chord given to an unlisted item
    // is checked too.
    for (std::size_t i = 0; i < MenuCommands::commandCount; ++i) {
        QAction* item = action(Command(i));
        ASSERT_NE(item, nullptr);
        for (const QKeySequence& key : item->shortcuts()) {
            // owners maps each chord to the first item text seen with it, so a second item on that
            // chord fails with both names in the message.
            EXPECT_FALSE(owners.contains(key))
                << key.toString().toStdString() << " is taken by " << owners.value(key).toStdString() << " and "
                << item->text().toStdString();
            owners.insert(key, item->text());
        }
    }
}

// How a hint in a shown text names the first chord of a key sequence: the test's
// own reading, so a hint is compared with the chord a user really presses.
QString hintFor(const QKeySequence& sequence)
{
    // Only the first chord of the sequence is read; every shortcut in the tables is a single
    // chord.
    const QKeyCombination chord = sequence[0];
    QString out;
    // Modifiers are written in the fixed order Ctrl, Shift, Alt, so Ctrl+Shift+Alt+N reads
    // "Ctrl+Shift+Alt+N" whatever order Qt stores them in.
    if (chord.keyboardModifiers() & Qt::ControlModifier)
        out += QStringLiteral("Ctrl+");
    if (chord.keyboardModifiers() & Qt::ShiftModifier)
        out += QStringLiteral("Shift+");
    if (chord.keyboardModifiers() & Qt::AltModifier)
        out += QStringLiteral("Alt+");
    // Return and Enter both read "Enter", so Ctrl+Shift+Return gives "Ctrl+Shift+Enter". Minus
    // reads as the typographic minus sign (U+2212), not a hyphen, so a hint must use that glyph.
    // Every other key uses Qt's portable name, for example "PgDown" or "+".
    switch (chord.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return out + QStringLiteral("Enter");
    case Qt::Key_Minus:
        return out + QStringLiteral("−");
    default:
        return out + QKeySequence(chord.key()).toString(QKeySequence::PortableText);
    }
}

// Every shortcut hint a shown text gives names the chord of its menu command, in
// both languages, so a chord that changes for a menu item changes in its hints.
TEST_F(MenuCommandsTest, everyShortcutHintNamesTheChordOfItsCommand)
{
    // A shown text and the commands whose chords it must name, in the order they appear in it.
    struct HintCase {
        QString key;  // the text as written, with the original glyphs
        QList<Command> commands;
    };
    // Texts whose English source carries a ⌘ hint; each is read through L in the current language
    // and must contain the chord as hintFor spells it.
    const HintCase texts[] = {
        {QStringLiteral("New Session (⌘N)"), {Command::newSession}},
        {QStringLiteral("New Folder (⇧⌘N)"), {Command::newFolder}},
        {QStringLiteral("New Local Terminal (⌘T)"), {Command::newLocalTerminal}},
        {QStringLiteral("Close Tab (⌘W)"), {Command::closeTab}},
        {QStringLiteral("Settings (⌘,)"), {Command::settings}},
        {QStringLiteral("Reconnect  ⌘R"), {Command::reconnect}},
        {QStringLiteral("Restart  ⌘R"), {Command::reconnect}},
        {QStringLiteral("Connection closed, exit code %@. Press ⌘R to reconnect."), {Command::reconnect}},
        {QStringLiteral("Sign-in cancelled. Press ⌘R to reconnect."), {Command::reconnect}},
        {QStringLiteral("Shell exited, exit code %@. Press ⌘R to restart."), {Command::reconnect}},
    };
    // The welcome card's hints, found by what they say.
    const std::pair<QString, QList<Command>> bannerHints[] = {
        {QStringLiteral("local terminal"), {Command::newLocalTerminal}},
        {QStringLiteral("new session"), {Command::newSession}},
        {QStringLiteral("close"), {Command::closeTab}},
        {QStringLiteral("go to tab"), {Command::showTab1}},
        {QStringLiteral("previous / next"), {Command::showPreviousTab, Command::showNextTab}},
        {QStringLiteral("duplicate"), {Command::duplicateTab}},
        {QStringLiteral("restart an ended shell"), {Command::reconnect}},
        {QStringLiteral("sessions / SFTP"), {Command::toggleSidebarMode}},
        {QStringLiteral("text size"), {Command::biggerText, Command::smallerText, Command::actualSize}},
    };
    // Searches each command's hint from where the previous match ended, so several hints in one
    // text must appear in the listed order. For "previous / next", the PgUp hint must come before
    // the PgDown one. A hint that is not found leaves the start point where it was, so the next
    // hint is still searched from there.
    const auto expectNames = [this](const QString& shown, const QList<Command>& commands) {
        qsizetype from = 0;
        for (Command command : commands) {
            // A command in the tables without a shortcut stops this text's check, because hintFor
            // would have no chord to read.
            ASSERT_FALSE(action(command)->shortcuts().isEmpty()) << action(command)->text().toStdString();
            const QString hint = hintFor(action(command)->shortcuts().first());
            const qsizetype at = shown.indexOf(hint, from);
            EXPECT_GE(at, 0) << shown.toStdString() << " does not name " << hint.toStdString();
            from = std::max(from, at + 1);
        }
    };

    // Every language is checked, so a translation that keeps an old chord or the ⌘ glyph fails in
    // that language alone.
    for (AppLanguage language : AppLanguages::allCases) {
        L10n::shared().overrideForThisRun(language);
        for (const HintCase& c : texts)
            expectNames(c.key.contains(QStringLiteral("%@")) ? L(c.key, 1) : L(c.key), c.commands);
        // Counts the banner hints that carry keys; hints without keys are plain text and are
        // skipped.
        int hints = 0;
        // The version and the shell and terminal names are only there to build a banner; the test
        // checks only its hints.
        const LocalBanner banner(QStringLiteral("1.0"),
                                 LocalBanner::Facts{QStringLiteral("bash"), QStringLiteral("xterm")});
        for (const QList<LocalBanner::Row>& group : banner.groups)
            for (const LocalBanner::Row& row : group)
                for (const QList<LocalBanner::Hint>& line : row.lines)
                    for (const LocalBanner::Hint& hint : line) {
                        if (hint.keys.isEmpty())
                            continue;
                        ++hints;
                        // A banner hint is matched to its table entry by comparing the entry's
                        // localized text with the hint's text, so the lookup works in each
                        // language.
                        const auto* c = std::find_if(std::begin(bannerHints), std::end(bannerHints),
                                                     [&](const auto& b) { return L(b.first) == hint.text; });
                        ASSERT_NE(c, std::end(bannerHints)) << "a hint for " << hint.text.toStdString();
                        expectNames(hint.keys, c->second);
                    }
        // The count of keyed hints must equal the number of table entries, so a keyed hint added
        // to or removed from the banner fails here until the table follows.
        EXPECT_EQ(hints, int(std::size(bannerHints)));
    }
    // Resets the language to English so that later tests read English titles.
    L10n::shared().overrideForThisRun(AppLanguage::english);

    // A new text with a command hint is added to the cases above.
    QStringList known;
    for (const HintCase& c : texts)
        known.append(c.key);
    // Collects every English source string from both Russian tables, the main one and the extra
    // one.
    std::vector<std::pair<QString, QString>> all = RussianTable::stringPairs();
    const auto& extra = RussianExtraTable::stringPairs();
    all.insert(all.end(), extra.begin(), extra.end());
    // Matches a ⌘ that is not directly followed by a hyphen; static, so the pattern is compiled
    // once.
    static const QRegularExpression commandHint(QStringLiteral("⌘(?!-)"));
    for (const auto& [english, russian] : all) {
        // Strings that mention X11 are left out. Any other source string with such a ⌘ must be
        // listed in texts, so a new string with a command hint cannot go unchecked.
        if (english.contains(commandHint) && !english.contains(QStringLiteral("X11"))) {
            EXPECT_TRUE(known.contains(english)) << english.toStdString();
        }
    }
}

TEST_F(MenuCommandsTest, sessionItemsNeedASessionOrFavouriteSelected)
{
    model().start();
    Session session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("db");
    session.host = QStringLiteral("db.example.org");
    Folder folder;
    folder.id = QUuid::createUuid();
    folder.name = QStringLiteral("Prod");
    SessionLibrary library;
    library.upsert(session);
    library.folders.append(folder);
    // One session and one folder are enough to select each kind of sidebar row.
    model().setLibrary(library);

    const Command sessionItems[] = {Command::connect, Command::editSession, Command::toggleFavorite};
    // For each selection, whether all three session items are enabled: no selection and a folder
    // row disable them, while a session row and a favourite row enable them.
    const struct {
        std::optional<SidebarItem> selection;
        bool enabled;
    } cases[] = {
        {std::nullopt, false},
        {SidebarItem::folder(folder.id), false},
        {SidebarItem::session(session.id), true},
        {SidebarItem::favorite(session.id), true},
    };
    for (const auto& c : cases) {
        sidebar().setSelection(c.selection);
        for (Command command : sessionItems)
            EXPECT_EQ(action(command)->isEnabled(), c.enabled) << action(command)->text().toStdString();
    }

    // A favourite row acts on its session.
    sidebar().setSelection(SidebarItem::favorite(session.id));
    // With the favourite row selected, the toggle must act on the underlying session, whose flag
    // is then read back from the library.
    action(Command::toggleFavorite)->trigger();
    EXPECT_TRUE(model().library().session(session.id)->isFavorite);
    action(Command::editSession)->trigger();
    ASSERT_TRUE(model().editorRequest().has_value());
    EXPECT_EQ(model().editorRequest()->session.id, session.id);
    // An edit request for an existing session is marked as not new, unlike the request the New
    // Session item makes below.
    EXPECT_FALSE(model().editorRequest()->isNew);

    // New items go into the selected folder.
    sidebar().setSelection(SidebarItem::folder(folder.id));
    // With a folder row selected, the new session's editor request carries that folder's id as
    // folderID.
    action(Command::newSession)->trigger();
    ASSERT_TRUE(model().editorRequest().has_value());
    EXPECT_TRUE(model().editorRequest()->isNew);
    EXPECT_EQ(model().editorRequest()->session.folderID, folder.id);
    action(Command::newFolder)->trigger();
    ASSERT_TRUE(model().folderNameRequest().has_value());
}

TEST_F(MenuCommandsTest, withoutTabsTheTabItemsAreHarmless)
{
    showAndActivate();
    // With no tab open, the reconnect item keeps its plain "Reconnect" title and is disabled.
    EXPECT_FALSE(action(Command::reconnect)->isEnabled());
    EXPECT_EQ(action(Command::reconnect)->text(), QStringLiteral("Reconnect"));
    EXPECT_FALSE(action(Command::duplicateTab)->isEnabled());
    // Tab navigation stays enabled with no tabs; the presses below must then do nothing rather
    // than fail.
    for (Command command : {Command::showNextTab, Command::showPreviousTab, Command::showTab1, Command::showLastTab})
        EXPECT_TRUE(action(command)->isEnabled());

    press(Qt::Key_1, Qt::AltModifier);
    press(Qt::Key_9, Qt::AltModifier);
    press(Qt::Key_PageDown, Qt::ControlModifier);
    press(Qt::Key_PageUp, Qt::ControlModifier);
    press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // After every chord, including the reconnect chord, no tab exists and none is selected.
    EXPECT_TRUE(model().workspace().tabs().isEmpty());
    EXPECT_FALSE(model().workspace().selectedTabID().has_value());
}

TEST_F(MenuCommandsTest, restartShellFollowsTheSelectedTabsState)
{
    showAndActivate();
    press(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(model().workspace().tabs().size(), 1);
    const std::shared_ptr<TerminalTab> tab = model().workspace().tabs().first();
    // On a local tab the reconnect item is retitled "Restart Shell", and duplicating is enabled as
    // soon as the tab exists.
    EXPECT_EQ(action(Command::reconnect)->text(), QStringLiteral("Restart Shell"));
    EXPECT_TRUE(action(Command::duplicateTab)->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return tab->state().kind == TerminalTab::State::Kind::running; }));
    // Restart is enabled only once the shell is no longer active: disabled while it runs, and
    // enabled after the shell exits.
    EXPECT_FALSE(action(Command::reconnect)->isEnabled()) << "a running shell must not be restarted";

    // Writing exit to the shell ends it the way a user typing it would, which moves the tab out of
    // its active state.
    tab->terminalSession().process().write("exit\n");
    ASSERT_TRUE(waitUntil([&] { return !tab->state().isActive(); }));
    EXPECT_TRUE(action(Command::reconnect)->isEnabled());

    // In place: the same tab starts again.
    press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    // The restart reuses the same tab object (the pointer compares equal), and no tab is added.
    EXPECT_TRUE(tab->state().isActive());
    ASSERT_EQ(model().workspace().tabs().size(), 1);
    EXPECT_EQ(model().workspace().tabs().first(), tab);
    EXPECT_FALSE(action(Command::reconnect)->isEnabled());
    // Let the restarted shell come up before the application closes it.
    ASSERT_TRUE(waitUntil([&] { return tab->state().kind == TerminalTab::State::Kind::running; }));
}

TEST_F(MenuCommandsTest, aDisabledCommandsChordNeverReachesTheProgramAsAnotherKey)
{
    useFullMainWindow();
    showAndActivate();
    openRunningLocalTabs(1);
    const std::shared_ptr<TerminalTab> tab = model().workspace().tabs().first();
    OVTerminalView* terminal = TerminalTabView::of(*tab);
    ASSERT_TRUE(terminal);
    ASSERT_FALSE(action(Command::reconnect)->isEnabled());
    // Alt+5 must have no tab to go to: either its item is disabled, or fewer than five tabs exist.
    ASSERT_FALSE(action(Command::showTab5)->isEnabled() && model().workspace().tabs().size() >= 5);

    // The shell reads raw bytes, so every byte a key sends shows up as it is (in
    // cooked mode the tty itself would eat Ctrl+R).
    const auto screen = [&] {
        // Rebuilds the visible grid as text, one trimmed line each, so the waits below can search
        // for whole lines.
        const auto grid = terminal->emulator();
        QString text;
        for (int r = 0; r < grid->lineCount(); ++r)
            text += grid->lineText(r).trimmed() + QLatin1Char('\n');
        return text;
    };
    // The quotes split READY in the typed command, so "\nREADY" appears only once echo has run and
    // the terminal is in raw mode. head then takes exactly three bytes, and od prints them in hex.
    QTest::keyClicks(terminal, QStringLiteral("stty raw -echo; echo RE''ADY; head -c 3 | od -An -tx1; stty sane"));
    QTest::keyClick(terminal, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screen().contains(QStringLiteral("\nREADY")); })) << screen().toStdString();

    // Through the real shortcut machinery, on the window's own terminal.
    QApplication::setActiveWindow(app->mainWindow());
    // The three chords: reconnect, which is disabled because the shell is running, Alt+5, which
    // has no fifth tab, and Ctrl+Shift with plus. If any of them leaked bytes, those bytes would
    // be among the three that head reads.
    QTest::keyClick(terminal, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(terminal, Qt::Key_5, Qt::AltModifier);
    QTest::keyClick(terminal, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClicks(terminal, QStringLiteral("abc"));
    // "61 62 63" is the hex of "abc", so seeing it proves that the three chords sent nothing to
    // the program.
    ASSERT_TRUE(waitUntil([&] { return screen().contains(QStringLiteral("61 62 63")); }))
        << "the program got other bytes first: " << screen().toStdString();
    // A shell that is still active shows the disabled reconnect chord did not restart it.
    EXPECT_TRUE(tab->state().isActive()) << "the running shell was restarted";
}

TEST_F(MenuCommandsTest, tabShortcutsSelectDuplicateAndClose)
{
    showAndActivate();
    openRunningLocalTabs(4);
    QList<QUuid> ids;
    for (const auto& tab : model().workspace().tabs())
        ids << tab->id();
    ASSERT_EQ(ids.size(), 4);

    press(Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(model().workspace().selectedTabID(), ids[0]);
    // Alt+9 selects the last tab whatever the count; here that is the fourth.
    press(Qt::Key_9, Qt::AltModifier);
    EXPECT_EQ(model().workspace().selectedTabID(), ids[3]) << "Alt+9 selects the last tab";
    // A digit past the tab count leaves the selection as it was.
    press(Qt::Key_5, Qt::AltModifier);
    EXPECT_EQ(model().workspace().selectedTabID(), ids[3]) << "there is no fifth tab";
    // Next from the last tab wraps to the first, and previous from the first wraps back to the
    // last.
    press(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(model().workspace().selectedTabID(), ids[0]) << "next wraps around";
    press(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(model().workspace().selectedTabID(), ids[3]);
    // Selects the second tab, so that the duplicate's placement and selection are checked from a
    // tab other than the last.
    press(Qt::Key_2, Qt::AltModifier);

    // The duplicate is a local tab appended at the end, not placed next to its source, and it
    // becomes the selected tab.
    press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(model().workspace().tabs().size(), 5);
    EXPECT_TRUE(model().workspace().tabs().last()->isLocal());
    EXPECT_EQ(model().workspace().selectedTabID(), model().workspace().tabs().last()->id());

    // Closing the selected duplicate leaves four tabs, with the last of them, ids[3], selected.
    press(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model().workspace().tabs().size(), 4);
    EXPECT_EQ(model().workspace().selectedTabID(), ids[3]);
}

TEST_F(MenuCommandsTest, viewItemsSwitchTheSidebarAndTheTextSize)
{
    showAndActivate();
    // The item's title names the mode it switches to, not the current one.
    EXPECT_EQ(sidebar().mode(), SidebarMode::sessions);
    EXPECT_EQ(action(Command::toggleSidebarMode)->text(), QStringLiteral("Show SFTP Browser"));
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sidebar().mode(), SidebarMode::files);
    EXPECT_EQ(action(Command::toggleSidebarMode)->text(), QStringLiteral("Show Sessions"));
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(sidebar().mode(), SidebarMode::sessions);

    EXPECT_EQ(model().settings().fontSize(), 13);
    // Ctrl++ and Ctrl+= each raise the size by one, taking it from 13 to 15. Ctrl+- lowers it to
    // 14, and Ctrl+0 returns it to 13.
    press(Qt::Key_Plus, Qt::ControlModifier);
    press(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(model().settings().fontSize(), 15);
    press(Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(model().settings().fontSize(), 14);
    press(Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(model().settings().fontSize(), 13);
    // Thirty steps from 13 would reach 43, but the size stops at 36.
    for (int i = 0; i < 30; ++i)
        action(Command::biggerText)->trigger();
    EXPECT_EQ(model().settings().fontSize(), 36);
}

// Reads the Russian titles, then switches back to English before asserting, so a failed
// expectation cannot leave the rest of the run in Russian.
TEST_F(MenuCommandsTest, titlesFollowTheInterfaceLanguage)
{
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    const QString sessionMenu = commands().sessionMenu()->title();
    const QString showTab3 = action(Command::showTab3)->text();
    const QString reconnect = action(Command::reconnect)->text();
    L10n::shared().overrideForThisRun(AppLanguage::english);

    EXPECT_EQ(sessionMenu, QStringLiteral("Сессия"));
    EXPECT_EQ(showTab3, QStringLiteral("Вкладка 3"));
    EXPECT_EQ(reconnect, QStringLiteral("Переподключить"));
    // The same item reads in English again once the override is reset.
    EXPECT_EQ(action(Command::showTab3)->text(), QStringLiteral("Show Tab 3"));
}

TEST_F(MenuCommandsTest, theSidebarFoldsAwayFromTheMenuOrTheSplitterAndComesBackAtItsWidth)
{
    useFullMainWindow();
    showAndActivate();
    auto* window = qobject_cast<MainWindow*>(app->mainWindow());
    ASSERT_TRUE(window);
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("main-splitter"));
    ASSERT_TRUE(splitter);
    QWidget* sidebar = splitter->widget(0);
    QAction* toggle = action(Command::toggleSidebar);
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide Sidebar"));
    EXPECT_TRUE(commands().viewMenu()->actions().contains(toggle));
    // Gives the sidebar a known width of 310 so that both ways of folding it can be checked for
    // coming back at that width.
    splitter->setSizes({310, splitter->width() - 310});
    EXPECT_EQ(window->sidebarWidth(), 310);

    // The shortcut hides it and shows it again at the width it had.
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_FALSE(window->isSidebarVisible());
    EXPECT_EQ(splitter->sizes().value(0), 0);
    // An empty visible region shows the sidebar is really off screen, not just sized zero.
    EXPECT_TRUE(sidebar->visibleRegion().isEmpty());
    EXPECT_EQ(toggle->text(), QStringLiteral("Show Sidebar"));
    toggle->trigger();
    EXPECT_TRUE(window->isSidebarVisible());
    EXPECT_EQ(splitter->sizes().value(0), 310);
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide Sidebar"));

    // Dragging the handle to the edge folds it too, and the menu follows.
    QSplitterHandle* handle = splitter->handle(1);
    // The drag starts at the centre of the handle between the sidebar and the terminal area.
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // The move event is built by hand so that it carries the held left button. It goes 400 px
    // left, past the sidebar's 310 px width.
    QMouseEvent drag(QEvent::MouseMove, QPointF(grip - QPoint(400, 0)),
                     handle->mapToGlobal(QPointF(grip - QPoint(400, 0))), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &drag);
    // Folding by drag must also hide the sidebar and retitle the menu item, and the menu must
    // bring it back at the 310 it had before.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(400, 0));
    EXPECT_EQ(splitter->sizes().value(0), 0);
    EXPECT_FALSE(window->isSidebarVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("Show Sidebar"));
    toggle->trigger();
    EXPECT_EQ(splitter->sizes().value(0), 310);

    // The terminal area never folds away.
    splitter->setSizes({splitter->width(), 0});
    // Even when the whole width is given to the sidebar, the terminal pane keeps a nonzero size.
    EXPECT_GT(splitter->sizes().value(1), 0);
}

}  // namespace

TEST_F(MenuCommandsTest, aboutShowsTheApplicationsIconNameVersionAndDescription)
{
    // A solid 64×64 icon of a known colour; its centre pixel is read back from the box below.
    QPixmap mark(64, 64);
    mark.fill(QColor(0x12, 0x34, 0x56));
    const QIcon previous = QApplication::windowIcon();
    QApplication::setWindowIcon(QIcon(mark));
    QString title, text, informative;
    QImage icon;
    // The about box runs modally, so trigger() returns only after it closes. The zero-delay timer
    // fires inside that modal loop, finds the box by its object name, copies its texts and icon,
    // then accepts it.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == u"about-box") {
                title = box->windowTitle();
                text = box->text();
                informative = box->informativeText();
                icon = box->iconPixmap().toImage();
                box->accept();
            }
        }
    });
    action(Command::about)->trigger();
    // Restores the previous window icon so later tests see the application's usual one.
    QApplication::setWindowIcon(previous);

    EXPECT_EQ(title, L("About Orvalis"));
    EXPECT_EQ(text, QStringLiteral("Orvalis"));
    EXPECT_TRUE(informative.contains(L("Version %@", AppModel::appVersion()))) << informative.toStdString();
    // More than 60 characters means that a description stands beside the version line.
    EXPECT_GT(informative.size(), 60) << "a description beside the version";
    ASSERT_FALSE(icon.isNull()) << "the application's own icon, not a generic one";
    // The centre pixel matching the fill colour shows the box uses the application's window icon.
    EXPECT_EQ(icon.pixelColor(32, 32), QColor(0x12, 0x34, 0x56));
}
