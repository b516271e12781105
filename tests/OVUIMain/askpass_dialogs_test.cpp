/*
 * Tests the sign-in questions: AskpassDialog is built from an AskpassQuestion and shows a message,
 * a title, a prompt view, an optional field, an optional save box and buttons whose press becomes
 * the answer. The cases check each prompt kind, titles in both languages, answers, how the prompt
 * text is trimmed, plain-text handling, fitting on the screen both in this process and in a
 * program run on a 1280×1000 virtual X server, and a fingerprint kept on one line. The
 * AskpassPresenter tests start present() from coroutines and check that questions are shown one at
 * a time, with the right modality and parent.
 */
#include "OVUI/AskpassDialogs.h"
#include "OVL10n/L10n.h"
#include "OVUI/Model/AskpassPresenter.h"
#include "OVUI/Support/PromptTextView.h"
#include "tests/support/TestHarness.h"
#include "tests/support/XvfbScreen.h"
#include "tests/OVUIMain/UiTestSupport.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTemporaryDir>
#include <QProcess>
#include <QScreen>
#include <QFontInfo>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextCursor>
#include <QTextBlock>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// Defaults to the session "db1", with no save offered and no retry; the arguments are moved into
// the aggregate in the order kind, prompt, session, offerSave, isRetry.
AskpassQuestion question(AskpassPromptKind kind, QString prompt, QString session = QStringLiteral("db1"),
                         bool offerSave = false, bool isRetry = false)
{
    return AskpassQuestion{std::move(kind), std::move(prompt), std::move(session), offerSave, isRetry};
}

// Keeps the order of buttons(), which matters because the tests click at(0) to agree and at(1) to
// decline.
QStringList buttonTitles(const AskpassDialog& dialog)
{
    QStringList titles;
    for (QPushButton* b : dialog.buttons())
        titles.append(b->text());
    return titles;
}

// The expected look of one prompt kind: message text, button titles in order, whether a field
// exists, whether it masks input, and whether a save box exists.
struct KindCase {
    const char* name;
    AskpassQuestion question;
    QString message;
    QStringList buttons;
    bool hasField;
    bool secret;
    bool hasSave;
};

TEST(AskpassDialogTest, EachKindShowsItsMessageFieldAndButtons)
{
    ORV_REQUIRE_HARNESS();
    // The message depends on kind and retry: a retry swaps "Password for “db1”" for the failure
    // line, and confirm and notice show only the session name. A save box comes only with
    // offerSave on a password or passphrase; the host key case offers save and still has none. The
    // "other" field does not mask input.
    const KindCase cases[] = {
        {"password offering save",
         question(AskpassPromptKind::password(), "pw:", "db1", true),
         "Password for “db1”",
         {"Connect", "Cancel"},
         true,
         true,
         true},
        {"password without save",
         question(AskpassPromptKind::password(), "pw:"),
         "Password for “db1”",
         {"Connect", "Cancel"},
         true,
         true,
         false},
        {"password retry",
         question(AskpassPromptKind::password(), "pw:", "db1", false, true),
         "Authentication failed — try again",
         {"Connect", "Cancel"},
         true,
         true,
         false},
        {"passphrase",
         question(AskpassPromptKind::passphrase("/k/id"), "Enter passphrase:", "db1", true),
         "Key passphrase for “db1”",
         {"Connect", "Cancel"},
         true,
         true,
         true},
        {"host key",
         question(AskpassPromptKind::hostKeyConfirmation(), "fp", "db1", true),
         "Unknown host key for “db1”",
         {"Trust and Connect", "Cancel"},
         false,
         false,
         false},
        {"confirm",
         question(AskpassPromptKind::confirm(), "Allow use of key?"),
         "db1",
         {"Allow", "Deny"},
         false,
         false,
         false},
        {"notice", question(AskpassPromptKind::notice(), "Touch your key"), "db1", {"OK"}, false, false, false},
        {"other",
         question(AskpassPromptKind::other(), "Verification code:"),
         "“db1” asks:",
         {"Send", "Cancel"},
         true,
         false,
         false},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        AskpassDialog dialog(c.question);
        EXPECT_EQ(dialog.messageLabel()->text(), c.message);
        EXPECT_EQ(buttonTitles(dialog), c.buttons);
        EXPECT_EQ(dialog.field() != nullptr, c.hasField);
        if (dialog.field()) {
            EXPECT_EQ(dialog.field()->echoMode() == QLineEdit::Password, c.secret);
        }
        // ASSERT, because the lines after it use the box; a box that is present starts ticked.
        ASSERT_EQ(dialog.saveCheckBox() != nullptr, c.hasSave);
        if (dialog.saveCheckBox()) {
            EXPECT_TRUE(dialog.saveCheckBox()->isChecked());
            EXPECT_EQ(dialog.saveCheckBox()->text(), QStringLiteral("Save in keyring"));
        }
    }
}

