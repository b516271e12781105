#pragma once

#include "tests/OVFiles/BrowserTestSupport.h"
#include "tests/OVUI/AppModelFixture.h"

#include "OVFiles/FileBrowserModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A root model with one ssh tab to the harness's sshd, its file browser, and a
// private folder in the test user's remote home.
class BrowserTest : public AppModelTest, protected BrowserTestSupport {
protected:
    void SetUp() override;
    void TearDown() override;

    // A saved session that signs in with `key` (default: the harness's key),
    // isolated from the machine's own ssh configuration.
    Session harnessSession(const QString& name, const QString& key = QString());
    // Opens a tab for the session and returns its browser once it is ready; the
    // tab's editor windows register in `editors`.
    FileBrowserModel* openBrowser(const Session& session);
    // Asks the tab's master connection to exit; the tab then ends.
    void stopMasters();

    AppModel* model = nullptr;
    std::shared_ptr<TerminalTab> tab;
    std::shared_ptr<TabEditors> editors;
    QTemporaryDir local;

private:
    QByteArray m_previousHome;
};
