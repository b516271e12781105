/*
 * Round-trips files through the remote editor and checks the bytes on the server. An edit of one
 * ASCII line leaves every other byte as it was, across line endings, special characters and legacy
 * encodings. A character the file's encoding cannot hold asks before the whole file is converted
 * to UTF-8. A save through a symlink replaces the target yet keeps its mode and the link. A
 * connection killed during the write leaves the original whole and the text dirty. Each test puts
 * a file, opens it with openLoaded(), edits it with typeAt() and reads the result back with get().
 */
#include "tests/OVEditor/LegacyProse.h"
#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVSFTP/SFTPClient.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>
#include <cstring>

#include <sys/inotify.h>

namespace {

// Hex SHA-256 of the bytes; comparing digests keeps failure output short for slices of several
// megabytes.
QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// CRLF lines of Cyrillic text around the ASCII line "port = 8080" that the tests edit. Encoded
// into windows-1251 and KOI8-R, this text gives two files whose detected encodings must differ.
const QString kRussian = QStringLiteral("# Настройки сервера\r\n"
                                        "# Здесь хранятся параметры подключения к базе данных и журнала.\r\n"
                                        "port = 8080\r\n"
                                        "описание = Это очень простой файл конфигурации для проверки кодировки.\r\n"
                                        "# Не изменяйте эти строки без необходимости, иначе служба не запустится.\r\n");

// Files whose bytes a text editor easily changes, each with one ASCII line edited:
// "port = 8080" becomes "port = 9090".
TEST_F(RemoteEditorTest, EditingOneASCIILineKeepsEveryOtherByte)
{
    // encoding is the name window->encoding() must report after the load.
    struct Case {
        QString name;
        QByteArray bytes;
        QByteArray encoding;
    } cases[] = {
        {QStringLiteral("crlf.conf"), QByteArray("[main]\r\nport = 8080\r\nlone\rcr\r\n"), "UTF-8"},
        {QStringLiteral("bom.txt"),
         QByteArray("\xEF\xBB\xBFname\xC2\xA0=\xC2\xA0value\nport = 8080\n\xE2\x80\xA8sep\xE2\x80\xA9\n"), "UTF-8"},
        {QStringLiteral("cp1251.conf"), QStringEncoder("windows-1251").encode(kRussian), "windows-1251"},
        {QStringLiteral("koi8.conf"), QStringEncoder("KOI8-R").encode(kRussian), "KOI8-R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        put(c.name, c.bytes);
        RemoteEditorWindowController* window = openLoaded(c.name);
        ASSERT_TRUE(window->isLoaded());
        EXPECT_EQ(window->encoding(), c.encoding);
        // find() returns a position in the decoded document, counted in text units. This differs
        // from the byte offset in c.bytes whenever multi-byte characters come before it.
        const int at = int(window->editor()->textView()->document()->find(QStringLiteral("8080")).selectionStart());
        ASSERT_GE(at, 0);
        // Selecting the four digits and typing over them keeps the text length unchanged.
        typeAt(window, at, 4, QStringLiteral("9090"));
        ASSERT_TRUE(saveAndWait(window));

        const QByteArray saved = get(c.name);
        // The byte offset of the edit in the original. "9090" takes the same four bytes, so the
        // saved file must have the same size and match byte for byte before and after them. Any
        // changed line ending or re-encoded character would break that.
        const qsizetype edited = c.bytes.indexOf("8080");
        ASSERT_EQ(saved.size(), c.bytes.size());
        EXPECT_EQ(sha256(saved.first(edited)), sha256(c.bytes.first(edited)));
        EXPECT_EQ(saved.mid(edited, 4), "9090");
        EXPECT_EQ(sha256(saved.sliced(edited + 4)), sha256(c.bytes.sliced(edited + 4)));
        window->close();
    }
}

TEST_F(RemoteEditorTest, ACharacterOutsideTheEncodingAsksBeforeConvertingToUTF8)
{
    const QByteArray original = QStringEncoder("windows-1251").encode(kRussian);
    put(QStringLiteral("cp1251.conf"), original);
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("cp1251.conf"));
    ASSERT_EQ(window->encoding(), "windows-1251");
    // The status bar message ends with the detected encoding's name.
    EXPECT_TRUE(window->editorStatusBar()->message().endsWith(QStringLiteral("windows-1251")));
    // This character has no place in windows-1251, so the next save cannot keep the file's
    // encoding.
    typeAt(window, 0, 0, QStringLiteral("日"));
    const QString title = QStringLiteral("Convert “cp1251.conf” to UTF-8?");

    window->saveDocument();
    // Cancel leaves the server's bytes untouched and reports "Not saved".
    ASSERT_TRUE(answer(window, title, QStringLiteral("Cancel")));
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_EQ(get(QStringLiteral("cp1251.conf")), original);

    // The spy is made before the second save so it catches that save's saveFinished.
    QSignalSpy saved(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    ASSERT_TRUE(answer(window, title, QStringLiteral("Convert to UTF-8")));
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    // After the conversion the whole file, the Cyrillic lines included, is UTF-8. The window
    // switches its encoding so later saves stay UTF-8.
    EXPECT_EQ(get(QStringLiteral("cp1251.conf")), (QStringLiteral("日") + kRussian).toUtf8());
    EXPECT_EQ(window->encoding(), "UTF-8");
}

// A Czech configuration file from an old server, in ISO-8859-2: it shows its own
// letters, a typed "č" is saved in the file's set, and a character the set cannot
// hold asks first, with Cancel (which keeps the file) the answer to Return.
TEST_F(RemoteEditorTest, CentralEuropeanTextShowsItsLettersAndAConversionKeepsThem)
{
    // Finds the Czech sample in the shared prose set; the assertion below stops the test when it
    // is missing.
    const auto czech = std::find_if(legacyProse().begin(), legacyProse().end(),
                                    [](const LegacyProse& p) { return std::strcmp(p.language, "Czech") == 0; });
    ASSERT_NE(czech, legacyProse().end());
    const QByteArray original = QStringEncoder("ISO-8859-2").encode(czech->text);
    put(QStringLiteral("sklad.conf"), original);
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("sklad.conf"));
    ASSERT_TRUE(window->isLoaded());
    EXPECT_EQ(window->encoding(), "ISO-8859-2");
    EXPECT_EQ(window->editor()->string().toStdString(), czech->text.toStdString());

    // The offset is taken in the original text, which the editor shows unchanged, so it is also a
    // valid document position.
    const int at = int(czech->text.indexOf(QStringLiteral("8080")));
    ASSERT_GE(at, 0);
    // This letter exists in ISO-8859-2, so the save must keep the encoding and ask nothing.
    typeAt(window, at, 0, QStringLiteral("č"));
    ASSERT_TRUE(saveAndWait(window));
    QString expected = czech->text;
    expected.insert(at, QStringLiteral("č"));
    EXPECT_EQ(get(QStringLiteral("sklad.conf")), QStringEncoder("ISO-8859-2").encode(expected));

    // Inserted at the same offset, so it lands before the "č" typed earlier.
    typeAt(window, at, 0, QStringLiteral("€"));
    expected.insert(at, QStringLiteral("€"));
    const QString title = QStringLiteral("Convert “sklad.conf” to UTF-8?");
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Cancel"));
    // Return presses the default button, Cancel, so the save ends unsuccessfully.
    QTest::keyClick(window->sheet(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !window->sheet() && !finished.isEmpty(); }));
    // The first argument of the first saveFinished emission is the success flag.
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));

    finished.clear();
    window->saveDocument();
    ASSERT_TRUE(answer(window, title, QStringLiteral("Convert to UTF-8")));
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(QString::fromUtf8(get(QStringLiteral("sklad.conf"))).toStdString(), expected.toStdString());
    EXPECT_EQ(window->encoding(), "UTF-8");
}

