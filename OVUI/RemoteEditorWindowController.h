#pragma once

#include <QList>
#include <QString>

class FileBrowserModel;

// One remote editor window. Every controller registers itself for its lifetime in
// the process-wide list the quit check reads.
//
// Stand-in until the remote editor lands: it edits nothing; only its unsaved flag
// is kept, so the quit check already has its source.
class RemoteEditorWindowController {
public:
    RemoteEditorWindowController();
    ~RemoteEditorWindowController();
    RemoteEditorWindowController(const RemoteEditorWindowController&) = delete;
    RemoteEditorWindowController& operator=(const RemoteEditorWindowController&) = delete;

    bool isDirty() const { return m_dirty; }
    void setDirty(bool dirty) { m_dirty = dirty; }

    // Opens the remote file in an editor window that reads and writes it through
    // the browser's client, or brings its window forward. Does nothing yet.
    static void open(const QString& path, FileBrowserModel* browser);

    // The open editor windows (main thread only).
    static const QList<RemoteEditorWindowController*>& open();
    // True when any open editor window has unsaved edits.
    static bool hasUnsavedChanges();

private:
    bool m_dirty = false;
};
