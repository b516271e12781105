#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"
#include "tests/support/EventLoopWait.h"

#include "OVEditor/CodeEditor.h"
#include "OVUI/RemoteEditor/EditorStatusBar.h"

#include <QSignalSpy>

namespace {

const QString kNotConnected = QStringLiteral("Not connected. Reconnect the session and save again.");
const QString kCouldNotSave = QStringLiteral("Couldn’t save “notes.txt”");

Session librarySession(const QString& host)
{
    Session session;
    session.id = QUuid::createUuid();
    session.host = host;
    session.user = QStringLiteral("me");
    return session;
}

// The tab closes: it leaves the open tabs, its browser disconnects and goes.
void closeTab(SessionTab& tab)
{
    tab.editors->tabClosed();
    tab.browser->disconnect();
    tab.browser.reset();
}

TEST_F(RemoteEditorTest, AWindowWhoseTabClosedSavesThroughTheReconnectedTabOfItsSession)
{
    put(QStringLiteral("notes.txt"), "text\n");
    const auto openTabs = std::make_shared<TabEditors::OpenTabs>();
    const Session session = librarySession(QStringLiteral("server"));
    SessionTab first = openSessionTab(TabSessionKey::of(session, true), openTabs);
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"), first.browser.get(), first.editors);
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("a"));

    // Open and connected, but neither of the session: another library session to
    // the same host, and a typed-in connection to the same user, host and port.
    Session sameHost = librarySession(QStringLiteral("server"));
    SessionTab other = openSessionTab(TabSessionKey::of(sameHost, true), openTabs);
    sameHost.id = session.id;
    SessionTab typedIn = openSessionTab(TabSessionKey::of(sameHost, false), openTabs);

    closeTab(first);
    window->saveDocument();
    QString informative;
    ASSERT_TRUE(answer(window, kCouldNotSave, QStringLiteral("OK"), &informative));
    EXPECT_EQ(informative, kNotConnected);
    EXPECT_TRUE(window->isDirty());
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "text\n");

    // Reconnecting opens a new tab of the session: saving now goes through it, and
    // the window belongs to that tab.
    SessionTab reconnected = openSessionTab(TabSessionKey::of(session, true), openTabs);
    typeAt(window, 0, 0, QStringLiteral("b"));
    ASSERT_TRUE(saveAndWait(window));
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "batext\n");
    EXPECT_FALSE(window->isDirty());
    EXPECT_TRUE(first.editors->isEmpty());
    EXPECT_EQ(reconnected.editors->find(remotePath(QStringLiteral("notes.txt"))), window);
    EXPECT_TRUE(other.editors->isEmpty());
    EXPECT_TRUE(typedIn.editors->isEmpty());

    // That tab closes too while the window is edited: the edits stay, counted.
    typeAt(window, 0, 0, QStringLiteral("c"));
    closeTab(reconnected);
    window->saveDocument();
    ASSERT_TRUE(answer(window, kCouldNotSave, QStringLiteral("OK"), &informative));
    EXPECT_EQ(informative, kNotConnected);
    EXPECT_TRUE(reconnected.editors->hasUnsavedEdits());
    EXPECT_EQ(window->editor()->string(), QStringLiteral("cbatext\n"));
}

TEST_F(RemoteEditorTest, ATypedInConnectionGoesOnThroughAnotherTabToTheSameAddress)
{
    put(QStringLiteral("notes.txt"), "text\n");
    const auto openTabs = std::make_shared<TabEditors::OpenTabs>();
    Session typed = librarySession(QStringLiteral("server"));
    typed.port = 2222;
    SessionTab first = openSessionTab(TabSessionKey::of(typed, false), openTabs);
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"), first.browser.get(), first.editors);
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("a"));

    // Two candidates, both typed in again (each with an id of its own), and one on
    // another port. The other tab being open but disconnected is passed over too.
    Session otherPort = typed;
    otherPort.id = QUuid::createUuid();
    otherPort.port = 22;
    SessionTab wrongPort = openSessionTab(TabSessionKey::of(otherPort, false), openTabs);
    closeTab(first);
    Session again = typed;
    again.id = QUuid::createUuid();
    SessionTab idle = openSessionTab(TabSessionKey::of(again, false), openTabs);
    idle.browser->disconnect();
    SessionTab second = openSessionTab(TabSessionKey::of(again, false), openTabs);
    SessionTab third = openSessionTab(TabSessionKey::of(again, false), openTabs);

    ASSERT_TRUE(saveAndWait(window));
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "atext\n");
    EXPECT_EQ(second.editors->find(remotePath(QStringLiteral("notes.txt"))), window);
    EXPECT_TRUE(third.editors->isEmpty());
    EXPECT_TRUE(idle.editors->isEmpty());
    EXPECT_TRUE(wrongPort.editors->isEmpty());
}

