/*
 * Builds the shared fixture for browser tests: a temporary HOME, a fresh tab connection and a
 * private remote folder, plus a browser opened over a started master connection. SetUp must run
 * before openBrowser, which uses the connection made here. TearDown destroys the browser first,
 * then waits for background tasks to finish, and restores HOME last.
 */
#include "tests/OVFiles/BrowserFixture.h"

#include "tests/support/TestHarness.h"

#include "OVSSH/ControlMasterManager.h"

#include <QDir>
#include <QFile>

void BrowserTest::SetUp()
{
    ORV_REQUIRE_HARNESS();
    ASSERT_TRUE(m_dir.isValid());
    // Saved so TearDown can restore it; when HOME was unset, the null value leaves the temporary
    // one in place.
    m_previousHome = qgetenv("HOME");
    const QString home = m_dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    // Anything under test that reads HOME now lands inside the temporary directory.
    qputenv("HOME", QFile::encodeName(home));
    connection = std::make_unique<TabConnection>();
    makeRemoteRoot();
}

void BrowserTest::TearDown()
{
    if (m_browser) {
        // Cuts every signal connection of the browser before it is destroyed.
        m_browser->disconnect();
        m_browser.reset();
    }
    // Nothing of a browser may still be running when the process ends.
    EXPECT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    connection.reset();
    removeRemoteRoot();
    if (!m_previousHome.isNull())
        qputenv("HOME", m_previousHome);
}

Session BrowserTest::harnessSession(const QString& name, const QString& key)
{
    // An empty key falls back to the harness's own key.
    Session session = runtime.session(AuthMethod::publicKey(key.isEmpty() ? TestHarness::sshKey() : key));
    session.name = name;
    return session;
}

FileBrowserModel* BrowserTest::openBrowser(const Session& session)
{
    // Reports a failure and returns null without making a browser; callers assert on the pointer.
    if (!runtime.startMaster(session)) {
        ADD_FAILURE() << "the master connection did not start";
        return nullptr;
    }
    connection->setSession(session);
    m_browser = std::make_unique<FileBrowserModel>(connection.get(), runtime.builder());
    FileBrowserModel* browser = m_browser.get();
    // As a tab announces its ssh: being started, then running.
    connection->setState(ConnectionState::connecting());
    connection->setState(ConnectionState::running());
    // ready() has already recorded a failure naming the browser's status.
    if (!ready(*browser))
        return nullptr;
    return browser;
}

void BrowserTest::stopMasters()
{
    ControlMasterManager::closeAll(runtime.path(), std::nullopt, QStringLiteral("/usr/bin/ssh"));
    // The connection ends without an exit code, as a tab's does once its ssh is gone.
    connection->setState(ConnectionState::exited(std::nullopt));
}
