// The quit question: when it is asked, what it says in both languages, and what
// each answer does to the tabs, the main window and the model.

#include "tests/support/AppShellFixture.h"

#include "OVL10n/L10n.h"
#include "OVStorage/SessionRepository.h"
#include "OVUI/Model/LibraryStore.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/UnsavedEditorStub.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QFontMetrics>
#include <QTest>
#include <QWindow>

namespace {

// The cases cover English singular and plural, the unsaved-work line after a newline, and that
// line alone when there are no connections. Russian is checked at 1, 3 and 11 connections, each
// with its own plural ending.
TEST(QuitQuestionText, linesForConnectionsAndUnsavedWork)
{
    const QString lost = QStringLiteral("Unsaved remote files or running transfers will be lost.");
    const struct {
        AppLanguage language;
        int connections;
        bool unsavedWork;
        QString expected;
    } cases[] = {
        {AppLanguage::english, 1, false, QStringLiteral("1 connection is open and will be closed.")},
        {AppLanguage::english, 3, true, QStringLiteral("3 connections are open and will be closed.\n") + lost},
        {AppLanguage::english, 0, true, lost},
        {AppLanguage::russian, 1, false, QStringLiteral("1 соединение открыто и будет закрыто.")},
        {AppLanguage::russian, 3, false, QStringLiteral("3 соединения открыты и будут закрыты.")},
        {AppLanguage::russian, 11, false, QStringLiteral("11 соединений открыты и будут закрыты.")},
    };
    for (const auto& c : cases) {
        // The language is switched only around the call and set back to English before the
        // expectation, so a failure cannot leave later tests in Russian.
        L10n::shared().overrideForThisRun(c.language);
        const QString text = OrvalisApp::quitInformativeText(c.connections, c.unsavedWork);
        L10n::shared().overrideForThisRun(AppLanguage::english);
        EXPECT_EQ(text, c.expected) << c.connections;
    }
}

TEST(QuitQuestionText, theUnsavedLibraryHasALineOfItsOwn)
{
    // The third argument reports the failed library save. Its line follows the connections line,
    // and in the Russian case it stands alone with zero connections.
    EXPECT_EQ(OrvalisApp::quitInformativeText(1, false, true),
              QStringLiteral("1 connection is open and will be closed.\n"
                             "The session library could not be saved; its latest changes may be lost."));
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    const QString russian = OrvalisApp::quitInformativeText(0, false, true);
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_EQ(russian,
              QStringLiteral("Не удалось сохранить библиотеку сессий; последние изменения могут быть потеряны."));
}

TEST(QuitQuestionText, alertOffersQuitAsTheDefaultAndCancel)
{
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    // The alert is built with no parent. It must have exactly two buttons: quit as the default,
    // and cancel for Escape.
    const std::unique_ptr<QMessageBox> alert = OrvalisApp::makeQuitAlert(2, false, nullptr);
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_EQ(alert->text(), QStringLiteral("Завершить Orvalis?"));
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Завершить Orvalis?")) << "its own title, not the application's";
    ASSERT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Завершить"));
    EXPECT_EQ(alert->escapeButton()->text(), QStringLiteral("Отмена"));
}

TEST(QuitQuestionText, theAlertIsAsWideAsItsTitleNeedsAndHasNoMinimiseOrMaximise)
{
    ORV_REQUIRE_HARNESS();
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    const std::unique_ptr<QMessageBox> alert = OrvalisApp::makeQuitAlert(0, false, nullptr);
    L10n::shared().overrideForThisRun(AppLanguage::english);
    alert->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert.get(), 30000));
    // A desktop draws the title bold, beside a window icon and a close button: at
    // least a hundred pixels go to those.
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The width must be at least the title's bold text width plus 100 pixels, left for the window
    // icon and the close button.
    EXPECT_GE(alert->width(), QFontMetrics(bold).horizontalAdvance(alert->windowTitle()) + 100);
    const Qt::WindowFlags flags = alert->windowHandle()->flags();
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << "the frame holds only what is named";
    alert->close();
}

// A fixture that records how many quit questions were shown and the texts of the last one, for
// checks after the answer.
class QuitConfirmationTest : public AppShellTest {
protected:
    int alertsShown = 0;
    QString shownText;
    QString shownInformativeText;

    // The next question is answered with the button that has this role.
    void answerWith(bool quit)
    {
        // Registers a handler for the next message box. It records the alert's texts, then clicks
        // the default button for quit or the escape button for cancel.
        answerNextAlert(alertWatches.get(), [this, quit](QMessageBox* alert) {
            ++alertsShown;
            shownText = alert->text();
            shownInformativeText = alert->informativeText();
            QAbstractButton* button = quit ? static_cast<QAbstractButton*>(alert->defaultButton())
                                           : alert->escapeButton();
            button->click();
        });
    }
};

