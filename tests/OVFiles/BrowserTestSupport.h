#pragma once

#include "OVFiles/FileBrowserModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// What the browser fixtures share: a private folder in the test user's remote home
// (on this machine, so tests can arrange and inspect it directly) and waits on a
// browser's folder loads.
class BrowserTestSupport {
protected:
    // Makes the private remote folder, owned by the remote user; removes it again.
    void makeRemoteRoot();
    void removeRemoteRoot();

    // Paths below the private remote folder; what is made there belongs to the
    // remote user unless `asRoot`.
    QString remote(const QString& relative = QString()) const;
    void makeRemoteFolder(const QString& relative, bool asRoot = false);
    void makeRemoteFile(const QString& relative, const QByteArray& content = "x", bool asRoot = false);
    bool remoteExists(const QString& relative) const;

    // The names of the rows shown (".." included).
    static QStringList names(const FileNode::List& nodes);
    static const FileNode::Ptr& row(const FileBrowserModel& browser, const QString& name);
    // Opens a folder and waits until it is shown.
    static bool show(FileBrowserModel& browser, const QString& path);
    // Waits until the loads asked for so far are done.
    static bool settled(FileBrowserModel& browser);
    // Waits until a new browser is connected and shows its first folder; a failure
    // names the browser's status.
    static bool ready(FileBrowserModel& browser);

    QString remoteRoot;

private:
    void chownToRemoteUser(const QString& path) const;
};