// Each dialog names the account or session it signs in to in its title, never just
// the application's name.
TEST(AskpassDialogTest, TitlesNameTheAccountOrSession)
{
    // A prompt of the form "user@host's password:" puts that account in the title; any other
    // prompt gives the session name in quotes.
    ORV_REQUIRE_HARNESS();
    const struct {
        AskpassQuestion question;
        const char* title;
    } cases[] = {
        {question(AskpassPromptKind::password(), "me@db1.example's password: ", "db1"), "Password for me@db1.example"},
        {question(AskpassPromptKind::password(), "Password:", "db1"), "Password for “db1”"},
        {question(AskpassPromptKind::passphrase(QStringLiteral("/k")), "Enter passphrase for key '/k': ", "db1"),
         "Key passphrase for “db1”"},
        {question(AskpassPromptKind::hostKeyConfirmation(), "Are you sure you want to continue connecting?", "db1"),
         "Unknown host key for “db1”"},
    };
    for (const auto& c : cases) {
        AskpassDialog dialog(c.question);
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.title)) << c.title;
    }
    // The title is read in Russian, and English is set back before the check, so a failing EXPECT
    // still leaves English for later tests; the same dialog must then have switched its title.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    AskpassDialog russian(cases[0].question);
    const QString title = russian.windowTitle();
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_EQ(title, QStringLiteral("Пароль для me@db1.example"));
    // An open question follows the switch back.
    EXPECT_EQ(russian.windowTitle(), QStringLiteral("Password for me@db1.example"));
}

TEST(AskpassDialogTest, AnswersMapFromTheButtonPressed)
{
    ORV_REQUIRE_HARNESS();
    {  // the first button answers with the field unchanged, save as ticked
        AskpassDialog dialog(question(AskpassPromptKind::password(), "pw:", "db1", true));
        dialog.show();
        // The value comes back exactly as typed, spaces included, and the save flag follows the
        // box after it is unticked.
        QTest::keyClicks(dialog.field(), QStringLiteral(" s3cret "));
        dialog.saveCheckBox()->setChecked(false);
        dialog.buttons().at(0)->click();
        EXPECT_EQ(dialog.answer(), (AskpassAnswer{QStringLiteral(" s3cret "), false}));
    }
    {  // an empty field still answers
        AskpassDialog dialog(question(AskpassPromptKind::password(), "pw:", "db1", true));
        dialog.show();
        // Nothing typed gives an empty QString, and save stays true because the box starts ticked.
        dialog.buttons().at(0)->click();
        EXPECT_EQ(dialog.answer(), (AskpassAnswer{QString(), true}));
    }
    {  // Cancel and Escape decline
        AskpassDialog dialog(question(AskpassPromptKind::password(), "pw:"));
        dialog.show();
        QTest::keyClicks(dialog.field(), QStringLiteral("x"));
        // The second button declines: answer() is an empty optional, whatever the field holds.
        // Escape on the field also hides the dialog and declines.
        dialog.buttons().at(1)->click();
        EXPECT_FALSE(dialog.answer());
        AskpassDialog escaped(question(AskpassPromptKind::other(), "code:"));
        escaped.show();
        QTest::keyClick(escaped.field(), Qt::Key_Escape);
        EXPECT_FALSE(escaped.isVisible());
        EXPECT_FALSE(escaped.answer());
    }
    {  // a notice's single button answers with an empty value
        AskpassDialog dialog(question(AskpassPromptKind::notice(), "Touch your key"));
        dialog.show();
        // A notice's only button answers with an empty value and save false.
        dialog.buttons().at(0)->click();
        EXPECT_EQ(dialog.answer(), (AskpassAnswer{QString(), false}));
    }
}

