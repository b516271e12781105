/*
 * Takes screenshots of texts at their limits: a 3000-character password question, a long host-key
 * question, a transfer that failed with a long message, and the session editor's messages. Only
 * light looks are shot. The language is overridden per look and set back to English at the end.
 * One SFTP client to the local server serves the transfer queue of every look, and each image goes
 * to the sink under the look's prefix plus a numbered name.
 */
#include "tests/screenshots/EdgeShots.h"

#include "tests/screenshots/ShotEventLoop.h"
#include "tests/screenshots/ShotLooks.h"

#include "OVFiles/TransferQueue.h"
#include "OVL10n/L10n.h"
#include "OVUI/AskpassDialogs.h"
#include "OVUI/Editor/SectionTabs.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "OVUI/Files/TransferListView.h"
#include "OVUI/MainWindow.h"
#include "OVUI/Model/AppModel.h"

#include <QLineEdit>
#include <QScreen>
#include <QTest>

namespace {

// Selecting all and then pressing Backspace empties the field first, so the new text replaces the
// old instead of being appended.
void retype(QLineEdit* field, const QString& text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

}  // namespace

void shootTextsThatFit(AppModel& model, MainWindow& window, const ShotSink& sink)
{
    std::shared_ptr<SFTPClient> client;
    try {
        // Without a local SFTP server, the sink records a failure and no shots are taken.
        client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    } catch (const std::exception& error) {
        sink.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
        return;
    }
    for (const Look& look : looks()) {
        if (look.mode != AppearanceMode::light)
            continue;
        // Language and appearance are set before settling, so the widgets below are built and
        // painted in this look.
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        settle(200);

        {  // A sign-in module's notice of one long word before the password.
            // The window-modal question is grabbed from the whole screen, not from the dialog
            // alone, so the shot shows it over the main window.
            AskpassDialog question(AskpassQuestion{AskpassPromptKind::password(),
                                                   QString(3000, u'x') + QStringLiteral(" Password:"),
                                                   QStringLiteral("db.example.org"), true, false},
                                   &window);
            question.setWindowModality(Qt::WindowModal);
            question.show();
            waitFor([&] { return question.isVisible(); }, 5000);
            settle(300);
            sink.save(look.prefix + QStringLiteral("50-question-3000-characters"),
                      window.screen()->grabWindow(0).toImage());
        }
        {
            AskpassDialog question(
                AskpassQuestion{AskpassPromptKind::hostKeyConfirmation(),
                                QStringLiteral("The authenticity of host '[build-server.example.org]:2222 "
                                               "([192.168.100.200]:2222)' can't be established.\nED25519 key "
                                               "fingerprint is SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s.\n"
                                               "This key is not known by any other names.\nAre you sure you want to "
                                               "continue connecting (yes/no/[fingerprint])?"),
                                QStringLiteral("build"), false, false},
                &window);
            question.show();
            waitFor([&] { return question.isVisible(); }, 5000);
            settle(300);
            sink.save(look.prefix + QStringLiteral("51-host-key-fingerprint"), question.grab().toImage());
        }
        {
            TransferQueue queue;
            queue.setClientProvider([client] { return client; });
            const QString message = QStringLiteral(
                "Permission denied: the server refused to write “/srv/www/html/index.html” in a folder that belongs "
                "to another account on the server");
            // The item's work always throws, so the queue records one failed upload carrying the
            // long message. The view is built only after no transfer is active.
            queue.enqueue(std::make_shared<TransferItem>(
                QStringLiteral("index.html"), TransferItem::Direction::upload, 10,
                [message](SFTPClient&, const SFTPProgress&, const CancellationToken&) { throw OVError(message); }));
            waitFor([&] { return !queue.hasActive(); }, 10000);
            TransferListView list(&queue);
            list.resize(300, 200);
            list.show();
            settle(300);
            // As tall as the panel lets it be: the list's own height.
            list.resize(300, list.sizeHint().height());
            settle(200);
            sink.save(look.prefix + QStringLiteral("52-transfer-one-failure"), list.grab().toImage());
        }
        {
            // newSession opens the editor as the window's presented alert. If it does not appear
            // within 10 seconds, the failure is recorded and the next look is tried.
            model.newSession(std::nullopt);
            if (!waitFor([&] { return window.presentedAlert() && window.presentedAlert()->isVisible(); }, 10000)) {
                sink.fail(QStringLiteral("the session editor did not open for its messages"));
                continue;
            }
            auto* editor = qobject_cast<SessionEditorDialog*>(window.presentedAlert());
            QTest::keyClicks(editor->hostField(), QStringLiteral("db.example.org"));
            // Port 0 makes the editor show its port message for the first shot.
            retype(editor->portField(), QStringLiteral("0"));
            settle(300);
            sink.save(look.prefix + QStringLiteral("53-editor-port-message"), editor->grab().toImage());
            // A valid port is put back before the advanced section is opened for the jump field's
            // message.
            retype(editor->portField(), QStringLiteral("22"));
            QTest::mouseClick(editor->sectionTabs()->tab(EditorSection::advanced), Qt::LeftButton);
            QTest::keyClicks(editor->jumpField(), QStringLiteral("bastion.example.org via the old route through the "
                                                                 "east datacenter gateway"));
            settle(300);
            sink.save(look.prefix + QStringLiteral("54-editor-jump-message"), editor->grab().toImage());
            // The editor is closed, and the code waits until no alert remains, so the next look's
            // newSession opens a fresh editor.
            editor->reject();
            waitFor([&] { return !window.presentedAlert(); }, 10000);
            settle(100);
        }
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    // The client is closed only after the last look, since every transfer queue above shared it.
    client->close();
}
