/*
 * Drives two dialogs of the running application and saves a picture of each for every look
 * (language and appearance pair) that looks() yields. The first is the About box, opened through
 * its menu command. The second is the askpass password question raised by a real ssh sign-in to
 * the harness session, together with its retry and the cancelled tab. Dialogs are found either by
 * a timer armed before the command or by the presenter's dialogShown signal, never by waiting on
 * the call that opened them. Both functions leave the language override at English when they end.
 */
#include "tests/screenshots/ShotLooks.h"
#include "tests/screenshots/WindowShots.h"
#include "tests/screenshots/ShotEventLoop.h"
#include "tests/screenshots/ScreenshotLibrary.h"

#include "OVL10n/L10n.h"
#include "OVModels/AuthMethod.h"
#include "OVModels/Session.h"
#include "OVModels/SessionLibrary.h"
#include "OVTerminal/TerminalTab.h"
#include "OVUI/MainWindow.h"
#include "OVUI/MenuCommands.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/AskpassPresenter.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

// For each look the timer is armed before the About command is triggered. Its callback finds the
// visible top-level box named about-box, grabs it, sets taken and accepts it. If the box is not up
// when the 300 ms timer fires, taken stays false once trigger() returns, and the failure is
// reported.
void shootAbout(AppModel& model, MenuCommands& commands, const ShotSink& sink)
{
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        bool taken = false;
        // The box runs its own loop: the picture is taken from inside it.
        QTimer::singleShot(300, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || box->objectName() != u"about-box" || !box->isVisible())
                    continue;
                // Pauses before the grab so the box has been laid out and painted.
                settle(200);
                sink.save(look.prefix + QStringLiteral("16-about"), box->grab().toImage());
                taken = true;
                // Accepting closes the box, which lets the trigger() call below return for the
                // next look.
                box->accept();
            }
        });
        commands.action(MenuCommands::Command::about)->trigger();
        if (!taken)
            sink.fail(QStringLiteral("the About box did not open"));
    }
    // Puts the language back so the shots that follow do not inherit the last look's Russian.
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

void shootSignIn(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    // Without the harness this is only a note on standard error and no failure. A missing broker
    // or presenter, by contrast, counts as a failure.
    if (qEnvironmentVariable("ORV_TEST_HARNESS") != QLatin1String("1")) {
        QTextStream(stderr) << "no test harness: the password question and a cancelled sign-in are not shown\n";
        return;
    }
    AskpassPresenter* presenter = model.askpassPresenter();
    if (!model.broker() || !presenter) {
        sink.fail(QStringLiteral("no askpass broker: orv-askpass must lie beside the program"));
        return;
    }
    const Session session = ScreenshotLibrary::harnessSession(QStringLiteral("db01 (harness)"), AuthMethod::password());
    // The library is copied, the harness session is upserted and the copy is installed again, so
    // connectSession can find the session by its id.
    SessionLibrary library = model.library();
    library.upsert(session);
    model.setLibrary(library);

    QPointer<QDialog> shown;
    // shown always holds the latest dialog the presenter showed. Because it is a QPointer, it
    // turns null if that dialog is deleted, so the waits below never touch a destroyed one.
    const QMetaObject::Connection watch = QObject::connect(presenter, &AskpassPresenter::dialogShown, &window,
                                                           [&](QDialog* dialog) { shown = dialog; });
    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        // Cleared for every look, so the wait accepts only a question raised by this look's
        // connection.
        shown = nullptr;
        model.connectSession(session.id);
        const std::shared_ptr<TerminalTab> tab = model.workspace().selectedTab();
        // A missing tab or no visible question within waitFor's time ends all remaining looks
        // through break, not just this one.
        if (!tab || !waitFor([&] { return shown && shown->isVisible(); })) {
            sink.fail(QStringLiteral("no password question for the harness session"));
            break;
        }
        sink.save(look.prefix + QStringLiteral("17-sign-in-password"), screenOver(window));
        // A wrong password: the server refuses it and ssh asks again.
        const QPointer<QDialog> first = shown;
        // The field is found by its object name. If the field is absent, the dialog is still
        // accepted with whatever it holds.
        if (auto* field = first->findChild<QLineEdit*>(QStringLiteral("askpass-field")))
            field->setText(QStringLiteral("not-the-password"));
        first->accept();
        if (!waitFor([&] { return shown && shown != first && shown->isVisible(); })) {
            sink.fail(QStringLiteral("a wrong password was not asked for again"));
            break;
        }
        sink.save(look.prefix + QStringLiteral("17-sign-in-retry"), screenOver(window));
        // Rejecting the second question stands for the user's Cancel. The tab is then expected to
        // reach the failed state.
        shown->reject();
        if (!waitFor([&] { return tab->state().kind == TerminalTab::State::Kind::failed; })) {
            sink.fail(QStringLiteral("Cancel did not end the sign-in"));
            break;
        }
        settle(300);
        sink.save(look.prefix + QStringLiteral("18-sign-in-cancelled"), window.grab().toImage());
        // Closing the tab lets the next look start a fresh connection that raises a fresh
        // question.
        model.workspace().closeTab(tab->id());
        settle(100);
    }
    // The lambda writes to the local shown by reference, so it must not fire after this function
    // returns.
    QObject::disconnect(watch);
    L10n::shared().overrideForThisRun(AppLanguage::english);
}
