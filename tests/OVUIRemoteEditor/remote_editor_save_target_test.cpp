// What a save finds at the path decides whether it writes: a link put in the
// file's place is asked about, something that is no regular file is refused by
// name without blocking the server, and the server's own answer says whether the
// user may write a file of another owner.

#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"

#include "OVFiles/RemoteFileSaver.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPClient.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Over a slow link a save takes seconds between its look at the file and putting
// the new text in place. Someone who writes the file meanwhile was never asked
// about: their text stays, and the save says why it wrote nothing.
TEST_F(RemoteEditorTest, AFileWrittenOnTheServerDuringASaveIsNotReplacedByIt)
{
    put(QStringLiteral("notes.txt"), "one\n");
    // The server behind the slow link runs as the file's owner, as the user's own
    // server does: the save replaces the file by a new one.
    struct stat owner {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &owner), 0);
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    ::chmod(QFile::encodeName(logs.path()).constData(), 0777);
    FileBrowserModel slow(nullptr, SSHCommandBuilder{});
    slow.adoptClientForTesting(SFTPClient::connect(
        QStringLiteral("/usr/bin/setpriv"),
        {QStringLiteral("--reuid=%1").arg(owner.st_uid), QStringLiteral("--regid=%1").arg(owner.st_gid),
         QStringLiteral("--clear-groups"), QStringLiteral(ORV_SFTP_FAKE_SERVER), QStringLiteral("proxy"),
         logs.filePath(QStringLiteral("log")), QStringLiteral("server=/usr/lib/openssh/sftp-server"),
         QStringLiteral("folder=") + root, QStringLiteral("reply-every-ms=500")}));
    slow.setAnswerTimeout(30s);
    const QPointer<RemoteEditorWindowController> window = RemoteEditorWindowController::open(
        remotePath(QStringLiteral("notes.txt")), &slow, tabEditors());
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->isLoaded(); }, 30000));
    typeAt(window, 0, 0, QStringLiteral("mine "));
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    // The save has looked at the file and made its new file beside it.
    const auto hiddenFiles = [&] {
        return QDir(root).entryList({QStringLiteral(".notes.txt.orv-*")}, QDir::Files | QDir::Hidden);
    };
    ASSERT_TRUE(waitUntil([&] { return !hiddenFiles().isEmpty(); }, 30000));
    put(QStringLiteral("notes.txt"), "theirs, written during the save\n");

    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 60000));
    EXPECT_FALSE(finished.first().first().toBool()) << "saved over a file written during the save";
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "theirs, written during the save\n");
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “notes.txt”"), QStringLiteral("OK"), &informative));
    EXPECT_EQ(informative, QStringLiteral("“notes.txt” changed on the server during the save. Save again to decide "
                                          "what to do with it."));
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_TRUE(window->isDirty());
    EXPECT_TRUE(waitUntil([&] { return hiddenFiles().isEmpty(); })) << "the save's new file was left";
    // Saving again asks about their version.
    window->saveDocument();
    ASSERT_TRUE(answer(window, QStringLiteral("“notes.txt” was changed on the server"), QStringLiteral("Cancel")));
    window->close();
}

