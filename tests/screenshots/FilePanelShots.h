#pragma once

#include <QImage>
#include <QString>

#include <functional>

class AppModel;

// Where the file panel pictures go: `save` writes one picture under a name,
// `fail` reports one that could not be taken.
struct ShotSink {
    std::function<void(const QString& name, const QImage& image)> save;
    std::function<void(const QString& why)> fail;
};

class FileBrowserModel;

// Gives `browser` a client of a local SFTP server and shows `folder` in it; false
// (and a failure told to `sink`) when either cannot be done.
bool listLocalFolder(FileBrowserModel& browser, const QString& folder, const ShotSink& sink);

// The file browser panel after its connection was lost, over a local SFTP server
// whose client is closed under it; light and dark, English and Russian. `scratch`
// is a folder of the caller's to list.
void shootLostConnectionPanels(AppModel& model, const QString& scratch, const ShotSink& sink);

// The file browser panel of a real ssh tab to the test harness's sshd: while its
// SFTP client is being started over the tab's master, and with the search bar
// showing results; light and dark, English and Russian. Without the harness
// (ORV_TEST_HARNESS unset) it says so on standard error and takes none.
void shootPanelsOverSSH(AppModel& model, const ShotSink& sink);