TEST(AskpassDialogTest, PromptTextIsTrimmedAndHostKeyQuestionReplaced)
{
    // No harness is needed because informativeText() is called statically on a question. On the
    // standard host key prompt the closing question and the trailing whitespace are dropped and
    // the trust sentence is added after a blank line. A prompt without that question is trimmed
    // and still gets the sentence, while a password prompt is only trimmed.
    const QString standard = QStringLiteral(
        "The authenticity of host 'h (1.2.3.4)' can't be established.\nED25519 key fingerprint is "
        "SHA256:abc.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? \n");
    const QString trust = QStringLiteral("\n\nTrust this host and remember its key in ~/.ssh/known_hosts?");
    EXPECT_EQ(AskpassDialog::informativeText(question(AskpassPromptKind::hostKeyConfirmation(), standard)),
              QStringLiteral("The authenticity of host 'h (1.2.3.4)' can't be established.\nED25519 key fingerprint "
                             "is SHA256:abc.")
                  + trust);
    EXPECT_EQ(AskpassDialog::informativeText(question(AskpassPromptKind::hostKeyConfirmation(), "\n odd prompt \n")),
              QStringLiteral("odd prompt") + trust);
    EXPECT_EQ(AskpassDialog::informativeText(question(AskpassPromptKind::password(), "\n\n  pw for x:  \n\n")),
              QStringLiteral("pw for x:"));
}

