/*
 * Tests MainWindow against the model that UiModelTest provides. The window title follows the
 * selected tab and renames of its session. Alerts are presented one at a time through
 * presentedAlert, and the model's request slots are emptied once they close. Settings open only
 * once. The frame record kept under mainWindowFrame in m_defaults (place, size, sidebar) comes
 * back in later runs, and damaged records keep what fields they can. Keys typed after the settings
 * window or the session editor closes reach the terminal again. The record checks call
 * MainWindowFrame directly; the other tests begin with ORV_REQUIRE_HARNESS.
 */
#include "OVUI/MainWindow.h"
#include "OVUI/MainWindowFrame.h"
#include "OVL10n/L10n.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVUI/SettingsWindow.h"
#include "OVUI/Sidebar/SidebarView.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVTerminal/TerminalTab.h"
#include "tests/support/TestHarness.h"
#include "tests/OVUIMain/UiModelFixture.h"
#include "tests/OVUIMain/UiTestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using MainWindowTest = UiModelTest;

// Returns the first push button whose text matches exactly, or null when none does.
QPushButton* buttonTitled(QWidget* alert, const QString& text)
{
    for (QPushButton* b : alert->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

TEST_F(MainWindowTest, FrameSizesAndTitleFollowTheSelectedTab)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    // Before it is shown, the window already has its minimum size of 760x420 and its default size
    // of 1240x780.
    EXPECT_EQ(window.minimumSize(), QSize(760, 420));
    EXPECT_EQ(window.size(), QSize(1240, 780));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // Showing the window starts the model.
    EXPECT_TRUE(model->isStarted());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvalis"));

    model->openLocalTerminal();
    ASSERT_TRUE(model->workspace().selectedTab());
    const std::shared_ptr<TerminalTab> tab = model->workspace().selectedTab();
    // The title begins with the selected tab's title and equals what titleFor builds from the
    // model.
    EXPECT_TRUE(window.windowTitle().startsWith(tab->title())) << window.windowTitle().toStdString();
    EXPECT_EQ(window.windowTitle(), MainWindow::titleFor(*model));
    model->workspace().closeTab(tab->id());
    // With no tab left, the title falls back to the bare application name.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Orvalis"));

    // Quitting while the closed tab's welcome facts are still being gathered leaves
    // nothing on the worker pool that would report to a thread being torn down.
    model->shutdown();
    EXPECT_EQ(TerminalTab::gatheringLocalWelcomes(), 0);
}

TEST_F(MainWindowTest, TheTitleFollowsARenameOfTheSelectedTabsSession)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // Used only to hold the name and host that are typed into the editor.
    Session session;
    session.name = QStringLiteral("old name");
    session.host = QStringLiteral("db.invalid");
    model->newSession(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<SessionEditorDialog*>(window.presentedAlert()) != nullptr; }));
    auto* creating = qobject_cast<SessionEditorDialog*>(window.presentedAlert());
    creating->hostField()->setText(session.host);
    creating->nameField()->setText(session.name);
    creating->saveButton()->click();
    // Checked straight after the click: saving adds the session to the library synchronously,
    // before the dialog has closed.
    ASSERT_EQ(model->library().sessions.size(), 1);
    const QUuid id = model->library().sessions.first().id;
    ASSERT_TRUE(waitFor([&] { return window.presentedAlert() == nullptr; }));

    // Two tabs of the session; the second is selected.
    model->connectSession(id);
    model->connectSession(id);
    ASSERT_EQ(model->workspace().tabs().size(), 2);
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("old name"))) << window.windowTitle().toStdString();

    model->editSession(id);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<SessionEditorDialog*>(window.presentedAlert()) != nullptr; }));
    auto* editing = qobject_cast<SessionEditorDialog*>(window.presentedAlert());
    editing->nameField()->setText(QStringLiteral("new name"));
    editing->saveButton()->click();
    // Every tab of the session takes the new name, not only the selected one.
    for (const auto& tab : model->workspace().tabs())
        EXPECT_EQ(tab->title(), QStringLiteral("new name"));
    // At once, as the tabs do: not at the tab's next change of state.
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("new name"))) << window.windowTitle().toStdString();
    EXPECT_EQ(window.windowTitle(), MainWindow::titleFor(*model));
    model->shutdown();
}

