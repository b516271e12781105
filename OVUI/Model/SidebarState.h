#pragma once

#include "OVUI/Model/UIRequests.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// What the sidebar shows of the library: the search text, the page (sessions or
// files), the selected row and the open folders. It belongs to the window whose
// sidebar it describes and is not kept between runs. Main thread only.
//
// Observation: each field has a getter, a setter and a change signal emitted
// only when the value changes.
class SidebarState : public QObject {
    Q_OBJECT
public:
    explicit SidebarState(QObject* parent = nullptr);

    const QString& searchText() const { return m_searchText; }
    // Typing a search shows the session list; clearing it does not switch back.
    void setSearchText(const QString& text);

    SidebarMode mode() const { return m_mode; }
    void setMode(SidebarMode mode);

    const std::optional<SidebarItem>& selection() const { return m_selection; }
    void setSelection(const std::optional<SidebarItem>& item);

    const QSet<QUuid>& expandedFolders() const { return m_expandedFolders; }
    void setExpandedFolders(const QSet<QUuid>& folders);

    // The sidebar is done with the keyboard (a click on its empty area): the window
    // hands it back to its terminal.
    void requestTerminalFocus() { emit terminalFocusRequested(); }
    // The settings button at the foot of the sidebar: the window opens its settings.
    void requestSettings() { emit settingsRequested(); }

signals:
    void searchTextChanged();
    void modeChanged();
    void selectionChanged();
    void expandedFoldersChanged();
    void terminalFocusRequested();
    void settingsRequested();

private:
    QString m_searchText;
    SidebarMode m_mode = SidebarMode::sessions;
    std::optional<SidebarItem> m_selection;
    QSet<QUuid> m_expandedFolders;
};