TEST(AskpassDialogTest, OutsideTextIsNeverRichTextNorAMnemonic)
{
    ORV_REQUIRE_HARNESS();
    // Markup and an ampersand are used both as the prompt and as the session name; the label must
    // be plain text and hold them as given, so no tag is rendered and "&b" does not become a
    // mnemonic.
    const QString hostile = QStringLiteral("<b>x</b> a&b");
    for (const AskpassPromptKind& kind : {AskpassPromptKind::password(), AskpassPromptKind::confirm()}) {
        AskpassDialog dialog(question(kind, hostile, hostile));
        dialog.show();
        EXPECT_EQ(dialog.messageLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(dialog.messageLabel()->text().contains(hostile)) << dialog.messageLabel()->text().toStdString();
        EXPECT_TRUE(dialog.informativeView()->toPlainText().contains(hostile))
            << dialog.informativeView()->toPlainText().toStdString();
    }
}

// The prompt is the server's (PAM adds its own lines to keyboard-interactive
// prompts): however long its words or however many its lines, the question fits
// the screen it is on, with its field and buttons on it.
TEST(AskpassDialogTest, AQuestionNeverExceedsTheScreenItIsOn)
{
    ORV_REQUIRE_HARNESS();
    // 120 long lines and a 3000-character word, used alone or together: a long word in a password
    // prompt, many lines, a word under a field of the "other" kind, and both in a host key
    // question.
    QStringList lines;
    for (int i = 1; i <= 120; ++i)
        lines << QStringLiteral("Line %1 of the notice the server's sign-in module shows before the password.").arg(i);
    const QString word(3000, u'x');
    const struct {
        const char* what;
        AskpassQuestion question;
    } cases[] = {
        {"a 3000-character word", question(AskpassPromptKind::password(), word + QStringLiteral(" Password:"))},
        {"120 lines", question(AskpassPromptKind::password(), lines.join(u'\n') + QStringLiteral("\nPassword:"))},
        {"a word asked in a field", question(AskpassPromptKind::other(), word)},
        {"a host key question with a long text",
         question(AskpassPromptKind::hostKeyConfirmation(),
                  lines.join(u'\n') + u'\n' + word
                      + QStringLiteral("\nAre you sure you want to continue connecting (yes/no/[fingerprint])?"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AskpassDialog dialog(c.question);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
        // availableGeometry() leaves out desktop panels, and the frame geometry includes the
        // window's decoration; the whole frame must lie inside.
        const QRect screen = dialog.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(dialog.frameGeometry()))
            << dialog.frameGeometry().width() << "x" << dialog.frameGeometry().height() << " on " << screen.width()
            << "x" << screen.height();
        // Each button, plus the field if the kind has one, must be visible and inside both the
        // dialog and the screen.
        QList<QWidget*> controls;
        for (QPushButton* button : dialog.buttons())
            controls.append(button);
        if (dialog.field())
            controls.append(dialog.field());
        // The whole prompt is there, wrapped to the view's width, reached by
        // scrolling when taller than its place.
        PromptTextView* view = dialog.informativeView();
        EXPECT_EQ(view->promptText(), AskpassDialog::informativeText(c.question));
        // The text must wrap, even the 3000-character word, so the document is never wider than
        // the viewport; the + 1 allows for rounding.
        EXPECT_LE(view->document()->idealWidth(), view->viewport()->width() + 1) << "a line wider than the view";
        EXPECT_TRUE(dialog.rect().contains(QRect(view->mapTo(&dialog, QPoint(0, 0)), view->size())));
        // The scroll bar has a range exactly when the view is shorter than its text needs at its
        // width, so a short prompt never scrolls and a tall one always does.
        const int scrolled = view->verticalScrollBar()->maximum();
        EXPECT_EQ(scrolled > 0, view->height() < view->heightForViewWidth(view->width()))
            << scrolled << " " << view->height();
        for (QWidget* control : controls) {
            SCOPED_TRACE(control->objectName().toStdString());
            const QRect inDialog(control->mapTo(&dialog, QPoint(0, 0)), control->size());
            EXPECT_TRUE(control->isVisible());
            EXPECT_TRUE(dialog.rect().contains(inDialog)) << "outside the window";
            EXPECT_TRUE(screen.contains(QRect(control->mapToGlobal(QPoint(0, 0)), control->size())))
                << "outside the screen";
        }
    }
}

// On a screen of 1280 × 1000 (an X server of the test's own, of that size, with
// the question shown by a program of its own there), the question, its field and
// its buttons lie on the screen, and a tall prompt scrolls.
TEST(AskpassDialogTest, OnA1280By1000ScreenTheQuestionAndItsControlsStayOnIt)
{
    ORV_REQUIRE_HARNESS();
    // An empty display means the server did not start, and failure() tells why.
    XvfbScreen xvfb(1280, 1000);
    ASSERT_FALSE(xvfb.display().isEmpty()) << xvfb.failure();
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb.display());
    // The child program draws on xcb on that display, with ORV_DEFAULTS_PATH pointing into a
    // temporary directory that is removed with home.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ORV_DEFAULTS_PATH"), home.filePath(QStringLiteral("defaults.json")));
    // Reads a line "name x y w h"; value() gives an empty string for a missing field, which
    // becomes 0, so a short line gives a zero-size rectangle.
    const auto rect = [](const QStringList& fields) {
        return QRect(fields.value(1).toInt(), fields.value(2).toInt(), fields.value(3).toInt(),
                     fields.value(4).toInt());
    };
    for (const char* kind : {"word", "lines", "hostkey"}) {
        SCOPED_TRACE(kind);
        QProcess shown;
        shown.setProcessEnvironment(env);
        // The program at ORV_QUESTION_GEOMETRY takes the case name and prints lines named screen,
        // dialog, control (one per control) and prompt. The prompt line has a fifth number for the
        // scroll range, and the program must exit with 0 within 60 seconds.
        shown.start(QStringLiteral(ORV_QUESTION_GEOMETRY), {QString::fromLatin1(kind)});
        ASSERT_TRUE(shown.waitForFinished(60000));
        const QString out = QString::fromUtf8(shown.readAllStandardOutput());
        ASSERT_EQ(shown.exitCode(), 0) << shown.readAllStandardError().toStdString();
        QRect screen, dialog, prompt;
        QList<QRect> controls;
        int scrolls = 0;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u' ');
            if (fields.first() == QLatin1String("screen"))
                screen = rect(fields);
            else if (fields.first() == QLatin1String("dialog"))
                dialog = rect(fields);
            else if (fields.first() == QLatin1String("control"))
                controls.append(rect(fields));
            else if (fields.first() == QLatin1String("prompt")) {
                prompt = rect(fields);
                scrolls = fields.value(5).toInt();
            }
        }
        // The size shows that the child ran on the 1280×1000 virtual screen and not on another
        // display.
        EXPECT_EQ(screen.size(), QSize(1280, 1000));
        EXPECT_TRUE(screen.contains(dialog)) << dialog.width() << "x" << dialog.height() << out.toStdString();
        // At least two controls are expected, and each must lie on the screen and inside the
        // dialog.
        EXPECT_GE(controls.size(), 2) << out.toStdString();
        for (const QRect& control : controls) {
            EXPECT_TRUE(screen.contains(control)) << out.toStdString();
            EXPECT_TRUE(dialog.contains(control)) << out.toStdString();
        }
        EXPECT_TRUE(!prompt.isEmpty() && dialog.contains(prompt)) << out.toStdString();
        // Only the lines and hostkey cases must scroll; for the single word, scrolling is not
        // required.
        if (QLatin1String(kind) != QLatin1String("word")) {
            EXPECT_GT(scrolls, 0) << "a tall prompt scrolls";
        }
    }
}