TEST_F(MainWindowTest, RequestsShowOneAlertAtATimeAndEmptyTheirSlots)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    // Outside text in an alert is plain text, never markup or a mnemonic.
    const QString hostile = QStringLiteral("<b>x</b> a&b");
    // Both the title and the body carry the markup and the ampersand, so neither may be rendered
    // as rich text.
    model->setErrorMessage(ErrorMessage(hostile, hostile));
    model->requestNewFolder(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return window.presentedAlert() != nullptr; }));
    // The folder question comes first; the error waits for it.
    QDialog* folder = window.presentedAlert();
    EXPECT_EQ(folder->objectName(), QStringLiteral("folder-name-alert"));
    // Window-modal: the dialog blocks only the main window.
    EXPECT_EQ(folder->windowModality(), Qt::WindowModal);
    auto* field = folder->findChild<QLineEdit*>(QStringLiteral("folder-name-field"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("New Folder"));
    // A name of nothing but spaces is refused. The request is still emptied, and no folder is
    // made.
    field->setText(QStringLiteral("   "));
    buttonTitled(folder, QStringLiteral("OK"))->click();
    EXPECT_FALSE(model->folderNameRequest());
    EXPECT_TRUE(model->library().folders.isEmpty());

    // Waits for an alert other than the folder one, which is the error that had been held back
    // until now.
    ASSERT_TRUE(waitFor([&] { return window.presentedAlert() && window.presentedAlert() != folder; }));
    auto* error = qobject_cast<QMessageBox*>(window.presentedAlert());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(error->text(), hostile);
    // Every label that shows the text is checked, not just QMessageBox::text, so the ampersand is
    // never turned into a shortcut in any label.
    for (QLabel* label : error->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("a&b"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    buttonTitled(error, QStringLiteral("OK"))->click();
    // Clicking OK clears the model's error.
    EXPECT_FALSE(model->errorMessage());
    EXPECT_TRUE(waitFor([&] { return window.presentedAlert() == nullptr; }));
}

TEST_F(MainWindowTest, FolderNameCommitsTheTypedName)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    model->requestNewFolder(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return window.presentedAlert() != nullptr; }));
    auto* field = window.presentedAlert()->findChild<QLineEdit*>(QStringLiteral("folder-name-field"));
    // The ampersand is kept literally: in the folder's name and in the quoted text of the delete
    // question.
    field->setText(QStringLiteral("Work & Play"));
    // Return in the field commits the name, as OK would.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(model->library().folders.size(), 1);
    EXPECT_EQ(model->library().folders.first().name, QStringLiteral("Work & Play"));

    model->requestDeleteFolder(model->library().folders.first().id);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<QMessageBox*>(window.presentedAlert()) != nullptr; }));
    auto* box = qobject_cast<QMessageBox*>(window.presentedAlert());
    EXPECT_EQ(box->text(), QStringLiteral("Delete folder “Work & Play”?"));
    // Cancel clears the deletion request and leaves the folder in place.
    buttonTitled(box, QStringLiteral("Cancel"))->click();
    EXPECT_FALSE(model->deletionRequest());
    EXPECT_EQ(model->library().folders.size(), 1);
}

TEST_F(MainWindowTest, ErrorWaitsForTheOpenSessionEditor)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    model->newSession(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<SessionEditorDialog*>(window.presentedAlert()) != nullptr; }));
    QPointer<QDialog> editor = window.presentedAlert();
    // The error is set while the editor is open. After 50 ms the editor is still the presented
    // alert.
    model->setErrorMessage(ErrorMessage(QStringLiteral("Title"), QStringLiteral("Body")));
    QTest::qWait(50);
    EXPECT_EQ(window.presentedAlert(), editor.data());
    // Rejecting the editor clears editorRequest and lets the waiting error be presented.
    editor->reject();
    ASSERT_TRUE(waitFor([&] { return qobject_cast<QMessageBox*>(window.presentedAlert()) != nullptr; }));
    EXPECT_FALSE(model->editorRequest());
    EXPECT_EQ(qobject_cast<QMessageBox*>(window.presentedAlert())->text(), QStringLiteral("Title"));
    EXPECT_EQ(window.presentedAlert()->windowTitle(), QStringLiteral("Title"))
        << "its own title, not the application's";
    // Rejecting the error box clears the model's error at once, as the next line checks.
    window.presentedAlert()->reject();
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(MainWindowTest, SettingsOpenOnce)
{
    ORV_REQUIRE_HARNESS();
    MainWindow window(*model);
    window.show();
    SettingsWindow* first = window.openSettings();
    EXPECT_TRUE(first->isVisible());
    // A second call returns the same window instead of opening another one.
    EXPECT_EQ(window.openSettings(), first);
}

