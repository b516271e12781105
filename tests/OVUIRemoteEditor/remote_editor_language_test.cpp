/*
 * Checks that texts already on screen in an editor window follow a language switch made while they
 * are shown, and return when the language goes back. The texts are the find bar, the status bar,
 * the close question and a refused save's sheet and status, plus the note about a link that could
 * not be opened. The helpers gather these texts in a fixed order, so the English and Russian lists
 * can be compared entry by entry.
 */
#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/WithoutDesktopOpener.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/EditorFindBar.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>

namespace {

// The shown texts of an editor window: its find bar (placeholder and tool tips),
// its status bar's caret, and the question on it with its buttons.
QStringList shownTexts(RemoteEditorWindowController* window)
{
    EditorFindBar* bar = window->editor()->findBar();
    QStringList texts{bar->field()->placeholderText()};
    // Only the bar's own tool buttons are read, so the list holds the same number of entries in
    // both languages.
    for (QToolButton* button : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        texts << button->toolTip();
    texts << window->editorStatusBar()->caret();
    // A window without a sheet adds no sheet texts, so a closed question shortens the list and
    // fails the size check below.
    if (QMessageBox* sheet = window->sheet()) {
        texts << sheet->windowTitle() << sheet->text() << sheet->informativeText();
        for (QAbstractButton* button : sheet->buttons())
            texts << button->text();
    }
    return texts;
}

// Returns an empty list when no notice is found, so the size checks below fail instead of reading
// a missing box.
QStringList notice(QWidget* window)
{
    QMessageBox* box = WithoutDesktopOpener::notice(window);
    return box ? QStringList{box->windowTitle(), box->informativeText()} : QStringList{};
}

TEST_F(RemoteEditorTest, OpenWindowsFindBarsAndQuestionsFollowALanguageSwitch)
{
    put(QStringLiteral("notes.txt"), "text\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("a"));
    window->editor()->findBar()->activate();
    ASSERT_TRUE(window->editor()->findBar()->isVisible());
    // The close question waits on the window; a note that a link could not be
    // opened stands beside it.
    window->close();
    // The close question appears asynchronously, after edits make the window dirty, so the test
    // waits for the sheet before reading its texts.
    ASSERT_TRUE(waitUntil([&] { return window->sheet() && window->sheet()->isVisible(); }));
    const WithoutDesktopOpener noOpener;
    DesktopOpener::open(QUrl(QStringLiteral("https://example.com/")), window);

    // The placeholder comes first in the list, which is why first() is compared with "Find" here
    // and "Найти" below.
    const QStringList english = shownTexts(window);
    EXPECT_EQ(english.first(), QStringLiteral("Find"));
    EXPECT_TRUE(english.contains(QStringLiteral("Save changes to “notes.txt” on the server?")));
    EXPECT_TRUE(english.contains(QStringLiteral("Don’t Save")));
    const QStringList englishNotice = notice(window);
    ASSERT_EQ(englishNotice.size(), 2);

    L10n::shared().overrideForThisRun(AppLanguage::russian);
    const QStringList russian = shownTexts(window);
    const QStringList russianNotice = notice(window);
    // Switched back before any ASSERT can return early, so a failure here cannot leave Russian
    // active for later tests.
    L10n::shared().overrideForThisRun(AppLanguage::english);

    ASSERT_EQ(russian.size(), english.size());
    // Every shown text must change; one left in English is reported by its English wording.
    for (qsizetype i = 0; i < english.size(); ++i)
        EXPECT_NE(russian[i], english[i]) << "still English after the switch: " << english[i].toStdString();
    EXPECT_EQ(russian.first(), QStringLiteral("Найти"));
    EXPECT_TRUE(russian.contains(QStringLiteral("Сохранить изменения «notes.txt» на сервере?")))
        << russian.join(QStringLiteral(" | ")).toStdString();
    ASSERT_EQ(russianNotice.size(), 2);
    EXPECT_NE(russianNotice[0], englishNotice[0]);
    EXPECT_NE(russianNotice[1], englishNotice[1]);
    EXPECT_TRUE(russianNotice[1].contains(QStringLiteral("xdg-utils")));

    // And back.
    EXPECT_EQ(shownTexts(window), english);
    // The notice is removed first, leaving only the close question to be answered.
    delete WithoutDesktopOpener::notice(window);
    // Cancel keeps the window open with its edits, ending the test without saving.
    ASSERT_TRUE(answer(window, QStringLiteral("Save changes to “notes.txt” on the server?"), QStringLiteral("Cancel")));
}

TEST_F(RemoteEditorTest, ARefusedSaveFollowsALanguageSwitchInItsStatusAndItsSheet)
{
    // Restores English on every exit from the test, including an early return from a failed
    // ASSERT.
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    put(QStringLiteral("notes.txt"), "text\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("a"));
    // What is at the path now is no file to save text in: the save refuses it.
    ASSERT_TRUE(shell(QStringLiteral("rm notes.txt && mkfifo notes.txt")));
    window->saveDocument();
    ASSERT_TRUE(waitUntil([&] { return window->sheet() && window->sheet()->isVisible(); }));

    // Reads the status message, sheet text and informative text; a missing sheet gives empty
    // strings, so the comparison fails.
    const auto shown = [&] {
        QMessageBox* sheet = window->sheet();
        return QStringList{window->editorStatusBar()->message(), sheet ? sheet->text() : QString(),
                           sheet ? sheet->informativeText() : QString()};
    };
    const QStringList inEnglish{QStringLiteral("Not saved"), QStringLiteral("Couldn’t save “notes.txt”"),
                                QStringLiteral("“notes.txt” is not a regular file.")};
    const QStringList inRussian{QStringLiteral("Не сохранено"), QStringLiteral("Не удалось сохранить «notes.txt»"),
                                QStringLiteral("«notes.txt» — не обычный файл.")};
    ASSERT_EQ(shown(), inEnglish);
    // The loop ends on English, so the sheet's English title is still there to answer below.
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        L10n::shared().overrideForThisRun(language);
        EXPECT_EQ(shown(), language == AppLanguage::russian ? inRussian : inEnglish);
    }
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “notes.txt”"), QStringLiteral("OK")));
    // Answering OK keeps the edits unsaved, because the refused save wrote nothing.
    EXPECT_TRUE(window->isDirty());
}

}  // namespace
