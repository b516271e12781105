/*
 * Gives each browser test a private HOME inside the test's temporary folder, a fresh model and a
 * remote root folder. openBrowser connects a saved session, takes the selected tab's browser and
 * editors, and returns the browser only once it is ready. TearDown shuts the model down and waits
 * until no browser task runs before restoring HOME.
 */
#include "tests/OVUIFiles/BrowserFixture.h"

#include "tests/support/TestHarness.h"

#include "OVSSH/ControlMasterManager.h"
#include "OVTerminal/TerminalTab.h"

#include <QDir>
#include <QFile>

void BrowserTest::SetUp()
{
    AppModelTest::SetUp();
    ORV_REQUIRE_HARNESS();
    // Saved before the model exists so TearDown can put it back.
    m_previousHome = qgetenv("HOME");
    const QString home = m_dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    model = &makeModel();
    makeRemoteRoot();
}

void BrowserTest::TearDown()
{
    if (model) {
        model->shutdown();
        // Nothing of a browser may still be running when the process ends.
        EXPECT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    }
    tab = nullptr;
    removeRemoteRoot();
    AppModelTest::TearDown();
    // When HOME was unset, it stays at the temporary home.
    if (!m_previousHome.isNull())
        qputenv("HOME", m_previousHome);
}

Session BrowserTest::harnessSession(const QString& name, const QString& key)
{
    return saveHarnessSession(*model, name, key);
}

FileBrowserModel* BrowserTest::openBrowser(const Session& session)
{
    model->connectSession(session.id);
    tab = model->workspace().selectedTab();
    // connectSession may leave no tab selected; the caller then gets null.
    if (!tab)
        return nullptr;
    const TabRecord* record = model->workspace().record(tab->id());
    FileBrowserModel* browser = record->browser.get();
    editors = record->editors;
    if (!ready(*browser))
        return nullptr;
    return browser;
}

void BrowserTest::stopMasters()
{
    ControlMasterManager::closeAll(runtimeDirectory(), std::nullopt, QStringLiteral("/usr/bin/ssh"));
}
