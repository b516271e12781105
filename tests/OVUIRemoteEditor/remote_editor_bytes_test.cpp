#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVSFTP/SFTPClient.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

const QString kRussian = QStringLiteral("# Настройки сервера\r\n"
                                        "# Здесь хранятся параметры подключения к базе данных и журнала.\r\n"
                                        "port = 8080\r\n"
                                        "описание = Это очень простой файл конфигурации для проверки кодировки.\r\n"
                                        "# Не изменяйте эти строки без необходимости, иначе служба не запустится.\r\n");

// Files whose bytes a text editor easily changes, each with one ASCII line edited:
// "port = 8080" becomes "port = 9090".
TEST_F(RemoteEditorTest, EditingOneASCIILineKeepsEveryOtherByte)
{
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
        const int at = int(window->editor()->textView()->document()->find(QStringLiteral("8080")).selectionStart());
        ASSERT_GE(at, 0);
        typeAt(window, at, 4, QStringLiteral("9090"));
        ASSERT_TRUE(saveAndWait(window));

        const QByteArray saved = get(c.name);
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
    EXPECT_TRUE(window->editorStatusBar()->message().endsWith(QStringLiteral("windows-1251")));
    typeAt(window, 0, 0, QStringLiteral("日"));
    const QString title = QStringLiteral("Convert “cp1251.conf” to UTF-8?");

    window->saveDocument();
    ASSERT_TRUE(answer(window, title, QStringLiteral("Cancel")));
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_EQ(get(QStringLiteral("cp1251.conf")), original);

    QSignalSpy saved(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    ASSERT_TRUE(answer(window, title, QStringLiteral("Convert to UTF-8")));
    ASSERT_TRUE(waitUntil([&] { return !saved.isEmpty(); }));
    EXPECT_EQ(get(QStringLiteral("cp1251.conf")), (QStringLiteral("日") + kRussian).toUtf8());
    EXPECT_EQ(window->encoding(), "UTF-8");
}

TEST_F(RemoteEditorTest, ASaveReplacesTheFileAndKeepsItsPermissionsAndLink)
{
    put(QStringLiteral("private.conf"), "secret = 1\n");
    ASSERT_TRUE(shell(QStringLiteral("chmod 0640 private.conf && ln -s private.conf link.conf")));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("link.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 9, 1, QStringLiteral("2"));
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_TRUE(window->editorStatusBar()->message().startsWith(QStringLiteral("Saved ")));
    EXPECT_FALSE(window->editorStatusBar()->message().contains(QStringLiteral("in place")));
    EXPECT_EQ(get(QStringLiteral("private.conf")), "secret = 2\n");
    EXPECT_EQ(client->attributes(remotePath(QStringLiteral("private.conf")), false).permissions.value_or(0) & 07777,
              0640u);
    EXPECT_TRUE(client->attributes(remotePath(QStringLiteral("link.conf")), false).isSymlink());
    // No temporary file is left beside it.
    EXPECT_EQ(client->list(root).size(), 2u);
}

TEST_F(RemoteEditorTest, AFolderThatRefusesNewFilesIsWrittenInPlaceAndSaysSo)
{
    ASSERT_TRUE(shell(QStringLiteral("mkdir locked && printf 'v = 1\\n' > locked/app.conf && chmod 0555 locked")));
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("locked/app.conf"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 4, 1, QStringLiteral("2"));
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_TRUE(window->editorStatusBar()->message().endsWith(QStringLiteral("(written in place)")));
    EXPECT_EQ(get(QStringLiteral("locked/app.conf")), "v = 2\n");
}

TEST_F(RemoteEditorTest, AConnectionLostDuringASaveLeavesTheFileWhole)
{
    // Large enough that the write is still running when the connection goes.
    QByteArray original;
    for (int i = 0; original.size() < (10 << 20); ++i)
        original += "line " + QByteArray::number(i) + " of a long log that is being edited remotely\n";
    put(QStringLiteral("big.log"), original);
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("big.log"));
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("x"));

    // The server's folder is on this machine. A thread of the test watches it and
    // kills the browser's ssh the moment the temporary file appears beside the
    // original: the connection drops in the middle of the write, whatever the load
    // on the machine does to this thread's event loop. A second connection reads
    // the result.
    const std::shared_ptr<SFTPClient> watcher = SFTPClient::connect(QStringLiteral("/usr/bin/ssh"),
                                                                    master.muxSFTPArguments());
    const pid_t browserSsh = browser->client()->connection().processId();
    const int notify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    ASSERT_GE(inotify_add_watch(notify, QFile::encodeName(root).constData(), IN_CREATE), 0);
    std::atomic<bool> cut = false;
    std::atomic<bool> stopWatching = false;
    std::thread cutter([&] {
        alignas(inotify_event) char buffer[4096];
        while (!stopWatching) {
            pollfd pfd{notify, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const ssize_t length = ::read(notify, buffer, sizeof buffer);
            for (ssize_t at = 0; at > -1 && at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && std::strncmp(event->name, ".big.log.orv-", 13) == 0) {
                    ::kill(browserSsh, SIGKILL);
                    cut = true;
                    return;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    });
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    const bool ended = waitUntil([&] { return !finished.isEmpty(); });
    stopWatching = true;
    cutter.join();
    ::close(notify);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(cut) << "the save never wrote a temporary file";
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Save failed"));
    EXPECT_TRUE(window->isDirty());
    EXPECT_EQ(sha256(watcher->readFile(remotePath(QStringLiteral("big.log")), 64 << 20).first), sha256(original));
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “big.log”"), QStringLiteral("OK")));
    client = watcher;  // for the clean-up
}

}  // namespace