TEST_F(QuitConfirmationTest, nothingToLoseQuitsWithoutAskingAndShutsDown)
{
    showAndActivate();
    ASSERT_TRUE(model().isStarted()) << "the model starts when the window first appears";
    ASSERT_TRUE(QFile::exists(askpassSocket()));
    // An ended tab is no open connection.
    openRunningLocalTabs(1);
    // The tab is closed at once, so there is a tab that ran but is no longer an open connection.
    model().workspace().tabs().first()->close();

    bool asked = false;
    // Anything modal showing up here is a fault; answer it so the test goes on.
    answerNextAlert(alertWatches.get(), [&](QMessageBox* alert) {
        asked = true;
        alert->escapeButton()->click();
    });
    // requestQuit returns true when the quit went ahead. Here that happens with no question, then
    // the window is hidden, the socket removed and the library saved.
    EXPECT_TRUE(app->requestQuit());
    EXPECT_FALSE(asked);
    EXPECT_TRUE(app->isQuitting());
    EXPECT_FALSE(app->mainWindow()->isVisible());
    EXPECT_FALSE(QFile::exists(askpassSocket())) << "shutdown removes the askpass socket";
    EXPECT_TRUE(QFile::exists(model().paths().sessionsFile())) << "shutdown saves the library";
}

TEST_F(QuitConfirmationTest, quitBeforeTheWindowAppearedKeepsTheLibrary)
{
    // A signal during start-up quits before the library was ever loaded.
    Session session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("kept");
    session.host = QStringLiteral("kept.example.org");
    session.createdAt = QDateTime::currentDateTimeUtc();
    SessionLibrary library;
    library.upsert(session);
    // The library is saved before the model starts; no window was shown, so the model has not
    // loaded it.
    SessionRepository(model().paths().sessionsFile()).save(library);
    ASSERT_FALSE(model().isStarted());

    EXPECT_TRUE(app->requestQuit());
    const SessionLibrary onDisk = SessionRepository(model().paths().sessionsFile()).load();
    // A quit before start must not overwrite the stored library with the empty one held in memory.
    ASSERT_TRUE(onDisk.session(session.id).has_value()) << "the final save replaced the library with an empty one";
}

TEST_F(QuitConfirmationTest, cancelKeepsEverythingRunning)
{
    showAndActivate();
    openRunningLocalTabs(3);
    // The stub gives the first tab's editors unsaved work, which adds the second line to the
    // question.
    const UnsavedEditorStub editor(model().workspace().records().first().editors);

    answerWith(false);
    EXPECT_FALSE(app->requestQuit());
    EXPECT_EQ(alertsShown, 1);
    EXPECT_EQ(shownText, QStringLiteral("Quit Orvalis?"));
    EXPECT_EQ(shownInformativeText, QStringLiteral("3 connections are open and will be closed.\n"
                                                   "Unsaved remote files or running transfers will be lost."));
    EXPECT_FALSE(app->isQuitting());
    EXPECT_EQ(model().workspace().activeConnectionCount(), 3);
    EXPECT_TRUE(QFile::exists(askpassSocket()));

    // Closing the main window is a quit request too: cancelled, the window stays.
    answerWith(false);
    // Closing the main window goes through the same quit question. The second cancel leaves the
    // window shown and all three connections open.
    app->mainWindow()->close();
    EXPECT_EQ(alertsShown, 2);
    EXPECT_TRUE(app->mainWindow()->isVisible());
    EXPECT_EQ(model().workspace().activeConnectionCount(), 3);
}

TEST_F(QuitConfirmationTest, quitClosesTheTabsAndTheWindow)
{
    showAndActivate();
    openRunningLocalTabs(1);

    answerWith(true);
    app->mainWindow()->close();
    EXPECT_EQ(alertsShown, 1);
    EXPECT_EQ(shownInformativeText, QStringLiteral("1 connection is open and will be closed."));
    EXPECT_TRUE(app->isQuitting());
    EXPECT_FALSE(app->mainWindow()->isVisible());
    EXPECT_EQ(model().workspace().activeConnectionCount(), 0);
    EXPECT_FALSE(QFile::exists(askpassSocket()));
}

