/*
 * Takes pictures of the remote editor window, the session editor, alerts and the sidebar's
 * tooltip. The editor-window shots connect to a local sftp-server, write a file under the scratch
 * folder and open it. The session and alert shots add a session to the library, drive a dialog,
 * then remove the session and restore the window's geometry. ShotWindowManager can start a window
 * manager for the lifetime of a shot, so that frames appear. Pictures that need frames, tooltips
 * or sheets are taken with screenOver; the others use a plain widget grab. Every function that
 * changes the language leaves English in place.
 */
#include "tests/screenshots/UserShots.h"

#include "tests/screenshots/ShotEventLoop.h"
#include "tests/screenshots/ShotLooks.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVEditor/EditorFindBar.h"
#include "OVFiles/FileBrowserModel.h"
#include "OVL10n/L10n.h"
#include "OVModels/Session.h"
#include "OVModels/SessionLibrary.h"
#include "OVSFTP/SFTPClient.h"
#include "OVUI/MainWindow.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/UIRequests.h"
#include "OVUI/OrvalisApp.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"
#include "OVUI/Editor/SectionTabs.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVUI/Model/AskpassPresenter.h"

#include <QApplication>
#include <QDateTime>
#include <QUuid>
#include <QMenu>
#include <QMenuBar>
#include <QTextCursor>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QToolButton>
#include <QToolTip>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

bool exposed(const QWidget& window)
{
    // Visible alone is not enough: the native window must exist and be exposed before its pixels
    // can be grabbed.
    return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed();
}

// The window manager named by ORV_SHOT_WM, for as long as it lives; none when the
// variable is unset (the test display is shared and must keep its own state).
class ShotWindowManager {
public:
    // `framed` is a window on screen: the manager runs once it has framed it.
    explicit ShotWindowManager(const QWidget& framed)
    {
        const QString program = qEnvironmentVariable("ORV_SHOT_WM");
        // With no program, or one not on PATH, no process starts. running() is then false, and
        // ready() needs only exposure.
        if (program.isEmpty() || QStandardPaths::findExecutable(program).isEmpty())
            return;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {});
        if (m_process.waitForStarted(5000))
            waitFor([&] { return framed.frameGeometry() != framed.geometry(); }, 15000);
        settle(500);
    }
    ~ShotWindowManager()
    {
        // Nothing to stop when the manager never started or has already exited.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Asks politely first, then kills after 5 seconds. The second wait reaps the process
        // either way.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
        // Lets windows lay themselves out again once the manager's frames are gone.
        settle(500);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Shown, and framed when a manager runs.
    bool ready(const QWidget& window) const
    {
        // While a manager runs, a window counts as ready only once it is framed, so pictures
        // include the title bar.
        return exposed(window) && (!running() || window.frameGeometry() != window.geometry());
    }
    // Holds a live process, so copies would stop it twice.
    ShotWindowManager(const ShotWindowManager&) = delete;
    ShotWindowManager& operator=(const ShotWindowManager&) = delete;

private:
    QProcess m_process;
};

}  // namespace

void shootFindBarAfterSwitch(AppModel& model, const QString& scratch, const ShotSink& sink)
{
    const QString folder = scratch + QStringLiteral("/find-bar");
    QDir().mkpath(folder);
    // A browser with no parent and a default command builder. It is given its client by hand
    // below, instead of connecting over ssh.
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    const auto editors = std::make_shared<TabEditors>();
    try {
        browser.adoptClientForTesting(SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {}));
    } catch (const std::exception& error) {
        sink.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
        return;
    }
    const QString path = folder + QStringLiteral("/motd");
    // Written through the client, so the editor opens a file the server really holds.
    browser.client()->writeFile(path, QByteArray("Welcome to db01.\nMaintenance window: Sunday 02:00–04:00 UTC.\n"
                                                 "Questions go to the operations channel.\n"));
    for (AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        // Opened in English and switched to Russian while open, so the picture shows whether the
        // find bar takes the new language.
        L10n::shared().overrideForThisRun(AppLanguage::english);
        model.settings().setAppearance(mode);
        RemoteEditorWindowController* editor = RemoteEditorWindowController::open(path, &browser, editors);
        // Default 30 seconds. On failure the whole function returns, so the dark pass is skipped
        // too.
        if (!waitFor([&] { return editor->isLoaded(); })) {
            sink.fail(QStringLiteral("the editor window did not load the file for its find bar"));
            return;
        }
        editor->move(0, 0);
        editor->editor()->findBar()->activate();
        settle(200);
        // The window stays open while the language changes under it.
        L10n::shared().overrideForThisRun(AppLanguage::russian);
        settle(200);
        // Both names are Russian because the language is switched to Russian before every grab.
        const QString name = mode == AppearanceMode::light ? QStringLiteral("light-ru-30-find-bar-after-switch")
                                                           : QStringLiteral("dark-ru-30-find-bar-after-switch");
        sink.save(name, editor->grab().toImage());
        L10n::shared().overrideForThisRun(AppLanguage::english);
        editor->close();
        settle(100);
    }
}

