#pragma once

#include <QTemporaryDir>

// Points the standard user defaults at a file of this test process, in a folder
// that goes away with it: shown texts come out in English whatever the
// developer's own settings say, and no test reads or writes those settings. Both
// test mains hold one for the whole run; a test that needs defaults of its own
// passes its own file to UserDefaults.
class IsolatedUserDefaults {
public:
    IsolatedUserDefaults();
    IsolatedUserDefaults(const IsolatedUserDefaults&) = delete;
    IsolatedUserDefaults& operator=(const IsolatedUserDefaults&) = delete;

private:
    QTemporaryDir m_dir;
};