TEST_F(QuitConfirmationTest, aLibraryAFullDiskKeptFromBeingSavedIsNamed)
{
    // The library file is placed on a small filesystem that the test can fill and later release.
    SmallTmpfs disk;
    ORV_REQUIRE_TMPFS(disk);
    const QString file = disk.filePath(QStringLiteral("Orvalis/sessions.json"));
    // The application is rebuilt with a store writing to that file, so later saves land on the
    // small filesystem.
    app.reset();
    OrvalisApp::Options options;
    options.paths = isolatedPaths();
    AppModel::Services services;
    services.store = std::make_shared<RepositoryLibraryStore>(SessionRepository(file));
    options.services = isolatedServices(std::move(services));
    app = std::make_unique<OrvalisApp>(std::move(options));
    showAndActivate();
    // Waits until the model's save in progress has ended.
    const auto saved = [this] { return waitUntil([this] { return !model().isSaving(); }); };

    Session kept;
    kept.id = QUuid::createUuid();
    kept.name = QStringLiteral("kept");
    kept.host = QStringLiteral("kept.example.org");
    kept.createdAt = QDateTime::currentDateTimeUtc();
    model().saveSession(kept, std::nullopt, sidebar());
    ASSERT_TRUE(saved());
    ASSERT_FALSE(model().errorMessage());
    const SessionLibrary onDisk = SessionRepository(file).load();

    // With the disk full, the second save fails. The error carries the system's message, and the
    // file keeps the first library.
    ASSERT_TRUE(disk.fill());
    Session lost = kept;
    lost.id = QUuid::createUuid();
    lost.name = QStringLiteral("lost");
    model().saveSession(lost, std::nullopt, sidebar());
    ASSERT_TRUE(saved());
    ASSERT_TRUE(model().errorMessage()) << "the failed save is reported";
    EXPECT_EQ(model().errorMessage()->title(), QStringLiteral("Could not save sessions"));
    EXPECT_TRUE(model().errorMessage()->message().contains(QStringLiteral("No space left on device")))
        << model().errorMessage()->message().toStdString();
    EXPECT_EQ(SessionRepository(file).load(), onDisk) << "the library on disk is kept";
    // Kept as the failure, not its words: a switch of the language rewords our own
    // text; the system's stays as it came.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    EXPECT_EQ(model().errorMessage()->title(), QStringLiteral("Не удалось сохранить сессии"));
    EXPECT_TRUE(model().errorMessage()->message().contains(QStringLiteral("No space left on device")));
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_EQ(model().errorMessage()->title(), QStringLiteral("Could not save sessions"));

    // There are no connections and no unsaved editors, so the question holds only the library
    // line.
    answerWith(false);
    EXPECT_FALSE(app->requestQuit());
    EXPECT_EQ(alertsShown, 1);
    EXPECT_EQ(shownInformativeText,
              QStringLiteral("The session library could not be saved; its latest changes may be lost."));

    // With room again the next edit is saved, and nothing is left to ask about.
    disk.release();
    // The disk has room again, and any edit saves the whole library, including the session that
    // failed to save before.
    model().toggleFavorite(lost.id);
    ASSERT_TRUE(saved());
    EXPECT_TRUE(SessionRepository(file).load().session(lost.id).has_value());
    // The failure is cleared, so the quit goes ahead with no question and alertsShown stays at 1.
    EXPECT_TRUE(app->requestQuit());
    EXPECT_EQ(alertsShown, 1);
}

TEST_F(QuitConfirmationTest, onlyUnsavedWorkAsksWithItsOwnLine)
{
    showAndActivate();
    // The edited window of a tab that has been closed meanwhile: it is still open.
    openRunningLocalTabs(1);
    const UnsavedEditorStub editor(model().workspace().records().first().editors);
    // The tab is closed while its editor stays open, so the question shows only the unsaved-work
    // line, with zero connections.
    model().workspace().closeTab(model().workspace().records().first().id());
    answerWith(true);
    EXPECT_TRUE(app->requestQuit());
    EXPECT_EQ(alertsShown, 1);
    EXPECT_EQ(shownInformativeText, QStringLiteral("Unsaved remote files or running transfers will be lost."));
    EXPECT_TRUE(editor.closed) << "the question covered it: it closes without asking";
}

}  // namespace

TEST_F(QuitConfirmationTest, aSignalKeepsUnsavedEditsAndTheUsersQuitDoesNot)
{
    showAndActivate();
    openRunningLocalTabs(1);
    // The folder checked after each quit for saved copies of unsaved edits.
    const QDir kept(supportDirectory() + QStringLiteral("/Unsaved edits"));
    {
        // The editor lives only inside this block, so it is gone before the application is
        // rebuilt.
        const UnsavedEditorStub editor(model().workspace().records().first().editors);
        answerWith(true);
        EXPECT_TRUE(app->requestQuit());
        EXPECT_TRUE(editor.closed);
    }
    EXPECT_TRUE(kept.entryList(QDir::Files).isEmpty()) << "the user chose to drop them";

    // A logout's SIGTERM: nobody is asked, and the text goes to a file of its own.
    app.reset();
    startApp(false);
    showAndActivate();
    openRunningLocalTabs(1);
    const UnsavedEditorStub editor(model().workspace().records().first().editors);
    // No question is shown: alertsShown is still 1 from the user's quit above. The editor's text
    // is written to exactly one file, byte for byte.
    app->quitWithoutAsking();
    EXPECT_EQ(alertsShown, 1);
    EXPECT_TRUE(editor.closed);
    const QStringList files = kept.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile file(kept.filePath(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArrayLiteral("unsaved\n"));
}