void shootEditorQuestionAndMenus(const QString& scratch, const ShotSink& sink)
{
    const QString folder = scratch + QStringLiteral("/editor-menus");
    QDir().mkpath(folder);
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    const auto editors = std::make_shared<TabEditors>();
    try {
        browser.adoptClientForTesting(SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {}));
    } catch (const std::exception& error) {
        sink.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
        return;
    }
    // A long name, so the question's title is long.
    const QString path = folder + QStringLiteral("/nginx-production-upstreams.conf");
    browser.client()->writeFile(path, QByteArray("upstream app {\n    server 10.0.0.5:8080;\n}\n"));
    // Only light pictures are taken here, in both languages.
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        L10n::shared().overrideForThisRun(language);
        const QString prefix = language == AppLanguage::english ? QStringLiteral("light-en-")
                                                                : QStringLiteral("light-ru-");
        RemoteEditorWindowController* editor = RemoteEditorWindowController::open(path, &browser, editors);
        if (!waitFor([&] { return editor->isLoaded(); })) {
            sink.fail(QStringLiteral("the editor window did not load the file for its menus"));
            return;
        }
        editor->move(0, 0);
        settle(200);
        // The second action of the menu bar is taken as Edit. value(1) returns null when there are
        // fewer than two actions, and that is reported below.
        QMenu* edit = editor->menuBar()->actions().value(1) ? editor->menuBar()->actions().value(1)->menu() : nullptr;
        if (!edit) {
            sink.fail(QStringLiteral("the editor window has no Edit menu"));
            return;
        }
        // Opened just under the menu bar, 40 pixels in. It is grabbed as its own widget, since a
        // popup is a window of its own.
        edit->popup(editor->mapToGlobal(QPoint(40, editor->menuBar()->height())));
        settle(200);
        sink.save(prefix + QStringLiteral("34-editor-edit-menu"), edit->grab().toImage());
        edit->hide();
        // An edit, then Close: the question with the file's name in its title.
        QTextCursor cursor = editor->editor()->textView()->textCursor();
        // Any edit marks the document changed, so Close asks before closing instead of closing at
        // once.
        cursor.insertText(QStringLiteral("# "));
        editor->close();
        // The question appears as a sheet on the controller. Until it is visible, sheet() may be
        // null.
        if (!waitFor([&] { return editor->sheet() && editor->sheet()->isVisible(); })) {
            sink.fail(QStringLiteral("the close question did not show"));
        } else {
            settle(200);
            sink.save(prefix + QStringLiteral("35-editor-question"), editor->sheet()->grab().toImage());
        }
        // Drops the edit and closes without a second question, so the next language starts clean.
        editor->closeWithoutAsking();
        settle(100);
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