TEST_F(RemoteEditorTest, ASaveReplacesTheFileAndKeepsItsPermissionsAndLink)
{
    put(QStringLiteral("private.conf"), "secret = 1\n");
    // The target gets mode 0640, and the editor opens the file through link.conf, a symlink to it.
    ASSERT_TRUE(shell(QStringLiteral("chmod 0640 private.conf && ln -s private.conf link.conf")));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("link.conf"));
    ASSERT_TRUE(window->isLoaded());
    // Offset 9 is the "1" in "secret = 1\n".
    typeAt(window, 9, 1, QStringLiteral("2"));
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_TRUE(window->editorStatusBar()->message().startsWith(QStringLiteral("Saved ")));
    // A message saying "in place" would mean the file was written where it stands; here the target
    // must be replaced.
    EXPECT_FALSE(window->editorStatusBar()->message().contains(QStringLiteral("in place")));
    EXPECT_EQ(get(QStringLiteral("private.conf")), "secret = 2\n");
    EXPECT_EQ(client->attributes(remotePath(QStringLiteral("private.conf")), false).permissions.value_or(0) & 07777,
              0640u);
    // link.conf must still be a symlink, so the save replaced its target and not the link.
    EXPECT_TRUE(client->attributes(remotePath(QStringLiteral("link.conf")), false).isSymlink());
    // No temporary file is left beside it.
    EXPECT_EQ(client->list(root).size(), 2u);
}