TEST_F(RemoteEditorTest, ALinkPutInTheFilesPlaceIsAskedAboutBeforeASave)
{
    // A link to another of the user's files, of the same size and time as the one
    // opened, stands where the file was: the save asks, and Cancel writes nothing.
    put(QStringLiteral("opened.conf"), "v = 1\n");
    put(QStringLiteral("other.conf"), "w = 1\n");
    ASSERT_TRUE(shell(QStringLiteral("touch -r opened.conf other.conf")));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("opened.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    ASSERT_TRUE(shell(QStringLiteral("ln -sf other.conf opened.conf")));
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    // The question says what the path is now, and where the link leads; keeping
    // the file that is there is the default.
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Cancel"));
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("“opened.conf” is now a link on the server"), QStringLiteral("Cancel"),
                       &informative));
    EXPECT_EQ(informative, QStringLiteral("After you opened it, the file was replaced by a symbolic link to "
                                          "“other.conf”. Overwrite the file the link leads to with your text?"));
    EXPECT_EQ(get(QStringLiteral("other.conf")), "w = 1\n");
    EXPECT_TRUE(QFileInfo(remotePath(QStringLiteral("opened.conf"))).isSymLink());
    EXPECT_TRUE(window->isDirty());

    // A target of the server's choosing is shown as written, escaped, and cut short.
    ASSERT_TRUE(shell(QStringLiteral("mkdir 'odd\nname'")));
    put(QStringLiteral("odd\nname/inner.conf"), "w = 1\n");
    const QString longTarget = QStringLiteral("odd\nname/") + QStringLiteral("./").repeated(1500)
                               + QStringLiteral("inner.conf");
    ASSERT_TRUE(shell(QStringLiteral("ln -sfn '") + longTarget + QStringLiteral("' opened.conf")));
    window->saveDocument();
    ASSERT_TRUE(answer(window, QStringLiteral("“opened.conf” is now a link on the server"), QStringLiteral("Cancel"),
                       &informative));
    EXPECT_TRUE(informative.contains(QStringLiteral("“odd\\nname/././"))) << informative.toStdString();
    EXPECT_TRUE(informative.contains(QStringLiteral("…”"))) << informative.toStdString();
    EXPECT_LT(informative.size(), 400);
    EXPECT_EQ(get(QStringLiteral("odd\nname/inner.conf")), "w = 1\n");
    window->closeWithoutAsking();

    // A file opened through a link that stays as it was saves without a question,
    // into the link's target, and the link stays a link.
    put(QStringLiteral("target.conf"), "t = 1\n");
    ASSERT_TRUE(shell(QStringLiteral("ln -s target.conf link.conf")));
    window = openLoaded(QStringLiteral("link.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_EQ(window->sheet(), nullptr);
    EXPECT_EQ(get(QStringLiteral("target.conf")), "t = 2\n");
    EXPECT_TRUE(QFileInfo(remotePath(QStringLiteral("link.conf"))).isSymLink());
    // Saved once, the link is the baseline: the next save does not ask either.
    typeAt(window, 4, 1, QStringLiteral("3"));
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_EQ(get(QStringLiteral("target.conf")), "t = 3\n");
}

// A link to a name that does not exist (a not-yet-existing authorized_keys, say)
// put in the place of a file that is open: nothing is written where it leads
// until the user, told where that is, says so.
TEST_F(RemoteEditorTest, ADanglingLinkInTheFilesPlaceIsAskedAboutAndNeverWrittenThroughUnasked)
{
    put(QStringLiteral("secret.conf"), "v = 1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(remotePath(QStringLiteral("secret.conf"))).constData(), 0600), 0);
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("secret.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    ASSERT_TRUE(shell(QStringLiteral("mkdir keys && ln -sf keys/authorized_keys secret.conf")));
    const QString planted = remotePath(QStringLiteral("keys/authorized_keys"));
    const QString title = QStringLiteral("“secret.conf” is now a link on the server");

    // Coming back to the window tells it is a link, and where it leads.
    window->checkServerCopy();
    QString informative;
    EXPECT_TRUE(answer(window, title, QStringLiteral("OK"), &informative));
    EXPECT_EQ(informative, QStringLiteral("After you opened it, the file was replaced by a symbolic link to "
                                          "“keys/authorized_keys”, where no file exists. Your text is kept here; "
                                          "saving asks before it writes there."));

    // The save asks, Cancel first and the default, and writes nothing.
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Cancel"));
    ASSERT_TRUE(answer(window, title, QStringLiteral("Cancel"), &informative));
    EXPECT_EQ(informative, QStringLiteral("After you opened it, the file was replaced by a symbolic link to "
                                          "“keys/authorized_keys”, where no file exists. Saving would make a new "
                                          "file there with your text. Save it there?"));
    ASSERT_FALSE(finished.isEmpty());
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_FALSE(QFileInfo::exists(planted));
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_TRUE(window->isDirty());

    // Written without the look (as after another question), the link is refused.
    const SFTPWait wait{{}, 5s};
    EXPECT_THROW(RemoteFileSaver::write(*client, remotePath(QStringLiteral("secret.conf")), "x", false, wait, 0600),
                 RemoteFileSaver::Refused);
    EXPECT_FALSE(QFileInfo::exists(planted));

    // Told, the user may write there: a new file with the mode the file had, and
    // the status says what happened.
    window->saveDocument();
    ASSERT_TRUE(answer(window, title, QStringLiteral("Save")));
    ASSERT_TRUE(waitUntil([&] { return !window->isSaving() && !window->isDirty(); }));
    QFile made(planted);
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    EXPECT_EQ(made.readAll(), "v = 2\n");
    EXPECT_EQ(localStat(QStringLiteral("keys/authorized_keys")).mode, 0600u);
    EXPECT_TRUE(QFileInfo(remotePath(QStringLiteral("secret.conf"))).isSymLink());
    EXPECT_TRUE(window->editorStatusBar()->message().endsWith(QStringLiteral("(a new file where the link leads)")))
        << window->editorStatusBar()->message().toStdString();

    // A link to a file that exists is named on coming back too, keeping the text
    // the default.
    put(QStringLiteral("other.conf"), "w = 1\n");
    ASSERT_TRUE(shell(QStringLiteral("ln -sfn other.conf secret.conf")));
    typeAt(window, 4, 1, QStringLiteral("3"));
    window->checkServerCopy();
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Keep My Version"));
    ASSERT_TRUE(answer(window, title, QStringLiteral("Keep My Version"), &informative));
    EXPECT_EQ(informative, QStringLiteral("After you opened it, the file was replaced by a symbolic link to "
                                          "“other.conf”. Reloading shows what the link leads to and discards your "
                                          "unsaved changes."));
    EXPECT_EQ(get(QStringLiteral("other.conf")), "w = 1\n");
}

// The look at a link reads where it leads, and that read sets the link's access
// time (relatime). A link put in the file's place is asked about once: coming back
// to the window after the answer asks nothing, whatever the look did to the link,
// and a link that then changes is asked about again.
TEST_F(RemoteEditorTest, ALinkPutInTheFilesPlaceIsAskedAboutOncePerChange)
{
    put(QStringLiteral("other.conf"), "w = 1\n");
    const QString title = QStringLiteral("“app.conf” is now a link on the server");
    const struct {
        const char* what;
        QString target;
        QString button;  // empty: Esc
    } cases[] = {
        {"to a file, Keep My Version", QStringLiteral("other.conf"), QStringLiteral("Keep My Version")},
        {"to a file, Esc", QStringLiteral("other.conf"), QString()},
        {"to nothing, OK", QStringLiteral("missing.conf"), QStringLiteral("OK")},
    };
    const QByteArray link = QFile::encodeName(remotePath(QStringLiteral("app.conf")));
    for (const auto& step : cases) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(shell(QStringLiteral("rm -f app.conf")));
        put(QStringLiteral("app.conf"), "v = 1\n");
        const QPointer<RemoteEditorWindowController> window = openLoaded(QStringLiteral("app.conf"));
        ASSERT_TRUE(window && window->isLoaded());
        // Made a while ago, as a link a user comes back to is: reading it moves its
        // access time.
        ASSERT_TRUE(shell(QStringLiteral("rm app.conf && ln -s ") + step.target
                          + QStringLiteral(" app.conf && touch -h -d '2001-02-03 04:05:06' app.conf")));
        struct stat before {};
        ASSERT_EQ(::lstat(link.constData(), &before), 0);

        window->checkServerCopy();
        if (step.button.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return window->sheet() && window->sheet()->isVisible(); }));
            EXPECT_EQ(window->sheet()->text(), title);
            QTest::keyClick(window->sheet(), Qt::Key_Escape);
            ASSERT_TRUE(waitUntil([&] { return !window->sheet(); }));
        } else {
            ASSERT_TRUE(answer(window, title, step.button));
        }
        struct stat after {};
        ASSERT_EQ(::lstat(link.constData(), &after), 0);
        ASSERT_GT(after.st_atime, before.st_atime) << "the look did not read the link";

        // Coming back to the window: the link is what was just asked about.
        window->checkServerCopy();
        EXPECT_TRUE(window->isCheckingServer());
        ASSERT_TRUE(waitUntil([&] { return !window->isCheckingServer(); }));
        EXPECT_EQ(window->sheet(), nullptr) << "asked again about the link just answered";
        window->checkServerCopy();
        ASSERT_TRUE(waitUntil([&] { return !window->isCheckingServer(); }));
        EXPECT_EQ(window->sheet(), nullptr);

        // The link changed again is a new change.
        ASSERT_TRUE(shell(QStringLiteral("ln -sfn other.conf app.conf && touch -h -d '2002-02-03 04:05:06' app.conf")));
        window->checkServerCopy();
        ASSERT_TRUE(waitUntil([&] { return window->sheet() && window->sheet()->isVisible(); }))
            << "a changed link was not asked about";
        EXPECT_EQ(window->sheet()->text(), title);
        window->sheet()->reject();
        ASSERT_TRUE(waitUntil([&] { return !window->sheet(); }));
        window->closeWithoutAsking();
        ASSERT_TRUE(waitUntil([&] { return !window; }));
    }
}

