// Opening a file on a server that answers the first look at it but never the
// open or the reads: the window shows that it waits, the user can stop it, and
// after the browser's answer time it says the server is not answering and offers
// a new channel, through which the file then opens. A save to a server that never
// answers its writes is shown and stopped the same way.

#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SSHTestSupport.h"

#include "OVEditor/CodeEditor.h"
#include "OVSSH/TabConnection.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"
#include "OVUI/Support/BusySpinner.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The status bar's wait: its spinner and its Cancel button, when shown.
struct Wait {
    BusySpinner* spinner = nullptr;
    QPushButton* cancel = nullptr;
    bool shown() const { return spinner && spinner->isVisible() && cancel && cancel->isVisible(); }
};

Wait waitOf(RemoteEditorWindowController* window)
{
    EditorStatusBar* bar = window->editorStatusBar();
    return {bar->findChild<BusySpinner*>(), bar->findChild<QPushButton*>(QStringLiteral("editor-cancel-wait"))};
}

QString logOf(const QString& path)
{
    QFile log(path);
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// An ssh tab that runs over its own master, with a browser that follows it.
struct RunningTab {
    SSHTestRuntime runtime;
    TabConnection tab;
    std::unique_ptr<FileBrowserModel> browser;

    // False when the browser never became ready.
    bool start()
    {
        const Session session = runtime.session(AuthMethod::publicKey(TestHarness::sshKey()));
        if (!runtime.startMaster(session))
            return false;
        tab.setSession(session);
        browser = std::make_unique<FileBrowserModel>(&tab, runtime.builder());
        tab.setState(ConnectionState::connecting());
        tab.setState(ConnectionState::running());
        return waitUntil([&] { return browser->status() == FileBrowserStatus::ready(); });
    }
    ~RunningTab()
    {
        if (!browser)
            return;
        tab.setState(ConnectionState::exited(std::nullopt));
        browser->disconnect();
    }
};

TEST_F(RemoteEditorTest, ALoadTheServerLeavesUnansweredCanBeStoppedAndOffersReconnect)
{
    const QByteArray text = "the file as the server has it\n";
    put(QStringLiteral("good.txt"), text);
    const LocalStat before = localStat(QStringLiteral("good.txt"));

    // A browser that follows a running tab, so that it can open a new channel.
    RunningTab running;
    ASSERT_TRUE(running.start());
    FileBrowserModel& tabBrowser = *running.browser;
    const std::shared_ptr<TabEditors> tabWindows = tabEditors();
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());

    // The scripted server says the file is a regular one, then leaves the open or
    // the first read without an answer.
    const std::pair<const char*, QString> stalls[] = {{"OPEN", QStringLiteral("open=never")},
                                                      {"READ", QStringLiteral("read=never")}};
    for (const auto& [request, option] : stalls) {
        SCOPED_TRACE(request);
        const QString log = logs.filePath(QString::fromLatin1(request));
        const auto scripted = [&] {
            return SFTPClient::connect(
                QStringLiteral(ORV_SFTP_FAKE_SERVER),
                {QStringLiteral("file"), log, option, QStringLiteral("size=%1").arg(text.size())});
        };
        const auto stalled = [&] { return logOf(log).contains(QString::fromLatin1(request)); };

        // Without a time limit the wait shows, and Cancel ends it: a window that
        // never showed its file closes, and nothing was written.
        tabBrowser.adoptClientForTesting(scripted());
        tabBrowser.setAnswerTimeout(0ms);
        QPointer<RemoteEditorWindowController> window = RemoteEditorWindowController::open(
            remotePath(QStringLiteral("good.txt")), &tabBrowser, tabWindows);
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitUntil(stalled));
        EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Loading…"));
        const Wait waiting = waitOf(window);
        ASSERT_TRUE(waiting.shown()) << "no wait is shown, and no way to stop it";
        EXPECT_EQ(waiting.cancel->text(), QStringLiteral("Cancel"));
        waiting.cancel->click();
        EXPECT_TRUE(waitUntil([&] { return window.isNull(); })) << "the stopped window stays";
        EXPECT_TRUE(tabWindows->isEmpty());
        EXPECT_FALSE(logOf(log).contains(QStringLiteral("WRITE")));
        EXPECT_EQ(tabBrowser.status(), FileBrowserStatus::ready()) << "a stop is no failure of the server";

        // With the browser's limit, the window says the server is not answering,
        // as the browser does, and Reconnect opens the file over a new channel.
        QFile::remove(log);
        tabBrowser.adoptClientForTesting(scripted());
        tabBrowser.setAnswerTimeout(300ms);
        window = RemoteEditorWindowController::open(remotePath(QStringLiteral("good.txt")), &tabBrowser, tabWindows);
        EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Reconnect"));
        // The new channel gets the time a busy machine needs to start it.
        tabBrowser.setAnswerTimeout(FileBrowserModel::defaultAnswerTimeout);
        QString informative;
        ASSERT_TRUE(answer(window, QStringLiteral("Can’t open “good.txt”"), QStringLiteral("Reconnect"), &informative));
        EXPECT_EQ(informative, QStringLiteral("The server is not answering"));
        EXPECT_TRUE(stalled());
        ASSERT_TRUE(waitUntil([&] { return window && window->isLoaded(); })) << "the file never opened";
        EXPECT_EQ(window->editor()->string(), QString::fromUtf8(text));
        EXPECT_FALSE(waitOf(window).cancel->isVisible());
        EXPECT_FALSE(waitOf(window).spinner->isVisible());
        EXPECT_EQ(tabBrowser.status(), FileBrowserStatus::ready());
        window->close();
        ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    }
    EXPECT_EQ(localStat(QStringLiteral("good.txt")).inode, before.inode);
    EXPECT_EQ(get(QStringLiteral("good.txt")), text);
}