TEST_F(MainWindowTest, PlaceSizeAndSidebarComeBackInTheNextRunWithoutTouchingOtherSettings)
{
    ORV_REQUIRE_HARNESS();
    // This setting has nothing to do with the frame. It is checked after the close to show that
    // saving the frame leaves other settings alone.
    m_defaults->setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
    {
        MainWindow window(*model);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        window.resize(900, 600);
        window.move(30, 40);
        // Move and resize take effect only once the window system reports them, so the test waits
        // for both.
        ASSERT_TRUE(waitFor([&] { return window.pos() == QPoint(30, 40) && window.size() == QSize(900, 600); }));
        auto* splitter = window.findChild<QSplitter*>(QStringLiteral("main-splitter"));
        // The sidebar gets 300 px of the splitter, and sidebarWidth is expected to give 300 back
        // in the next run.
        splitter->setSizes({300, 600});
        window.close();
    }
    EXPECT_EQ(m_defaults->stringValue(QStringLiteral("appearance")), QStringLiteral("dark"));
    {
        MainWindow window(*model);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        EXPECT_EQ(window.size(), QSize(900, 600));
        EXPECT_EQ(window.pos(), QPoint(30, 40));
        EXPECT_EQ(window.sidebarWidth(), 300);
        window.setSidebarVisible(false);
        window.close();
    }
    {
        MainWindow window(*model);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        EXPECT_FALSE(window.isSidebarVisible());
        // Shown again, the sidebar returns at its stored 300 px and not at a default.
        window.setSidebarVisible(true);
        EXPECT_EQ(window.sidebarWidth(), 300);
    }

    // A record from elsewhere: what is not an object opens at the default size; one
    // bad field is ignored alone, the rest comes back. A place on a screen that is
    // gone comes back whole on the screen there is.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A complete, valid record; each odd case changes one field of it.
    const QJsonObject whole{{"x", 20},
                            {"y", 30},
                            {"width", 900},
                            {"height", 600},
                            {"maximized", false},
                            {"sidebarWidth", 300},
                            {"sidebarVisible", true}};
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject record = whole;
        record.insert(QLatin1String(key), value);
        return record;
    };
    const struct {
        const char* name;
        QJsonValue stored;
        QSize size;
        int sidebarWidth;
    } odd[] = {
        {"text", QStringLiteral("900x600"), MainWindow::defaultWindowSize, 260},
        {"fraction", with("x", 1.5), QSize(900, 600), 300},
        {"flag as text", with("maximized", QStringLiteral("no")), QSize(900, 600), 300},
        {"negative frame margin", with("frameTop", -20), QSize(900, 600), 300},
        {"no width", with("width", QJsonValue()), MainWindow::defaultWindowSize, 300},
        {"sidebar width as text", with("sidebarWidth", QStringLiteral("300")), QSize(900, 600), 260},
    };
    // The cases cover three results. A record that is only a string gives the default size and a
    // 260 px sidebar. A fractional x, a flag written as text or a negative margin leave 900x600
    // and 300 px. A missing width gives the default size but keeps the 300 px sidebar, and a
    // sidebar width written as text falls back to 260 on its own.
    for (const auto& c : odd) {
        SCOPED_TRACE(c.name);
        m_defaults->setValue(QStringLiteral("mainWindowFrame"), c.stored);
        MainWindow window(*model);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        EXPECT_EQ(window.size(), c.size);
        EXPECT_FALSE(window.isMaximized());
        EXPECT_EQ(window.sidebarWidth(), c.sidebarWidth);
        // The place is checked only while the record still holds x as the whole number 20. The
        // fraction case changes x, so its place goes unchecked.
        if (c.stored.isObject() && c.stored.toObject().value(QStringLiteral("x")) == QJsonValue(20)) {
            EXPECT_EQ(window.pos(), QPoint(20, 30));
        }
    }
    // Stored far past the screen's right and bottom edges and far too wide: the window must come
    // back lying wholly inside the primary screen's available area.
    m_defaults->setValue(QStringLiteral("mainWindowFrame"), QJsonObject{{"x", screen.right() + 5000},
                                                                        {"y", screen.bottom() + 5000},
                                                                        {"width", 99999},
                                                                        {"height", 600},
                                                                        {"maximized", false},
                                                                        {"sidebarWidth", 5000},
                                                                        {"sidebarVisible", true}});
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    EXPECT_TRUE(screen.contains(QRect(window.pos(), window.size()))) << window.pos().x() << "," << window.pos().y();
    // The stored 5000 px sidebar is not taken as is; here it comes back as 600.
    EXPECT_EQ(window.sidebarWidth(), 600);
}