// A look before the save that fails for any reason but a name that is gone stops
// the save: it never counts as "nothing changed".
TEST_F(RemoteEditorTest, ALookThatFailsBeforeASaveStopsItWithTheReason)
{
    ASSERT_TRUE(shell(QStringLiteral("mkdir locked")));
    put(QStringLiteral("locked/app.conf"), "v = 1\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("locked/app.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    const QByteArray folder = QFile::encodeName(remotePath(QStringLiteral("locked")));
    ASSERT_EQ(::chmod(folder.constData(), 0), 0);
    const ScopeExit unlock([&] { ::chmod(folder.constData(), 0755); });
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “app.conf”"), QStringLiteral("OK"), &informative));
    EXPECT_TRUE(informative.startsWith(
        QStringLiteral("The file on the server could not be checked before saving, so nothing was written: ")))
        << informative.toStdString();
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    ASSERT_FALSE(finished.isEmpty());
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(window->isDirty());
}

TEST_F(RemoteEditorTest, AFileDeletedOnTheServerIsMadeAgainWithTheModeItHad)
{
    // A new file would get the server's default mode (0644 with its umask): the save
    // gives back the mode the file had, narrower or wider, and says it made it again.
    const std::pair<const char*, uint32_t> cases[] = {{"secret.conf", 0600}, {"team.conf", 0664}};
    for (const auto& [name, mode] : cases) {
        SCOPED_TRACE(name);
        const QString file = QString::fromLatin1(name);
        put(file, "v = 1\n");
        ASSERT_EQ(::chmod(QFile::encodeName(remotePath(file)).constData(), mode), 0);
        RemoteEditorWindowController* window = openLoaded(file);
        ASSERT_TRUE(window->isLoaded());
        typeAt(window, 4, 1, QStringLiteral("2"));
        ASSERT_TRUE(shell(QStringLiteral("rm ") + file));
        ASSERT_TRUE(saveAndWait(window));
        EXPECT_EQ(window->sheet(), nullptr);
        EXPECT_EQ(get(file), "v = 2\n");
        EXPECT_EQ(localStat(file).mode, mode);
        EXPECT_TRUE(window->editorStatusBar()->message().endsWith(
            QStringLiteral("(created again: it had been deleted on the server)")))
            << window->editorStatusBar()->message().toStdString();
        EXPECT_FALSE(window->isDirty());
        window->closeWithoutAsking();
    }

    // Opened through a link whose file was then deleted: the file is made again
    // where the link leads, and the link stays a link.
    put(QStringLiteral("target.conf"), "t = 1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(remotePath(QStringLiteral("target.conf"))).constData(), 0600), 0);
    ASSERT_TRUE(shell(QStringLiteral("ln -s target.conf link.conf")));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("link.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    ASSERT_TRUE(shell(QStringLiteral("rm target.conf")));
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_EQ(get(QStringLiteral("target.conf")), "t = 2\n");
    EXPECT_EQ(localStat(QStringLiteral("target.conf")).mode, 0600u);
    EXPECT_TRUE(QFileInfo(remotePath(QStringLiteral("link.conf"))).isSymLink());
}

TEST_F(RemoteEditorTest, ASaveOverAFifoPutInTheFilesPlaceIsRefusedByName)
{
    put(QStringLiteral("pipe.conf"), "v = 1\n");
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("pipe.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    ASSERT_TRUE(shell(QStringLiteral("rm pipe.conf && mkfifo pipe.conf")));
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “pipe.conf”"), QStringLiteral("OK"), &informative));
    EXPECT_EQ(informative, QStringLiteral("“pipe.conf” is not a regular file."));
    ASSERT_FALSE(finished.isEmpty());
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_TRUE(window->isDirty());

    // Written without the look before it (an Overwrite), the save refuses it too.
    const SFTPWait wait{{}, 5s};
    EXPECT_THROW(RemoteFileSaver::write(*client, remotePath(QStringLiteral("pipe.conf")), "x", false, wait),
                 RemoteFileSaver::Refused);
    // The server never opened it, so it still answers at once.
    EXPECT_TRUE(client->attributes(remotePath(QStringLiteral("pipe.conf")), false, wait).permissions);
    EXPECT_TRUE(browser->client()->attributes(remotePath(QStringLiteral("pipe.conf")), false, wait).permissions);
}

TEST_F(RemoteEditorTest, InAReadOnlyFolderTheServerSaysWhoMayWriteAFileOfAnotherOwner)
{
    // root's folder; root's files: one the user's group may write, one nobody but
    // root may.
    ASSERT_TRUE(shell(QStringLiteral("mkdir locked")));
    put(QStringLiteral("locked/team.conf"), "v = 1\n");
    put(QStringLiteral("locked/root.conf"), "v = 1\n");
    const QByteArray folder = QFile::encodeName(remotePath(QStringLiteral("locked")));
    struct stat owner {};
    ASSERT_EQ(::stat(folder.constData(), &owner), 0);
    const QByteArray team = QFile::encodeName(remotePath(QStringLiteral("locked/team.conf")));
    const QByteArray rootOnly = QFile::encodeName(remotePath(QStringLiteral("locked/root.conf")));
    ASSERT_EQ(::chown(team.constData(), 0, owner.st_gid), 0);
    ASSERT_EQ(::chmod(team.constData(), 0464), 0);
    ASSERT_EQ(::chown(rootOnly.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(rootOnly.constData(), 0444), 0);
    ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    // Given back, so that the fixture can remove them.
    ScopeExit giveBack([&] {
        for (const QByteArray& path : {folder, team, rootOnly})
            (void)::chown(path.constData(), owner.st_uid, owner.st_gid);
        (void)::chmod(team.constData(), 0644);
        (void)::chmod(rootOnly.constData(), 0644);
    });

    // Written where it stands without a question, its owner and mode untouched.
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("locked/team.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    ASSERT_TRUE(saveAndWait(window)) << "asked: "
                                     << (window->sheet() ? window->sheet()->text().toStdString() : std::string());
    EXPECT_EQ(get(QStringLiteral("locked/team.conf")), "v = 2\n");
    EXPECT_EQ(localStat(QStringLiteral("locked/team.conf")).uid, 0u);
    EXPECT_EQ(localStat(QStringLiteral("locked/team.conf")).mode, 0464u);
    window->closeWithoutAsking();

    // Refused at once: asking whether to write it anyway would only end in a
    // failed change of its mode.
    window = openLoaded(QStringLiteral("locked/root.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “root.conf”"), QStringLiteral("OK"), &informative));
    EXPECT_EQ(informative, QStringLiteral("You don’t have permission to write “root.conf”."));
    EXPECT_EQ(get(QStringLiteral("locked/root.conf")), "v = 1\n");
    EXPECT_EQ(localStat(QStringLiteral("locked/root.conf")).mode, 0444u);
}

}  // namespace
