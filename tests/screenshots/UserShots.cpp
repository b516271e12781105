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
#include <QWindow>

#include <memory>

namespace {

bool exposed(const QWidget& window)
{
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
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
        settle(500);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Shown, and framed when a manager runs.
    bool ready(const QWidget& window) const
    {
        return exposed(window) && (!running() || window.frameGeometry() != window.geometry());
    }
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
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    const auto editors = std::make_shared<TabEditors>();
    try {
        browser.adoptClientForTesting(SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {}));
    } catch (const std::exception& error) {
        sink.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
        return;
    }
    const QString path = folder + QStringLiteral("/motd");
    browser.client()->writeFile(path, QByteArray("Welcome to db01.\nMaintenance window: Sunday 02:00–04:00 UTC.\n"
                                                 "Questions go to the operations channel.\n"));
    for (AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
        L10n::shared().overrideForThisRun(AppLanguage::english);
        model.settings().setAppearance(mode);
        RemoteEditorWindowController* editor = RemoteEditorWindowController::open(path, &browser, editors);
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
        QMenu* edit = editor->menuBar()->actions().value(1) ? editor->menuBar()->actions().value(1)->menu() : nullptr;
        if (!edit) {
            sink.fail(QStringLiteral("the editor window has no Edit menu"));
            return;
        }
        edit->popup(editor->mapToGlobal(QPoint(40, editor->menuBar()->height())));
        settle(200);
        sink.save(prefix + QStringLiteral("34-editor-edit-menu"), edit->grab().toImage());
        edit->hide();
        // An edit, then Close: the question with the file's name in its title.
        QTextCursor cursor = editor->editor()->textView()->textCursor();
        cursor.insertText(QStringLiteral("# "));
        editor->close();
        if (!waitFor([&] { return editor->sheet() && editor->sheet()->isVisible(); })) {
            sink.fail(QStringLiteral("the close question did not show"));
        } else {
            settle(200);
            sink.save(prefix + QStringLiteral("35-editor-question"), editor->sheet()->grab().toImage());
        }
        editor->closeWithoutAsking();
        settle(100);
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

void shootSettingsButton(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    auto* button = window.findChild<QToolButton*>(QStringLiteral("sidebar-settings"));
    if (!button) {
        sink.fail(QStringLiteral("the sidebar has no Settings button"));
        return;
    }
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        settle(200);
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
    const QRect before = window.geometry();
    const ShotWindowManager manager(window);
    window.resize(MainWindow::minimumWindowSize);
    Session session;
    session.id = QUuid::createUuid();
    session.createdAt = QDateTime::currentDateTimeUtc();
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
        if (!waitFor([&] { return manager.ready(*quit); }, 5000))
            sink.fail(QStringLiteral("the Quit question did not show"));
        else
            sink.save(look.prefix + QStringLiteral("32-alert-quit"), screenOver(*quit));
        quit->reject();

        model.setDeletionRequest(DeletionRequest(DeletionRequest::Target::session(session.id), session.name));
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
        waitFor([&] { return !model.deletionRequest() && deletion.isNull(); }, 5000);
        settle(100);
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    library = model.library();
    library.removeSession(session.id);
    model.setLibrary(library);
    window.setGeometry(before);
}