// What a window manager reports before it has framed a window can lie inside the
// window: a record saved then, as by a quit at once after the start, must not lose
// the place, and a record that holds such margins keeps everything else.
TEST_F(MainWindowTest, TheFrameRecordKeepsEveryFieldItCanOfABrokenOne)
{
    // The right and bottom margins are negative and nearly as large as the window. Every other
    // field, maximized included, must survive the read.
    const QJsonObject savedTooEarly{{"x", 312},
                                    {"y", 140},
                                    {"width", 1240},
                                    {"height", 780},
                                    {"maximized", true},
                                    {"sidebarWidth", 330},
                                    {"sidebarVisible", false},
                                    {"frameLeft", 0},
                                    {"frameTop", 0},
                                    {"frameRight", -1239},
                                    {"frameBottom", -779}};
    // Read straight from the defaults with no window, so this test needs no display harness.
    m_defaults->setValue(QLatin1String(MainWindowFrame::defaultsKey), savedTooEarly);
    const std::optional<MainWindowFrame> read = MainWindowFrame::read(*m_defaults);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->position, QPoint(312, 140));
    EXPECT_EQ(read->size, QSize(1240, 780));
    EXPECT_TRUE(read->maximized);
    EXPECT_EQ(read->sidebarWidth, 330);
    EXPECT_FALSE(read->sidebarVisible);
    EXPECT_EQ(read->frameMargins, std::nullopt) << "margins that cannot be are not kept, not even in part";

    // What is unknown is left out when written, and reads back as unknown.
    MainWindowFrame unknown = *read;
    // With size unknown, write leaves out width. It also leaves out the frame margins, which the
    // read had already dropped.
    unknown.size.reset();
    unknown.write(*m_defaults);
    const QJsonObject written = m_defaults->value(QLatin1String(MainWindowFrame::defaultsKey)).toObject();
    EXPECT_FALSE(written.contains(QStringLiteral("width")));
    EXPECT_FALSE(written.contains(QStringLiteral("frameRight")));
    // Reading back gives exactly the struct that was written, with size still unknown.
    EXPECT_EQ(MainWindowFrame::read(*m_defaults), unknown);

    // Margins are measured only where they can be: a frame around the window.
    const QRect client(100, 100, 1240, 780);
    // A frame 4 px wider on each side and 24 px taller above gives margins of 4, 24, 4 and 4.
    EXPECT_EQ(MainWindowFrame::marginsBetween(client.adjusted(-4, -24, 4, 4), client), QMargins(4, 24, 4, 4));
    // Identical rectangles give zero margins, which is a known result and not an unknown one.
    EXPECT_EQ(MainWindowFrame::marginsBetween(client, client), QMargins());
    // A frame smaller than the window gives no margins at all.
    EXPECT_EQ(MainWindowFrame::marginsBetween(QRect(100, 100, 1, 1), client), std::nullopt);
    // A left margin of 2000 px is refused as well.
    EXPECT_EQ(MainWindowFrame::marginsBetween(client.adjusted(-2000, 0, 0, 0), client), std::nullopt);
}

TEST_F(MainWindowTest, AWindowClosedBeforeItsFrameIsKnownKeepsThePlaceAndMarginsStoredBefore)
{
    ORV_REQUIRE_HARNESS();
    const QJsonObject stored{{"x", 70},
                             {"y", 60},
                             {"width", 900},
                             {"height", 600},
                             {"maximized", false},
                             {"sidebarWidth", 300},
                             {"sidebarVisible", true},
                             {"frameLeft", 4},
                             {"frameTop", 24},
                             {"frameRight", 4},
                             {"frameBottom", 4}};
    m_defaults->setValue(QStringLiteral("mainWindowFrame"), stored);
    {
        // Shown and closed at once, as a quit right after the start does.
        MainWindow window(*model);
        window.show();
        // Closed straight after show, before the window manager has reported a frame.
        window.close();
    }
    // The stored record is compared as JSON text, so every key and value must stay exactly as it
    // was before the window opened.
    EXPECT_EQ(QJsonDocument(m_defaults->value(QStringLiteral("mainWindowFrame")).toObject()).toJson(),
              QJsonDocument(stored).toJson());
}