void shootSettingsButton(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    // Found by object name, so a renamed object fails here rather than grabbing the wrong button.
    auto* button = window.findChild<QToolButton*>(QStringLiteral("sidebar-settings"));
    if (!button) {
        sink.fail(QStringLiteral("the sidebar has no Settings button"));
        return;
    }
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        settle(200);
        // Shown at the bottom centre of the button. The tooltip is a separate window, so
        // screenOver grabs the screen rather than the main window.
        QToolTip::showText(button->mapToGlobal(QPoint(button->width() / 2, button->height())), button->toolTip(),
                           button);
        sink.save(look.prefix + QStringLiteral("31-settings-button"), screenOver(window));
        QToolTip::hideText();
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

void shootLongTitledAlerts(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    // A note an earlier picture left on the window would stand in the questions' way.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            box->reject();
    settle(200);
    // Saved because the window is shrunk to its minimum below and must get its size back at the
    // end.
    const QRect before = window.geometry();
    // Started after stray boxes are gone and kept until the function returns. Its destructor stops
    // the manager before the geometry is restored.
    const ShotWindowManager manager(window);
    // The smallest window gives the long titles the least room.
    window.resize(MainWindow::minimumWindowSize);
    Session session;
    session.id = QUuid::createUuid();
    session.createdAt = QDateTime::currentDateTimeUtc();
    // A long name, because the deletion question puts it in its title.
    session.name = QStringLiteral("production-db-primary.eu-west-1.example.org");
    session.host = QStringLiteral("10.20.30.40");
    SessionLibrary library = model.library();
    library.upsert(session);
    model.setLibrary(library);

    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        settle(200);

        const std::unique_ptr<QMessageBox> quit = OrvalisApp::makeQuitAlert(1, false, &window);
        quit->open();
        // Waits at most 5 seconds. The box is rejected whether or not the picture was taken.
        if (!waitFor([&] { return manager.ready(*quit); }, 5000))
            sink.fail(QStringLiteral("the Quit question did not show"));
        else
            sink.save(look.prefix + QStringLiteral("32-alert-quit"), screenOver(*quit));
        quit->reject();

        // The model raises the question itself, so it is found afterwards among top-level windows
        // by the session name in its title.
        model.setDeletionRequest(DeletionRequest(DeletionRequest::Target::session(session.id), session.name));
        // QPointer becomes null when the box deletes itself. The wait below relies on that.
        QPointer<QMessageBox> deletion;
        waitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(w);
                        box && box->windowTitle().contains(session.name) && manager.ready(*box))
                        deletion = box;
                return !deletion.isNull();
            },
            5000);
        if (!deletion) {
            sink.fail(QStringLiteral("the deletion question did not show"));
            continue;
        }
        sink.save(look.prefix + QStringLiteral("33-alert-delete-session"), screenOver(*deletion));
        deletion->reject();  // Cancel: the session stays; the box deletes itself
        // Both the cleared request and the box's deletion are awaited, so the next look starts
        // without the old question.
        waitFor([&] { return !model.deletionRequest() && deletion.isNull(); }, 5000);
        settle(100);
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    library = model.library();
    library.removeSession(session.id);
    model.setLibrary(library);
    // Restored after the manager has gone, since the manager is not destroyed until the function
    // returns.
    window.setGeometry(before);
}

namespace {

// Asks the presenter a question and forgets the answer: the picture is of the
// question, which is then closed by its window.
QCoro::Task<void> askAndForget(QPointer<AskpassPresenter> presenter, AskpassQuestion question)
{
    // The presenter may be destroyed before the coroutine runs; then there is nothing to ask.
    if (!presenter)
        co_return;
    QCoro::Task<std::optional<AskpassAnswer>> asking = presenter->present(std::move(question));
    // Holds the coroutine open until the question is answered or closed, and the answer is
    // discarded.
    co_await asking;
}

// English and Russian in light mode, in looks() order.
QList<Look> lightLooks()
{
    QList<Look> light;
    for (const Look& look : looks())
        if (look.mode == AppearanceMode::light)
            light.append(look);
    return light;
}

// A saved password session with a password in the keyring, as the user meets it.
Session savedPasswordSession(AppModel& model, MainWindow& window)
{
    Session session;
    session.id = QUuid::createUuid();
    session.createdAt = QDateTime::currentDateTimeUtc();
    session.name = QStringLiteral("db-primary");
    session.host = QStringLiteral("db.example.org");
    session.user = QStringLiteral("deploy");
    session.auth = AuthMethod::password();
    // Saved through the model with a password, so the editor opens with a stored password in
    // place.
    model.saveSession(session, QStringLiteral("secret"), window.sidebarState());
    return session;
}

SessionEditorDialog* openEditor(AppModel& model, MainWindow& window, const QUuid& id)
{
    model.editSession(id);
    // The editor is shown as the window's presented alert. The wait lasts 10 seconds.
    if (!waitFor([&] { return window.presentedAlert() && window.presentedAlert()->isVisible(); }, 10000))
        return nullptr;
    // Null when the presented alert is some other dialog.
    return qobject_cast<SessionEditorDialog*>(window.presentedAlert());
}

void closeEditor(MainWindow& window, SessionEditorDialog* editor)
{
    editor->reject();
    // Waits for the window to drop the alert, so the next openEditor does not find the old one.
    waitFor([&] { return !window.presentedAlert(); }, 10000);
    settle(100);
}

}  // namespace

