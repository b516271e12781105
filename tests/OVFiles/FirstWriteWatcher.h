#pragma once

#include "tests/support/FolderWatch.h"

#include <QByteArray>

#include <sys/inotify.h>

// Runs an action once, the moment any file in a folder (or the one named) is first
// written to.
class FirstWriteWatcher : public FolderWatch {
public:
    FirstWriteWatcher(const QString& folder, std::function<void()> action, QByteArray name = {})
        : FolderWatch(
            folder, IN_MODIFY, [name](const char* written) { return name.isEmpty() || name == written; },
            std::move(action))
    {
    }
};
