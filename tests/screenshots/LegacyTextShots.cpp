/*
 * Takes pictures of text handled through the editor and the empty state: a Czech file encoded as
 * ISO-8859-2 opened in an editor window over a local sftp-server, the question shown when that
 * file changed on the server before a save, and the Recent list of the empty state with a long
 * session in a narrow view. Both scenes run in English and Russian, always in the light look. The
 * Czech text comes from the LegacyProse samples of the editor tests.
 */
#include "tests/screenshots/LegacyTextShots.h"

#include "tests/OVEditor/LegacyProse.h"
#include "tests/screenshots/ShotEventLoop.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVFiles/FileBrowserModel.h"
#include "OVL10n/L10n.h"
#include "OVSFTP/SFTPClient.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"
#include "OVUI/Tabs/TerminalAreaView.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStringEncoder>
#include <QTextCursor>

#include <algorithm>
#include <cstring>

namespace {

QString prefixFor(AppLanguage language)
{
    // Every picture of this file is light; only the language part of the prefix changes.
    return language == AppLanguage::english ? QStringLiteral("light-en-") : QStringLiteral("light-ru-");
}

void shootCzechFile(const QString& scratch, const ShotSink& sink)
{
    const QString folder = scratch + QStringLiteral("/legacy-text");
    QDir().mkpath(folder);
    FileBrowserModel browser(nullptr, SSHCommandBuilder{});
    const auto editors = std::make_shared<TabEditors>();
    try {
        // The client comes from the local sftp-server, as in listLocalFolder, but no folder is
        // listed, because the editor window opens the file by path.
        browser.adoptClientForTesting(SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {}));
    } catch (const std::exception& error) {
        sink.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
        return;
    }
    const auto czech = std::find_if(legacyProse().begin(), legacyProse().end(),
                                    [](const LegacyProse& p) { return std::strcmp(p.language, "Czech") == 0; });
    const QString path = folder + QStringLiteral("/sklad-zakazniku.conf");
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        L10n::shared().overrideForThisRun(language);
        // The text is encoded to ISO-8859-2 bytes and written again before each language, so each
        // editor opens the original bytes, not the previous run's edit.
        browser.client()->writeFile(path, QStringEncoder("ISO-8859-2").encode(czech->text));
        RemoteEditorWindowController* editor = RemoteEditorWindowController::open(path, &browser, editors);
        // The window counts as loaded only once the file is read and highlighting is no longer
        // pending.
        if (!waitFor([&] { return editor->isLoaded() && !editor->editor()->isHighlightPending(); })) {
            sink.fail(QStringLiteral("the editor window did not load the Czech file"));
            return;
        }
        editor->resize(900, 420);
        editor->move(0, 0);
        settle(200);
        sink.save(prefixFor(language) + QStringLiteral("60-editor-czech-iso-8859-2"), editor->grab().toImage());
        // Someone changes the file on the server; the user's save asks.
        QTextCursor cursor = editor->editor()->textView()->textCursor();
        // The inserted letter makes the document modified. Setting the file's modification time
        // 400 days back makes the server copy differ from what the editor loaded, so the save
        // should ask.
        cursor.insertText(QStringLiteral("č"));
        QFile touched(path);
        if (touched.open(QIODevice::ReadWrite))
            touched.setFileTime(QDateTime::currentDateTime().addDays(-400), QFileDevice::FileModificationTime);
        touched.close();
        editor->saveDocument();
        if (!waitFor([&] { return editor->sheet() && editor->sheet()->isVisible(); })) {
            sink.fail(QStringLiteral("the changed-on-the-server question did not show"));
        } else {
            settle(300);
            sink.save(prefixFor(language) + QStringLiteral("61-editor-changed-on-server"),
                      editor->sheet()->grab().toImage());
        }
        // Closing without asking drops the inserted letter before the next language.
        editor->closeWithoutAsking();
        settle(100);
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

void shootNarrowRecent(AppModel& model, const ShotSink& sink)
{
    SessionLibrary library = model.library();
    Session wide;
    wide.id = QUuid::createUuid();
    wide.name = QStringLiteral("Production database primary in the Frankfurt data centre");
    wide.host = QStringLiteral("db-primary.eu-central-1.internal.example.org");
    wide.user = QStringLiteral("deploy");
    // A lastConnectedAt equal to createdAt puts the session into the Recent list. It is appended
    // last, so removeLast at the end takes exactly it away again.
    wide.createdAt = QDateTime::currentDateTimeUtc();
    wide.lastConnectedAt = wide.createdAt;
    library.sessions.append(wide);
    model.setLibrary(library);
    // As wide as the terminal area of the main window at its narrowest.
    EmptyStateView empty(model);
    // The view is 530 wide, and the wait result below is ignored.
    empty.resize(530, 640);
    empty.show();
    waitFor([&] { return empty.isVisible(); }, 5000);
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        L10n::shared().overrideForThisRun(language);
        settle(300);
        sink.save(prefixFor(language) + QStringLiteral("62-recent-narrow"), empty.grab().toImage());
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    library.sessions.removeLast();
    model.setLibrary(library);
}

}  // namespace

void shootLegacyTextAndNarrowRecent(AppModel& model, const QString& scratch, const ShotSink& sink)
{
    shootCzechFile(scratch, sink);
    shootNarrowRecent(model, sink);
}