void shootQuestionOverEditor(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    // Without a presenter there is no way to raise the question, so no pictures are taken.
    AskpassPresenter* presenter = model.askpassPresenter();
    if (!presenter) {
        sink.fail(QStringLiteral("no askpass presenter for the question over the editor"));
        return;
    }
    const QRect before = window.geometry();
    // Keeps a window manager, if one is set, running for the whole function, so the question's
    // frame and activation are real.
    const ShotWindowManager manager(window);
    const Session session = savedPasswordSession(model, window);
    for (const Look& look : lightLooks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        settle(200);
        SessionEditorDialog* editor = openEditor(model, window, session.id);
        if (!editor) {
            sink.fail(QStringLiteral("the session editor did not open for the question over it"));
            continue;
        }
        QPointer<QDialog> question;
        // Catches the dialog when the presenter shows it. It is disconnected each pass because the
        // lambda captures this pass's local pointer by reference.
        const QMetaObject::Connection watch = QObject::connect(presenter, &AskpassPresenter::dialogShown, &window,
                                                               [&](QDialog* d) { question = d; });
        AskpassQuestion asked{AskpassPromptKind::password(), QStringLiteral("deploy@db.example.org's password:"),
                              session.name, true, false};
        // The task is held in a local until the end of the pass. The question is closed by
        // rejecting its window, not by answering.
        QCoro::Task<void> asking = askAndForget(presenter, asked);
        // isActiveWindow proves the question took the keyboard from the editor beneath it.
        if (!waitFor([&] { return question && manager.ready(*question) && question->isActiveWindow(); }, 10000)) {
            sink.fail(QStringLiteral("the password question over the editor did not take the keyboard"));
        } else {
            // Typed text appears in the field, assuming the field keeps the object name
            // "askpass-field". Otherwise the picture shows it empty.
            if (auto* field = question->findChild<QLineEdit*>(QStringLiteral("askpass-field")))
                QTest::keyClicks(field, QStringLiteral("typed"));
            settle(200);
            sink.save(look.prefix + QStringLiteral("40-question-over-editor"), screenOver(window));
        }
        QObject::disconnect(watch);
        if (question)
            question->reject();
        // Waits until the rejected dialog is destroyed before the editor under it is closed.
        waitFor([&] { return question.isNull(); }, 10000);
        closeEditor(window, editor);
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    SessionLibrary library = model.library();
    library.removeSession(session.id);
    model.setLibrary(library);
    window.setGeometry(before);
}

void shootEditorFit(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    const Session session = savedPasswordSession(model, window);
    for (const Look& look : lightLooks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        settle(200);
        SessionEditorDialog* editor = openEditor(model, window, session.id);
        if (!editor) {
            sink.fail(QStringLiteral("the session editor did not open for its heights"));
            continue;
        }
        // Selects all, deletes, then types, so the field holds exactly the new text.
        const auto retype = [&](const QString& text) {
            editor->portField()->selectAll();
            QTest::keyClick(editor->portField(), Qt::Key_Backspace);
            QTest::keyClicks(editor->portField(), text);
        };
        const auto open = [&](EditorSection section) {
            QTest::mouseClick(editor->sectionTabs()->tab(section), Qt::LeftButton);
        };
        // setCurrentIndex does not emit activated, which Qt sends only on user interaction, so it
        // is emitted by hand to make the editor react.
        const auto method = [&](int index) {
            editor->methodPicker()->setCurrentIndex(index);
            Q_EMIT editor->methodPicker()->activated(index);
        };
        // Steps run in order on one editor, each building on the last. Port 0 is entered before
        // 22, and the password step comes after the authentication section has been reopened.
        const struct {
            const char* name;
            std::function<void()> act;
        } steps[] = {
            {"41-editor-port-0", [&] { retype(QStringLiteral("0")); }},
            {"42-editor-port-corrected", [&] { retype(QStringLiteral("22")); }},
            {"43-editor-agent-method",
             [&] {
                 open(EditorSection::authentication);
                 method(0);
             }},
            {"44-editor-password-method", [&] { method(2); }},
            {"45-editor-organization", [&] { open(EditorSection::organization); }},
            {"46-editor-authentication-again", [&] { open(EditorSection::authentication); }},
            {"47-editor-password-removed", [&] { QTest::mouseClick(editor->removePasswordButton(), Qt::LeftButton); }},
        };
        // Each step is followed by a settle, then the dialog is grabbed under the step's name.
        for (const auto& step : steps) {
            step.act();
            settle(250);
            sink.save(look.prefix + QLatin1String(step.name), editor->grab().toImage());
        }
        closeEditor(window, editor);
    }
    // Restores English and removes the session the shots saved.
    L10n::shared().overrideForThisRun(AppLanguage::english);
    SessionLibrary library = model.library();
    library.removeSession(session.id);
    model.setLibrary(library);
}
