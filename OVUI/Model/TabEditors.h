#pragma once

#include <QList>
#include <QString>

#include <map>

// One open editor window as the tab that opened it sees it. The window implements
// it; the tab's side never needs the window's class.
class OpenEditor {
public:
    // The window holds edits the server does not have.
    virtual bool hasUnsavedEdits() const = 0;
    // Shows the window and puts it in front.
    virtual void bringForward() = 0;
    // Closes without asking: the quit question already covered the edits.
    virtual void closeWithoutAsking() = 0;

protected:
    ~OpenEditor() = default;
};

// The editor windows one tab's file browser opened, one per remote path. A window
// adds itself when it opens and removes itself when it closes or goes away, so
// the registry never holds a window that is gone. Main thread only.
class TabEditors {
public:
    TabEditors() = default;
    TabEditors(const TabEditors&) = delete;
    TabEditors& operator=(const TabEditors&) = delete;

    // The window open for this path, if any.
    OpenEditor* find(const QString& path) const;
    void add(const QString& path, OpenEditor& editor);
    // Only when the path still names this window.
    void remove(const QString& path, const OpenEditor& editor);

    bool isEmpty() const { return m_windows.empty(); }
    qsizetype size() const { return qsizetype(m_windows.size()); }
    bool hasUnsavedEdits() const;
    // Every window closes without asking; their edits are dropped.
    void closeAllWithoutAsking();

private:
    std::map<QString, OpenEditor*> m_windows;
};