TEST_F(MainWindowTest, FocusAndKeysReturnToTheTerminalAfterWhatTheSettingsOrTheSidebarOpenedIsClosed)
{
    ORV_REQUIRE_HARNESS();
    const QByteArray savedHome = qgetenv("HOME");
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
    // HOME is pointed at an empty folder inside the test directory for the local shell, and
    // restored at the end.
    qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
    model->settings().setShowLocalBanner(false);
    MainWindow window(*model);
    auto* sidebar = new SidebarView(*model, window.sidebarState());
    window.setSidebar(sidebar);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // The window is made active explicitly, so the keyboard focus moves into it.
    QApplication::setActiveWindow(&window);
    model->openLocalTerminal();
    const std::shared_ptr<TerminalTab> tab = model->workspace().selectedTab();
    // Typing waits until the shell is running.
    ASSERT_TRUE(waitFor([&] { return tab->state().kind == TerminalTab::State::Kind::running; }));
    QWidget* terminal = TerminalTabView::of(*tab);
    const auto typedReaches = [&](const QString& word) {
        // Typed at whatever has the keyboard, as a user would.
        if (!QApplication::focusWidget())
            return false;
        QTest::keyClicks(nullptr, QStringLiteral("echo ") + word);
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
        // This succeeds only when some line, trimmed, equals the word alone. The typed command
        // line starts with "echo ", so only the shell's output can match.
        return waitFor(
            [&] {
                // The emulator is fetched again on every poll instead of being held across them.
                const auto grid = TerminalTabView::of(*tab)->emulator();
                const TerminalEmulator& emulator = *grid;
                for (int r = 0; r < emulator.lineCount(); ++r)
                    if (emulator.lineText(r).trimmed() == word)
                        return true;
                return false;
            },
            5000);
    };

    // No toolbar row takes the terminal's room for one button: the settings button
    // sits at the end of the sidebar's bottom bar, with the hint of its shortcut.
    EXPECT_TRUE(window.findChildren<QToolBar*>().isEmpty());
    QToolButton* settings = sidebar->settingsButton();
    ASSERT_TRUE(settings && settings->isVisible());
    // The tooltip is the localized shortcut hint, HTML-escaped, and here it reads Ctrl+Shift+,.
    EXPECT_EQ(settings->toolTip(), L("Settings (⌘,)").toHtmlEscaped());
    EXPECT_EQ(settings->toolTip(), QStringLiteral("Settings (Ctrl+Shift+,)"));
    EXPECT_FALSE(settings->icon().isNull());
    // Compared in sidebar coordinates: the button's left edge must not be left of the count
    // label's.
    EXPECT_GE(settings->mapTo(sidebar, QPoint(0, 0)).x(), sidebar->countLabel()->mapTo(sidebar, QPoint(0, 0)).x())
        << "after the session count";
    QTest::mouseClick(settings, Qt::LeftButton);
    // The click opens exactly one visible settings window.
    QList<SettingsWindow*> open = visibleWindowsOf<SettingsWindow>();
    ASSERT_EQ(open.size(), 1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(open.first(), 30000));
    open.first()->close();
    // Focus must return to the same terminal widget, not just to somewhere in the main window.
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == terminal; }, 5000));
    EXPECT_TRUE(typedReaches(QStringLiteral("after-settings")));

    // The sidebar's new-session button, then the editor cancelled.
    QTest::mouseClick(sidebar->newSessionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window.presentedAlert() && window.presentedAlert()->isVisible(); }));
    // The editor must be active before it is rejected, so the focus has really left the terminal.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.presentedAlert(), 30000));
    window.presentedAlert()->reject();
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == terminal; }, 5000));
    EXPECT_TRUE(typedReaches(QStringLiteral("after-editor")));

    // The tab is closed and HOME is restored to what it was before the test.
    model->workspace().closeTab(tab->id());
    qputenv("HOME", savedHome);
}

}  // namespace
