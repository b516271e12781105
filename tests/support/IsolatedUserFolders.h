#pragma once

#include <QTemporaryDir>

// Points the standard user defaults and the user's data folder (XDG_DATA_HOME:
// records of what a save leaves on a server, unsaved editor text) at a folder of
// this test process that goes away with it: shown texts come out in English
// whatever the developer's own settings say, no test reads or writes those
// settings or that data, and what one test process leaves there (one killed at
// its time limit in the middle of an upload) never reaches another. Both test
// mains hold one for the whole run; a test that needs defaults or records of its
// own passes its own file or folder.
class IsolatedUserFolders {
public:
    IsolatedUserFolders();
    IsolatedUserFolders(const IsolatedUserFolders&) = delete;
    IsolatedUserFolders& operator=(const IsolatedUserFolders&) = delete;

private:
    QTemporaryDir m_dir;
};