TEST_F(RemoteEditorTest, ASaveTheServerLeavesUnansweredCanBeStoppedAndSaysSo)
{
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    const QString log = logs.filePath(QStringLiteral("server.log"));
    // The scripted server serves a text file, and never answers an OPEN for writing.
    FileBrowserModel scriptedBrowser(nullptr, SSHCommandBuilder{});
    scriptedBrowser.adoptClientForTesting(SFTPClient::connect(
        QStringLiteral(ORV_SFTP_FAKE_SERVER), {QStringLiteral("file"), log, QStringLiteral("open-write=never"),
                                               QStringLiteral("size=12"), QStringLiteral("fill=a")}));
    const QPointer<RemoteEditorWindowController> window = RemoteEditorWindowController::open(
        QStringLiteral("/srv/good.txt"), &scriptedBrowser, tabEditors());
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->isLoaded(); }));
    typeAt(window, 0, 0, QStringLiteral("b"));
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    const auto openedForWriting = [&] { return logOf(log).count(QStringLiteral("OPEN ")) >= 2; };

    // Without a limit of the browser's, the save shows its wait, and Cancel stops it
    // at once: the edits stay, and nothing was written.
    scriptedBrowser.setAnswerTimeout(0ms);
    window->saveDocument();
    ASSERT_TRUE(waitUntil(openedForWriting));
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Saving…"));
    const Wait waiting = waitOf(window);
    ASSERT_TRUE(waiting.shown()) << "no wait is shown, and no way to stop it";
    waiting.cancel->click();
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); })) << "the stopped save runs on";
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_FALSE(window->isSaving());
    EXPECT_FALSE(waitOf(window).shown());
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Not saved"));
    EXPECT_TRUE(window->isDirty());
    EXPECT_EQ(window->sheet(), nullptr) << "a stop is no failure to report";

    // With the browser's limit, the save says the server is not answering, as the
    // browser then does.
    finished.clear();
    scriptedBrowser.setAnswerTimeout(300ms);
    window->saveDocument();
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “good.txt”"), QStringLiteral("OK"), &informative));
    EXPECT_EQ(informative, QStringLiteral("The server is not answering"));
    ASSERT_FALSE(finished.isEmpty());
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(window->editorStatusBar()->message(), QStringLiteral("Save failed"));
    EXPECT_FALSE(waitOf(window).shown());
    EXPECT_TRUE(window->isDirty());
    EXPECT_EQ(scriptedBrowser.status().kind, FileBrowserStatus::Kind::notAnswering);
    EXPECT_FALSE(logOf(log).contains(QStringLiteral("WRITE")));
    window->closeWithoutAsking();
    scriptedBrowser.disconnect();
}

TEST_F(RemoteEditorTest, AnUnansweredSaveOffersReconnectAndSavesThroughTheNewChannel)
{
    put(QStringLiteral("good.txt"), "server text\n");
    // A browser that follows a running tab, so that it can open a new channel.
    RunningTab running;
    ASSERT_TRUE(running.start());
    FileBrowserModel& tabBrowser = *running.browser;
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());

    // The scripted server serves the file and never answers an OPEN for writing.
    tabBrowser.adoptClientForTesting(
        SFTPClient::connect(QStringLiteral(ORV_SFTP_FAKE_SERVER),
                            {QStringLiteral("file"), logs.filePath(QStringLiteral("log")),
                             QStringLiteral("open-write=never"), QStringLiteral("size=12"), QStringLiteral("fill=a")}));
    tabBrowser.setAnswerTimeout(300ms);
    QPointer<RemoteEditorWindowController> window = RemoteEditorWindowController::open(
        remotePath(QStringLiteral("good.txt")), &tabBrowser, tabEditors());
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->isLoaded(); }));
    typeAt(window, 0, 12, QStringLiteral("mine"));
    window->saveDocument();
    EXPECT_EQ(sheetDefaultButton(window), QStringLiteral("Reconnect"));
    // The new channel gets the time a busy machine needs to start it.
    tabBrowser.setAnswerTimeout(FileBrowserModel::defaultAnswerTimeout);
    QString informative;
    ASSERT_TRUE(answer(window, QStringLiteral("Couldn’t save “good.txt”"), QStringLiteral("Reconnect"), &informative));
    EXPECT_EQ(informative, QStringLiteral("The server is not answering"));
    // Through the new channel the file is not the one loaded: the save asks first,
    // as its failed attempt might have written it.
    ASSERT_TRUE(answer(window, QStringLiteral("The last save of “good.txt” failed"), QStringLiteral("Overwrite")));
    ASSERT_TRUE(waitUntil([&] { return window && !window->isDirty() && !window->isSaving(); }));
    EXPECT_EQ(get(QStringLiteral("good.txt")), "mine");
    EXPECT_EQ(tabBrowser.status(), FileBrowserStatus::ready());
    window->close();
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
}

}  // namespace