TEST_F(RemoteEditorTest, AConnectionLostDuringASaveLeavesTheFileWhole)
{
    // Large enough that the write is still running when the connection goes.
    QByteArray original;
    // Appends lines until the text reaches at least 10 MiB (10 << 20 bytes).
    for (int i = 0; original.size() < (10 << 20); ++i)
        original += "line " + QByteArray::number(i) + " of a long log that is being edited remotely\n";
    put(QStringLiteral("big.log"), original);
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("big.log"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("x"));

    // The server's folder is on this machine. A thread of the test watches it and
    // kills the browser's ssh the moment the temporary file beside the original is
    // first written: the connection drops in the middle of the write. A second
    // connection reads the result.
    const std::shared_ptr<SFTPClient> watcher = SFTPClient::connect(QStringLiteral("/usr/bin/ssh"),
                                                                    master.muxSFTPArguments());
    // Kills the browser's ssh on the first IN_MODIFY of a name whose first 13 characters are
    // ".big.log.orv-". The watcher client was connected over the master beforehand, so it survives
    // the kill.
    ConnectionCutter cutter(
        root, IN_MODIFY, [](const char* name) { return std::strncmp(name, ".big.log.orv-", 13) == 0; },
        browser->client()->connection().processId());
    ASSERT_TRUE(cutter.isWatching());
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    // Both the wait and stop() run before either result is asserted, so the watch thread is
    // stopped even when the wait times out.
    const bool ended = waitUntil([&] { return !finished.isEmpty(); });
    const bool cut = cutter.stop();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(cut) << "the save never wrote a temporary file";
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Save failed"));
    EXPECT_TRUE(window->isDirty());
    // Read through the surviving connection with a 64 MiB limit; the original must be whole.
    EXPECT_EQ(sha256(watcher->readFile(remotePath(QStringLiteral("big.log")), 64 << 20).first), sha256(original));
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “big.log”"), QStringLiteral("OK")));
    // The browser's own client is dead, so the fixture's clean-up uses the watcher instead.
    client = watcher;  // for the clean-up

    // A change on the server found after a failed save may be that save's doing:
    // nobody else is blamed, and the default keeps the text.
    ASSERT_TRUE(shell(QStringLiteral("touch -d 2001-01-01 big.log")));
    // A fresh client lets checkServerCopy reach the server, where the touch has changed the file's
    // modification time.
    browser->adoptClientForTesting(newClient());
    window->checkServerCopy();
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Keep My Version"));
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("The last save of “big.log” failed"), QStringLiteral("Keep My Version"),
                       &informative));
    // The informative text must not blame anyone else for the change.
    EXPECT_FALSE(informative.contains(QStringLiteral("Someone")));
    EXPECT_TRUE(window->isDirty());
}

}  // namespace
