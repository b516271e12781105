#pragma once

#include "tests/OVUI/AppModelFixture.h"

#include "OVUI/Files/FileBrowserModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A root model with one ssh tab to the harness's sshd, its file browser, and a
// private folder in the test user's remote home (on this machine, so tests can
// arrange and inspect it directly).
class BrowserTest : public AppModelTest {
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

    // Paths below the private remote folder; what is made there belongs to the
    // remote user unless `asRoot`.
    QString remote(const QString& relative = QString()) const;
    void makeRemoteFolder(const QString& relative, bool asRoot = false);
    void makeRemoteFile(const QString& relative, const QByteArray& content = "x", bool asRoot = false);
    bool remoteExists(const QString& relative) const;

    // The names of the rows shown (".." included).
    static QStringList names(const std::vector<FileNode::Ptr>& nodes);
    static const FileNode::Ptr& row(const FileBrowserModel& browser, const QString& name);
    // Opens a folder and waits until it is shown.
    static bool show(FileBrowserModel& browser, const QString& path);
    // Waits until the loads asked for so far are done.
    static bool settled(FileBrowserModel& browser);

    AppModel* model = nullptr;
    std::shared_ptr<TerminalTab> tab;
    std::shared_ptr<TabEditors> editors;
    QString remoteRoot;
    QTemporaryDir local;

private:
    void chownToRemoteUser(const QString& path) const;
    QByteArray m_previousHome;
};
