// A question from ssh while the session editor is open, under a real window
// manager (openbox) with real key presses (xdotool): whichever of the two opened
// first, the question is in front and takes every key typed at it.

#include "OVUI/AskpassDialogs.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVUI/MainWindow.h"
#include "OVUI/Model/AppModel.h"
#include "tests/OVUIMain/UiModelFixture.h"
#include "tests/OVUIMain/UiTestSupport.h"
#include "tests/support/OpenboxSession.h"
#include "tests/support/TestHarness.h"

#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs xdotool with DISPLAY set to the harness's display, so the key presses go to the server the
// test's windows live on. It gives true only when the process ends within 20 seconds with exit
// code 0; a timeout or a failure to start both give false.
bool xdotool(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), TestHarness::display());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(20000) && process.exitCode() == 0;
}

// Shared through a shared_ptr between the test and the coroutine that fills it. The outer optional
// stays empty until present() has returned. An empty inner optional means the question was
// declined, which the test reports as a failure.
struct Asked {
    std::optional<std::optional<AskpassAnswer>> answer;  // outer: has the call returned
};

// Holds the presenter's task and stores what it returns into the shared Asked. The test then polls
// that record while waitFor runs the event loop, which the dialog and the xdotool key presses
// need.
QCoro::Task<void> ask(AskpassPresenter* presenter, AskpassQuestion q, std::shared_ptr<Asked> into)
{
    QCoro::Task<std::optional<AskpassAnswer>> asking = presenter->present(std::move(q));
    into->answer = co_await asking;
}

using AskpassOverEditorUnderAWindowManager = UiModelTest;

TEST_F(AskpassOverEditorUnderAWindowManager, TheQuestionTakesTheKeyboardWhicheverOpenedFirst)
{
    ORV_REQUIRE_HARNESS();
    OpenboxSession openbox;
    ASSERT_TRUE(openbox.isRunning()) << openbox.failure();
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000)) << openbox.windowReport(window.winId());
    AskpassPresenter* presenter = model->askpassPresenter();
    ASSERT_TRUE(presenter);
    QPointer<AskpassDialog> shown;
    // Keeps the last dialog the presenter showed. It is a QPointer, so a dialog that has been
    // closed and deleted reads as null instead of dangling.
    QObject::connect(presenter, &AskpassPresenter::dialogShown,
                     [&](QDialog* d) { shown = qobject_cast<AskpassDialog*>(d); });

    const QString typed = QStringLiteral("Tw3lve-chars");
    ASSERT_EQ(typed.size(), 12);
    const AskpassQuestion password{AskpassPromptKind::password(), QStringLiteral("deploy@db1's password:"),
                                   QStringLiteral("db1"), false, false};
    const AskpassQuestion hostKey{AskpassPromptKind::hostKeyConfirmation(),
                                  QStringLiteral("The authenticity of host 'db1' can't be established."),
                                  QStringLiteral("db1"), false, false};
    // Each kind of question is asked once after the editor and once before it. The same twelve
    // characters are typed in every case, but the host-key question is expected to give an empty
    // value.
    const struct {
        const char* name;
        AskpassQuestion question;
        bool editorFirst;
        QString answer;
    } cases[] = {
        {"password after the editor", password, true, typed},
        {"host key after the editor", hostKey, true, QString()},
        {"password before the editor", password, false, typed},
        {"host key before the editor", hostKey, false, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so the wait for a visible question sees only this round's dialog and not the one
        // from the round before.
        shown.clear();
        // Asks the model for a new session and waits until the main window presents a visible
        // SessionEditorDialog.
        const auto openEditor = [&] {
            model->newSession(std::nullopt);
            return waitFor([&] {
                auto* editor = qobject_cast<SessionEditorDialog*>(window.presentedAlert());
                return editor && editor->isVisible();
            });
        };
        if (c.editorFirst) {
            ASSERT_TRUE(openEditor());
        }
        auto asked = std::make_shared<Asked>();
        // The task is kept in a local so the coroutine stays alive until the question is answered
        // or rejected.
        QCoro::Task<void> asking = ask(presenter, c.question, asked);
        ASSERT_TRUE(waitFor([&] { return shown && shown->isVisible(); }));
        if (!c.editorFirst) {
            ASSERT_TRUE(openEditor());
        }
        QPointer<SessionEditorDialog> editor = qobject_cast<SessionEditorDialog*>(window.presentedAlert());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.data(), 20000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.data(), 20000));
        // The user reads the question before typing; meanwhile the window manager
        // settles whatever it does with the windows just mapped.
        waitUntil([&] { return shown && shown->isActiveWindow(); }, 5000);
        // The predicate never holds, so this waits the full 300 ms while events keep being
        // processed.
        waitUntil([] { return false; }, 300);

        // With no window named, xdotool types at whatever window openbox has given the keyboard
        // to. Each key follows the one before by 30 ms.
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), typed}));
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        // This is an EXPECT, not an ASSERT, so a missed Return still reaches the branch below.
        // That branch rejects the dialog so the coroutine can finish.
        EXPECT_TRUE(waitFor([&] { return asked->answer.has_value(); }, 10000)) << "Return did not answer";
        if (asked->answer) {
            ASSERT_TRUE(asked->answer->has_value()) << "declined";
            EXPECT_EQ((*asked->answer)->value, c.answer);
        } else if (shown) {
            shown->reject();
            waitFor([&] { return asked->answer.has_value(); });
        }
        // Not a key went to the editor behind.
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->hostField()->text(), QString());
        EXPECT_EQ(editor->nameField()->text(), QString());
        // The editor is closed and the test waits until no alert is presented, so the next round's
        // openEditor starts from an empty window.
        editor->reject();
        ASSERT_TRUE(waitFor([&] { return !editor && window.presentedAlert() == nullptr; }));
    }
}

}  // namespace
