#pragma once

#include "tests/OVFiles/BrowserTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SSHTestSupport.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVSSH/TabConnection.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A file browser over a master connection to the harness's sshd, following a tab
// connection whose state the test sets as a running tab would, and a private folder
// in the test user's remote home.
class BrowserTest : public ::testing::Test, protected BrowserTestSupport {
protected:
    void SetUp() override;
    void TearDown() override;

    // A session that signs in with `key` (default: the harness's key), isolated
    // from the machine's own ssh configuration.
    Session harnessSession(const QString& name, const QString& key = QString());
    // Starts the session's master, makes the browser, lets the connection run and
    // returns the browser once it is ready.
    FileBrowserModel* openBrowser(const Session& session);
    // Asks the master connections to exit; the connection then ends, as its tab's would.
    void stopMasters();

    SSHTestRuntime runtime;
    std::unique_ptr<TabConnection> connection;
    QTemporaryDir local;
    QTemporaryDir m_dir;

private:
    std::unique_ptr<FileBrowserModel> m_browser;
    QByteArray m_previousHome;
};
