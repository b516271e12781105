/*
 * Gives the remote editor tests a scratch directory on the harness server. SetUp starts an ssh
 * master, connects an SFTP client through it, creates a directory with a random name under the
 * harness user's home, and gives the browser a client of its own. Helpers then write and read
 * files there through the fixture's client, run shell commands inside it, and open editor windows
 * into a TabEditors registry. They also wait for loads and saves, answer the windows' sheets, and
 * type into the editors. TearDown closes every registry without asking, removes the directory
 * while the client is still open, and then stops the master.
 */
#include "tests/OVUIRemoteEditor/RemoteEditorFixture.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

void RemoteEditorTest::SetUpTestSuite()
{
    // Window frames are remembered in the user defaults: never the real ones.
    static QTemporaryDir defaults;
    qputenv("ORV_DEFAULTS_PATH", defaults.filePath(QStringLiteral("defaults.json")).toLocal8Bit());
}

void RemoteEditorTest::SetUp()
{
    ORV_REQUIRE_HARNESS();
    ASSERT_TRUE(m_keptCopies.isValid());
    SFTPKeptCopies::setFolder(m_keptCopies.filePath(QStringLiteral("kept-copies")));
    QString error;
    ASSERT_TRUE(master.start(&error)) << error.toStdString();
    client = SFTPClient::connect(QStringLiteral("/usr/bin/ssh"), master.muxSFTPArguments());
    // The suffix is a random 64-bit number written in base 36, giving each test a directory of its
    // own.
    root = SFTPClient::join(TestHarness::sshUserHome(),
                            QStringLiteral("orv-editor-")
                                + QString::number(QRandomGenerator::global()->generate64(), 36));
    client->makeDirectory(root, 0755);
    browser = std::make_unique<FileBrowserModel>(nullptr, SSHCommandBuilder{});
    // A browser closes a client it lets go of, so each browser gets one of its own
    // and the fixture's client stays free for reading and writing behind its back.
    browser->adoptClientForTesting(newClient());
}

std::shared_ptr<SFTPClient> RemoteEditorTest::newClient()
{
    return SFTPClient::connect(QStringLiteral("/usr/bin/ssh"), master.muxSFTPArguments());
}

void RemoteEditorTest::TearDown()
{
    for (const std::shared_ptr<TabEditors>& registry : m_otherEditors)
        registry->closeAllWithoutAsking();
    editors->closeAllWithoutAsking();
    // Closing is asynchronous, so this waits up to 5 seconds for every registry to empty; the
    // result is not checked.
    waitUntil(
        [this] {
            return editors->isEmpty()
                   && std::all_of(m_otherEditors.cbegin(), m_otherEditors.cend(),
                                  [](const std::shared_ptr<TabEditors>& registry) { return registry->isEmpty(); });
        },
        5000);
    if (client && !client->isClosed()) {
        // Owner write permission is restored across the whole directory first, so that files or
        // folders a test made read-only can still be removed.
        shell(QStringLiteral("chmod -R u+w ."));
        client->removeRecursively(root);
    }
    // The browser is released first, then the client, and only then the master they connect
    // through.
    browser.reset();
    client.reset();
    master.stop();
    SFTPKeptCopies::setFolder(QString());
}

QString RemoteEditorTest::remotePath(const QString& name) const
{
    return SFTPClient::join(root, name);
}

void RemoteEditorTest::put(const QString& name, const QByteArray& bytes)
{
    client->writeFile(remotePath(name), bytes);
}

QByteArray RemoteEditorTest::get(const QString& name)
{
    // Reads at most 64 << 20 = 67,108,864 bytes (64 MiB) and keeps only the data from the returned
    // pair.
    return client->readFile(remotePath(name), 64 << 20).first;
}

bool RemoteEditorTest::shell(const QString& command)
{
    // A one-off connection through the master's options that will not become a master itself, with
    // no terminal and no prompts. The command runs after a cd into the single-quoted root, and the
    // result is true only for exit status 0.
    return QProcess::execute(QStringLiteral("/usr/bin/ssh"),
                             master.baseOptions()
                                 + QStringList{QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
                                               QStringLiteral("-T"), QStringLiteral("-o"),
                                               QStringLiteral("BatchMode=yes"), master.target(),
                                               QStringLiteral("cd '") + root + QStringLiteral("' && ") + command})
           == 0;
}