TEST_F(RemoteEditorTest, AWindowOpenInTheNewTabTooKeepsItsPlace)
{
    put(QStringLiteral("notes.txt"), "text\n");
    const auto openTabs = std::make_shared<TabEditors::OpenTabs>();
    const Session session = librarySession(QStringLiteral("server"));
    SessionTab first = openSessionTab(TabSessionKey::of(session, true), openTabs);
    RemoteEditorWindowController* old = openLoaded(QStringLiteral("notes.txt"), first.browser.get(), first.editors);
    ASSERT_TRUE(old->isLoaded());
    typeAt(old, 0, 0, QStringLiteral("a"));
    closeTab(first);

    // The new tab opened the file in a window of its own before the old one saved:
    // both stay registered, each where the quit question finds it.
    SessionTab reconnected = openSessionTab(TabSessionKey::of(session, true), openTabs);
    RemoteEditorWindowController* fresh = openLoaded(QStringLiteral("notes.txt"), reconnected.browser.get(),
                                                     reconnected.editors);
    ASSERT_NE(fresh, old);
    ASSERT_TRUE(saveAndWait(old));
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "atext\n");
    EXPECT_EQ(first.editors->find(remotePath(QStringLiteral("notes.txt"))), old);
    EXPECT_EQ(reconnected.editors->find(remotePath(QStringLiteral("notes.txt"))), fresh);
}

TEST_F(RemoteEditorTest, ATabThatClosesDuringASaveLosesNoEdits)
{
    put(QStringLiteral("notes.txt"), "text\n");
    const auto openTabs = std::make_shared<TabEditors::OpenTabs>();
    const Session session = librarySession(QStringLiteral("server"));
    SessionTab first = openSessionTab(TabSessionKey::of(session, true), openTabs);
    RemoteEditorWindowController* window = openLoaded(QStringLiteral("notes.txt"), first.browser.get(), first.editors);
    ASSERT_TRUE(window->isLoaded());
    typeAt(window, 0, 0, QStringLiteral("a"));

    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    ASSERT_TRUE(window->isSaving());
    closeTab(first);
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
    if (finished.first().first().toBool()) {
        EXPECT_FALSE(window->isDirty());  // the write was through before the client closed
    } else {
        ASSERT_TRUE(answer(window, kCouldNotSave, QStringLiteral("OK")));
        EXPECT_TRUE(window->isDirty());
        EXPECT_EQ(window->editor()->string(), QStringLiteral("atext\n"));
        // Through the reconnected tab; a server copy the cut save may have changed
        // is asked about first.
        SessionTab reconnected = openSessionTab(TabSessionKey::of(session, true), openTabs);
        QSignalSpy again(window, &RemoteEditorWindowController::saveFinished);
        window->saveDocument();
        ASSERT_TRUE(waitUntil([&] { return !again.isEmpty() || window->sheet(); }));
        if (again.isEmpty()) {
            ASSERT_TRUE(answer(window, window->sheet()->text(), QStringLiteral("Overwrite")));
        }
        ASSERT_TRUE(waitUntil([&] { return !again.isEmpty(); }));
        EXPECT_TRUE(again.last().first().toBool());
        EXPECT_FALSE(window->isDirty());
    }
    EXPECT_EQ(get(QStringLiteral("notes.txt")), "atext\n");
}

}  // namespace
