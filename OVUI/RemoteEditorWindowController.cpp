/*
 * Keeps a process-wide list of the live editor controllers. Each constructor adds itself and each
 * destructor removes it, so the list and the unsaved-changes check only see controllers that still
 * exist.
 */
#include "OVUI/RemoteEditorWindowController.h"

namespace {

QList<RemoteEditorWindowController*>& registry()
{
    // A function-local static is built on first use, so a controller can register from any
    // constructor.
    static QList<RemoteEditorWindowController*> windows;
    return windows;
}

}  // namespace

RemoteEditorWindowController::RemoteEditorWindowController()
{
    registry().append(this);
}

RemoteEditorWindowController::~RemoteEditorWindowController()
{
    registry().removeAll(this);
}

void RemoteEditorWindowController::open(const QString& path, FileBrowserModel* browser)
{
    Q_UNUSED(path);
    Q_UNUSED(browser);
}

const QList<RemoteEditorWindowController*>& RemoteEditorWindowController::open()
{
    return registry();
}

bool RemoteEditorWindowController::hasUnsavedChanges()
{
    for (const RemoteEditorWindowController* window : registry()) {
        if (window->isDirty())
            return true;
    }
    return false;
}
