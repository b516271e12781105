#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"

#include "OVEditor/CodeEditor.h"
#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>

#include <cstring>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

TEST_F(RemoteEditorTest, AFileInAReadOnlyFolderIsWrittenInPlaceWithItsCopyKeptHere)
{
    // The user's own file in a folder of root's: no file can be made beside it, so
    // the copy of the original is kept on this machine while the file is written.
    QByteArray original;
    for (int i = 0; original.size() < (4 << 20); ++i)
        original += "setting_" + QByteArray::number(i) + " = a value that is read by a service\n";
    ASSERT_TRUE(shell(QStringLiteral("mkdir locked")));
    put(QStringLiteral("locked/app.conf"), "v = 1\n");
    put(QStringLiteral("locked/big.conf"), original);
    const QByteArray folder = QFile::encodeName(remotePath(QStringLiteral("locked")));
    struct stat owner {};
    ASSERT_EQ(::stat(folder.constData(), &owner), 0);
    ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    // Given back, so that the fixture can remove it.
    ScopeExit giveBack([&] { (void)::chown(folder.constData(), owner.st_uid, owner.st_gid); });
    const QDir copies(SFTPKeptCopies::localCopyFolder());
    const auto keptCopies = [&] { return copies.entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    const QStringList before = keptCopies();

    const LocalStat small = localStat(QStringLiteral("locked/app.conf"));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("locked/app.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_TRUE(window->editorStatusBar()->message().endsWith(QStringLiteral("(written in place)")));
    EXPECT_EQ(get(QStringLiteral("locked/app.conf")), "v = 2\n");
    EXPECT_EQ(localStat(QStringLiteral("locked/app.conf")).inode, small.inode);
    EXPECT_FALSE(window->isDirty());
    EXPECT_EQ(keptCopies(), before);
    window->close();

    // The connection drops while the file is written: nothing is lost, the copy
    // here holds the whole original and the message says where it is.
    window = openLoaded(QStringLiteral("locked/big.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("x"));
    const std::shared_ptr<SFTPClient> watcher = newClient();
    ConnectionCutter cutter(
        remotePath(QStringLiteral("locked")), IN_MODIFY,
        [](const char* name) { return std::strcmp(name, "big.conf") == 0; },
        browser->client()->connection().processId());
    ASSERT_TRUE(cutter.isWatching());
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    const bool ended = waitUntil([&] { return !finished.isEmpty(); });
    const bool cut = cutter.stop();
    client = watcher;
    ASSERT_TRUE(ended);
    ASSERT_TRUE(cut) << "the save never wrote the file in place";
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(window->isDirty());
    EXPECT_GE(QFileInfo(remotePath(QStringLiteral("locked/big.conf"))).size(), original.size());
    QStringList made = keptCopies();
    for (const QString& name : before)
        made.removeAll(name);
    ASSERT_EQ(made.size(), 1);
    const QString copy = copies.filePath(made.first());
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256(kept.readAll()), sha256(original));
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “big.conf”"), QStringLiteral("OK"), &informative));
    EXPECT_TRUE(informative.contains(copy)) << informative.toStdString();

    // Saved whole after reconnecting: the copy goes.
    browser->adoptClientForTesting(newClient());
    finished.clear();
    window->saveDocument();
    ASSERT_TRUE(answer(window, QStringLiteral("The last save of “big.conf” failed"), QStringLiteral("Overwrite")));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(get(QStringLiteral("locked/big.conf")), "x" + original);
    EXPECT_EQ(keptCopies(), before);
}

TEST_F(RemoteEditorTest, AReadOnlyFileIsWrittenOnlyWhenItsOwnerSaysSo)
{
    put(QStringLiteral("ro.conf"), "v = 1\n");
    ASSERT_TRUE(shell(QStringLiteral("chmod 0444 ro.conf")));
    const LocalStat before = localStat(QStringLiteral("ro.conf"));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("ro.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    const QString question = QStringLiteral("“ro.conf” is read-only");

    // The default answer writes nothing.
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Cancel"));
    ASSERT_TRUE(answer(window, question, QStringLiteral("Cancel")));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_TRUE(window->isDirty());
    EXPECT_EQ(get(QStringLiteral("ro.conf")), "v = 1\n");
    EXPECT_EQ(localStat(QStringLiteral("ro.conf")).inode, before.inode);
    EXPECT_EQ(client->list(root).size(), 1u) << "a temporary file was left";

    // Asked and answered: written, and still read-only.
    finished.clear();
    window->saveDocument();
    ASSERT_TRUE(answer(window, question, QStringLiteral("Save Anyway")));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(get(QStringLiteral("ro.conf")), "v = 2\n");
    EXPECT_EQ(localStat(QStringLiteral("ro.conf")).mode, 0444u);
    EXPECT_FALSE(window->isDirty());
}

TEST_F(RemoteEditorTest, AFileTheUserMayNotWriteIsRefusedUntouched)
{
    // Someone else's file, readable by all, in a folder the user may write.
    put(QStringLiteral("theirs.conf"), "v = 1\n");
    const QByteArray local = QFile::encodeName(remotePath(QStringLiteral("theirs.conf")));
    ASSERT_EQ(::chown(local.constData(), 0, 0), 0);
    const LocalStat before = localStat(QStringLiteral("theirs.conf"));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("theirs.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    EXPECT_FALSE(saveAndWait(window));
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “theirs.conf”"), QStringLiteral("OK"), &informative));
    EXPECT_EQ(informative, QStringLiteral("You don’t have permission to write “theirs.conf”."));
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_EQ(get(QStringLiteral("theirs.conf")), "v = 1\n");
    EXPECT_EQ(localStat(QStringLiteral("theirs.conf")).inode, before.inode);
    EXPECT_EQ(client->list(root).size(), 1u) << "a temporary file was left";
}

TEST_F(RemoteEditorTest, FilesAReplacementWouldChangeAreWrittenInPlace)
{
    // A hard-linked file (its other name must see the new text) and someone
    // else's file the user may write (it must stay theirs).
    put(QStringLiteral("shared.conf"), "v = 1\n");
    ASSERT_TRUE(shell(QStringLiteral("ln shared.conf other-name.conf")));
    put(QStringLiteral("group.conf"), "v = 1\n");
    const QByteArray local = QFile::encodeName(remotePath(QStringLiteral("group.conf")));
    ASSERT_EQ(::chown(local.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(local.constData(), 0666), 0);

    for (const QString& name : {QStringLiteral("shared.conf"), QStringLiteral("group.conf")}) {
        SCOPED_TRACE(name.toStdString());
        const LocalStat before = localStat(name);
        RemoteEditorWindowController* window = openLoaded(name);
        ASSERT_TRUE(window->isLoaded());
        typeAt(window, 4, 1, QStringLiteral("2345"));
        ASSERT_TRUE(saveAndWait(window));
        EXPECT_TRUE(window->editorStatusBar()->message().endsWith(QStringLiteral("(written in place)")));
        EXPECT_EQ(get(name), "v = 2345\n");
        const LocalStat after = localStat(name);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.links, before.links);
        EXPECT_EQ(after.uid, before.uid);
        EXPECT_EQ(after.mode, before.mode);
        window->close();
    }
    EXPECT_EQ(get(QStringLiteral("other-name.conf")), "v = 2345\n");
    EXPECT_EQ(client->list(root).size(), 3u) << "a copy of an original was left";
}

TEST_F(RemoteEditorTest, AnInterruptedInPlaceWriteKeepsAWholeCopyAndTheUsersText)
{
    // Four times what the client keeps unacknowledged: the write is still running
    // when the connection goes.
    QByteArray original;
    for (int i = 0; original.size() < (4 << 20); ++i)
        original += "line " + QByteArray::number(i) + " of a long log that is being edited remotely\n";
    put(QStringLiteral("big.log"), original);
    // An old modification time, so that the failed write shows on the server even
    // within the second of the upload.
    ASSERT_TRUE(shell(QStringLiteral("ln big.log big.link && touch -d 2001-01-01 big.log")));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("big.log"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("x"));
    const QString edited = window->editor()->string();

    // The browser's ssh dies as the file itself is first written.
    const std::shared_ptr<SFTPClient> watcher = newClient();
    ConnectionCutter cutter(
        root, IN_MODIFY, [](const char* name) { return std::strcmp(name, "big.log") == 0; },
        browser->client()->connection().processId());
    ASSERT_TRUE(cutter.isWatching());
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    const bool ended = waitUntil([&] { return !finished.isEmpty(); });
    const bool cut = cutter.stop();
    client = watcher;  // reads the result and cleans up
    ASSERT_TRUE(ended);
    ASSERT_TRUE(cut) << "the save never wrote the file in place";
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Save failed"));
    EXPECT_TRUE(window->isDirty());
    EXPECT_TRUE(window->lastSaveFailed());

    // The file is not cut short, and a whole copy of the original is beside it,
    // named in the error.
    // Read on this machine: over SFTP the checks cost more than the save.
    EXPECT_GE(QFileInfo(remotePath(QStringLiteral("big.log"))).size(), original.size());
    QString copy;
    for (const SFTPFileInfo& entry : client->list(root)) {
        if (entry.name.startsWith(QStringLiteral(".big.log.orv-")))
            copy = entry.path;
    }
    ASSERT_FALSE(copy.isEmpty()) << "no copy of the original was kept";
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256(kept.readAll()), sha256(original));
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “big.log”"), QStringLiteral("OK"), &informative));
    EXPECT_TRUE(informative.contains(copy)) << informative.toStdString();

    // Reconnected, the changed server copy is put down to the failed save, and the
    // default keeps the user's text.
    browser->adoptClientForTesting(newClient());
    window->checkServerCopy();
    const QString title = QStringLiteral("The last save of “big.log” failed");
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Keep My Version"));
    ASSERT_TRUE(answer(window, title, QStringLiteral("Keep My Version"), &informative));
    EXPECT_FALSE(informative.contains(QStringLiteral("Someone")));
    EXPECT_EQ(window->editor()->string(), edited);
    EXPECT_TRUE(window->isDirty());

    // Saving again says the same, and offers to write the text over the file.
    window->saveDocument();
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Overwrite"));
    ASSERT_TRUE(answer(window, title, QStringLiteral("Cancel")));
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));

    // Once the file is saved whole, the copy of its original goes.
    QSignalSpy saved(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    ASSERT_TRUE(answer(window, title, QStringLiteral("Overwrite")));
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_TRUE(saved.first().first().toBool());
    EXPECT_EQ(get(QStringLiteral("big.log")), edited.toUtf8());
    EXPECT_EQ(get(QStringLiteral("big.link")), edited.toUtf8());
    EXPECT_FALSE(QFile::exists(copy)) << "the copy of the original stayed";
}

}  // namespace
