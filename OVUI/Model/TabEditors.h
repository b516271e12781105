#pragma once

#include "OVModels/Session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class FileBrowserModel;

// The text of an edited window as a save would write it, kept on this machine when
// the application must end without asking (SIGTERM at a logout).
struct UnsavedText {
    QString serverName;  // the session as the user knows it; empty when unknown
    QString path;        // the remote file, as the server names it
    QByteArray bytes;
};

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
    // The bytes a save would send now; nothing without unsaved edits.
    virtual std::optional<UnsavedText> unsavedText() const = 0;

protected:
    ~OpenEditor() = default;
};

// Which session a tab is of, as far as its editor windows care: a window whose tab
// closed may go on through another open tab of the same session. A session from
// the library is known by its id; a typed-in connection, whose id lives only as
// long as its tab, by its user, host and port. A library session and a typed-in
// connection are never the same, even to the same host.
struct TabSessionKey {
    std::optional<QUuid> sessionID;  // a session from the library
    QString host;                    // the rest: a typed-in connection
    std::optional<QString> user;
    std::optional<qint64> port;

    static TabSessionKey of(const Session& session, bool isSaved);
    bool operator==(const TabSessionKey&) const = default;
};

// The editor windows one tab's file browser opened, one per remote path. A window
// adds itself when it opens and removes itself when it closes or goes away, so
// the registry never holds a window that is gone. The registry of an ssh tab also
// knows the tab's browser and session, and the registries of the other tabs open
// now, so a window whose own tab closed or lost its connection finds another tab
// of its session to go on through. Main thread only.
class TabEditors {
public:
    // The registries of the tabs of one workspace that are open now, in the order
    // they opened; shared by them.
    using OpenTabs = std::vector<std::weak_ptr<TabEditors>>;

    // A registry without a browser or a session (a local tab, or a test's).
    TabEditors() = default;
    TabEditors(const TabEditors&) = delete;
    TabEditors& operator=(const TabEditors&) = delete;

    // The registry of an ssh tab, listed among `openTabs` until tabClosed().
    static std::shared_ptr<TabEditors> forTab(const std::shared_ptr<FileBrowserModel>& browser, TabSessionKey session,
                                              std::shared_ptr<OpenTabs> openTabs);

    // The window open for this path, if any.
    OpenEditor* find(const QString& path) const;
    void add(const QString& path, OpenEditor& editor);
    // Only when the path still names this window.
    void remove(const QString& path, const OpenEditor& editor);

    bool isEmpty() const { return m_windows.empty(); }
    qsizetype size() const { return qsizetype(m_windows.size()); }
    bool hasUnsavedEdits() const;
    // What each edited window would save, in the order of their paths.
    std::vector<UnsavedText> unsavedTexts() const;
    // Every window closes without asking; their edits are dropped.
    void closeAllWithoutAsking();

    // The tab's browser; null without one, and once it has gone.
    std::shared_ptr<FileBrowserModel> browser() const { return m_browser.lock(); }
    const std::optional<TabSessionKey>& session() const { return m_session; }
    // The tab closed: no window finds it any more. Its windows stay registered.
    void tabClosed();
    // The first other open tab of the same session whose browser holds an open
    // client; null when there is none (or this registry has no session).
    std::shared_ptr<TabEditors> connectedTabOfSameSession() const;
    // Moves the window registered here under `path` to `other`, unless `other`
    // already has a window for that path (which it keeps). True when moved.
    bool handOver(const QString& path, OpenEditor& editor, TabEditors& other);

private:
    std::map<QString, OpenEditor*> m_windows;
    std::weak_ptr<FileBrowserModel> m_browser;
    std::optional<TabSessionKey> m_session;
    std::shared_ptr<OpenTabs> m_openTabs;
};