std::shared_ptr<TabEditors> RemoteEditorTest::tabEditors()
{
    // Registries are kept in m_otherEditors so that TearDown closes them along with the fixture's
    // own.
    m_otherEditors.push_back(std::make_shared<TabEditors>());
    return m_otherEditors.back();
}

SessionTab RemoteEditorTest::openSessionTab(const TabSessionKey& session,
                                            const std::shared_ptr<TabEditors::OpenTabs>& openTabs)
{
    // Each tab gets a separate browser with its own client, like the fixture's browser in SetUp.
    auto tabBrowser = std::make_shared<FileBrowserModel>(nullptr, SSHCommandBuilder{});
    tabBrowser->adoptClientForTesting(newClient());
    m_otherEditors.push_back(TabEditors::forTab(tabBrowser, session, openTabs));
    return {tabBrowser, m_otherEditors.back()};
}

RemoteEditorWindowController* RemoteEditorTest::openLoaded(const QString& name, FileBrowserModel* from,
                                                           const std::shared_ptr<TabEditors>& into)
{
    RemoteEditorWindowController* window = RemoteEditorWindowController::open(
        remotePath(name), from ? from : browser.get(), into ? into : editors);
    QSignalSpy loaded(window, &RemoteEditorWindowController::loadFinished);
    // A visible sheet means loading has stopped to ask a question, so the wait is skipped. After a
    // 20-second wait the window is returned whether or not loading finished.
    if (!window->isLoaded() && !window->sheet())
        loaded.wait(20000);
    return window;
}

::testing::AssertionResult RemoteEditorTest::answer(RemoteEditorWindowController* window, const QString& title,
                                                    const QString& button, QString* informative)
{
    // The guard makes the wait end cleanly if the window is destroyed meanwhile.
    const QPointer<RemoteEditorWindowController> guard(window);
    if (!waitUntil([&] { return guard && guard->sheet() && guard->sheet()->isVisible(); }, 20000))
        return ::testing::AssertionFailure() << "no sheet appeared for " << title.toStdString();
    QMessageBox* box = window->sheet();
    // Both the sheet's text and its window title must equal the expected title.
    if (box->text() != title)
        return ::testing::AssertionFailure()
               << "sheet " << box->text().toStdString() << ", not " << title.toStdString();
    if (box->windowTitle() != title)
        return ::testing::AssertionFailure() << "sheet titled " << box->windowTitle().toStdString();
    if (informative)
        *informative = box->informativeText();
    // The first button whose text matches is clicked.
    for (QAbstractButton* candidate : box->buttons()) {
        if (candidate->text() == button) {
            candidate->click();
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "no button " << button.toStdString();
}

RemoteEditorTest::LocalStat RemoteEditorTest::localStat(const QString& name) const
{
    struct stat info {};
    // The path is read through the local filesystem; if stat fails, a default LocalStat is
    // returned.
    if (::stat(QFile::encodeName(remotePath(name)).constData(), &info) != 0)
        return {};
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, and drops the file
    // type.
    return {uint64_t(info.st_ino), uint64_t(info.st_nlink), uint32_t(info.st_uid), uint32_t(info.st_mode & 07777)};
}

QString RemoteEditorTest::sheetDefaultButton(RemoteEditorWindowController* window)
{
    const QPointer<RemoteEditorWindowController> guard(window);
    if (!waitUntil([&] { return guard && guard->sheet() && guard->sheet()->isVisible(); }, 20000))
        return {};
    QPushButton* button = window->sheet()->defaultButton();
    // Empty when no sheet appears or the sheet has no default button.
    return button ? button->text() : QString();
}

bool RemoteEditorTest::saveAndWait(RemoteEditorWindowController* window)
{
    QSignalSpy finished(window, &RemoteEditorWindowController::saveFinished);
    window->saveDocument();
    // The signal may already have fired inside saveDocument, so the spy is checked before waiting.
    if (finished.isEmpty() && !finished.wait(20000))
        return false;
    return finished.first().first().toBool();
}

void RemoteEditorTest::typeAt(RemoteEditorWindowController* window, int at, int length, const QString& text)
{
    CodeTextView* view = window->editor()->textView();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(at);
    // Selects from at to at + length, so typed text replaces that range; for example, at 4 with
    // length 3 replaces characters 4 to 6, and length 0 simply inserts.
    cursor.setPosition(at + length, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    // keyClicks knows only ASCII; other characters arrive as a key with text.
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClick(view, ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, view, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}