// A fingerprint is one monospaced run on one line, and copies as ssh wrote it.
TEST(AskpassDialogTest, AHostKeyFingerprintStaysOnOneLine)
{
    ORV_REQUIRE_HARNESS();
    // The fingerprint has '/' characters and sits in a prompt with a long host name, the kind of
    // place where a line would break.
    const QString fingerprint = QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s/5wYNO/Y6ZY");
    const QString prompt = QStringLiteral("The authenticity of host '[build-server-with-a-long-name.example.org]:2222 "
                                          "([192.168.100.200]:2222)' can't be established.\nED25519 key fingerprint "
                                          "is ")
                           + fingerprint
                           + QStringLiteral(".\nThis key is not known by any other names.\nAre you sure you want to "
                                            "continue connecting (yes/no/[fingerprint])?");
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        L10n::shared().overrideForThisRun(language);
        AskpassDialog dialog(question(AskpassPromptKind::hostKeyConfirmation(), prompt, QStringLiteral("build")));
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
        PromptTextView* view = dialog.informativeView();
        // Where the fingerprint is in the document, whatever it holds between
        // its characters to keep them together.
        const QString shown = view->document()->toRawText();
        // Builds a copy of the raw text without the character 0x2060 and records in `at` the raw
        // position of each kept character. For example, raw "S", 0x2060, "H" gives plain "SH" and
        // at = {0, 2}.
        QString plain;
        QList<qsizetype> at;
        for (qsizetype i = 0; i < shown.size(); ++i)
            if (shown.at(i) != QChar(0x2060)) {
                plain += shown.at(i);
                at.append(i);
            }
        const qsizetype found = plain.indexOf(fingerprint);
        ASSERT_GE(found, 0);
        // start is the raw position of the fingerprint's first character, and end is one past the
        // raw position of its last.
        const qsizetype start = at[found];
        const qsizetype end = at[found + fingerprint.size() - 1] + 1;
        const QTextBlock block = view->document()->findBlock(int(start));
        ASSERT_TRUE(block.isValid() && block.layout());
        // Both ends are looked up in the layout of the block that holds start; equal line numbers
        // mean the fingerprint is not split across lines.
        const int first = block.layout()->lineForTextPosition(int(start - block.position())).lineNumber();
        const int last = block.layout()->lineForTextPosition(int(end - 1 - block.position())).lineNumber();
        EXPECT_EQ(first, last) << "the fingerprint is split across lines";
        QTextCursor cursor(view->document());
        // charFormat() gives the format of the character before the cursor, so start + 1 reads the
        // fingerprint's first character.
        cursor.setPosition(int(start) + 1);
        EXPECT_TRUE(QFontInfo(cursor.charFormat().font()).fixedPitch());
        // A copy of the whole prompt must equal informativeText() exactly, so any characters added
        // for the layout are left out of what is copied.
        view->selectAll();
        EXPECT_EQ(view->selectedPromptText(),
                  AskpassDialog::informativeText(question(AskpassPromptKind::hostKeyConfirmation(), prompt)));
        EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

// The outer optional stays empty until present() returns; an empty inner optional means the
// question was declined.
struct Asked {
    std::optional<std::optional<AskpassAnswer>> answer;  // outer: has the call returned
};

// Awaits the presenter and stores the result in the shared Asked. Both the coroutine and the test
// hold the shared pointer, so the result stays readable whichever finishes first.
QCoro::Task<void> ask(AskpassPresenter* presenter, AskpassQuestion q, std::shared_ptr<Asked> into)
{
    QCoro::Task<std::optional<AskpassAnswer>> asking = presenter->present(std::move(q));
    into->answer = co_await asking;
}

TEST(AskpassPresenterTest, QuestionsFromSeveralTabsShowOneAtATimeInOrder)
{
    ORV_REQUIRE_HARNESS();
    QMainWindow window;
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    AskpassPresenter presenter;
    presenter.setHostWindow(&window);
    presenter.setDialogMaker(AskpassDialog::maker());
    // QPointer turns to null when a dialog is deleted, which the last wait relies on.
    QList<QPointer<QDialog>> shown;
    QObject::connect(&presenter, &AskpassPresenter::dialogShown, [&](QDialog* d) { shown.append(d); });

    auto first = std::make_shared<Asked>();
    auto second = std::make_shared<Asked>();
    // Both questions are asked before either is answered, so the second must wait behind the
    // first.
    QCoro::Task<void> a = ask(&presenter, question(AskpassPromptKind::password(), "first:", "tab1"), first);
    QCoro::Task<void> b = ask(&presenter, question(AskpassPromptKind::confirm(), "second?", "tab2"), second);

    ASSERT_TRUE(waitFor([&] { return shown.size() == 1; }));
    auto* dialog = qobject_cast<AskpassDialog*>(shown[0].data());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->messageLabel()->text(), QStringLiteral("Password for “tab1”"));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);
    // After 50 ms only one AskpassDialog may be visible and the second question may have no
    // answer, which shows it is queued and not shown.
    QTest::qWait(50);
    EXPECT_EQ(visibleWindowsOf<AskpassDialog>().size(), 1);
    EXPECT_FALSE(second->answer);

    QTest::keyClicks(dialog->field(), QStringLiteral("pw1"));
    // Return submits the field the way the first button does; save is false because this question
    // does not offer it.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return first->answer.has_value() && shown.size() == 2; }));
    EXPECT_EQ(*first->answer, (AskpassAnswer{QStringLiteral("pw1"), false}));
    auto* next = qobject_cast<AskpassDialog*>(shown[1].data());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->messageLabel()->text(), QStringLiteral("tab2"));
    // The confirm kind's second button declines, giving an empty inner optional.
    next->buttons().at(1)->click();  // Deny
    ASSERT_TRUE(waitFor([&] { return second->answer.has_value(); }));
    EXPECT_FALSE(*second->answer);
    // Both dialogs are deleted once answered.
    EXPECT_TRUE(waitFor([&] { return shown[0].isNull() && shown[1].isNull(); }));
}

TEST(AskpassPresenterTest, WindowBusyWithASheetOrNoWindowAsksApplicationModally)
{
    ORV_REQUIRE_HARNESS();
    AskpassPresenter presenter;
    presenter.setDialogMaker(AskpassDialog::maker());
    QPointer<QDialog> shown;
    QObject::connect(&presenter, &AskpassPresenter::dialogShown, [&](QDialog* d) { shown = d; });

    {  // the window already shows a sheet of its own
        QMainWindow window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        // A window-modal dialog of the window's own is already showing; the question must then be
        // application-modal and parented to that dialog.
        QDialog editor(&window);
        editor.setWindowModality(Qt::WindowModal);
        editor.show();
        presenter.setHostWindow(&window);
        auto asked = std::make_shared<Asked>();
        QCoro::Task<void> t = ask(&presenter, question(AskpassPromptKind::notice(), "hi"), asked);
        ASSERT_TRUE(waitFor([&] { return !shown.isNull(); }));
        EXPECT_EQ(shown->windowModality(), Qt::ApplicationModal);
        // Over the sheet, which the window manager then keeps it in front of.
        EXPECT_EQ(shown->parentWidget(), &editor);
        qobject_cast<AskpassDialog*>(shown.data())->buttons().at(0)->click();
        ASSERT_TRUE(waitFor([&] { return asked->answer.has_value(); }));
        // AskpassAnswer{} is the notice's answer: an empty value and save false.
        EXPECT_EQ(*asked->answer, (AskpassAnswer{}));
    }
    {  // every window closed: still asked and answered
        // With no host window, the question is still shown and its typed value comes back.
        presenter.setHostWindow(nullptr);
        auto asked = std::make_shared<Asked>();
        QCoro::Task<void> t = ask(&presenter, question(AskpassPromptKind::other(), "code:"), asked);
        ASSERT_TRUE(waitFor([&] { return !shown.isNull() && shown->isVisible(); }));
        auto* dialog = qobject_cast<AskpassDialog*>(shown.data());
        QTest::keyClicks(dialog->field(), QStringLiteral("123"));
        dialog->buttons().at(0)->click();
        ASSERT_TRUE(waitFor([&] { return asked->answer.has_value(); }));
        EXPECT_EQ(*asked->answer, (AskpassAnswer{QStringLiteral("123"), false}));
    }
}

}  // namespace
