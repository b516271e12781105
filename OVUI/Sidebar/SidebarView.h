#pragma once

#include "OVUI/Files/FileBrowserPanel.h"
#include "OVUI/Model/SidebarState.h"

#include <QPointer>
#include <QWidget>

class AppModel;
class QLabel;
class QLayout;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class SessionListView;
class SidebarModeButton;

// The sidebar column: the Sessions/SFTP switch, the search field, then either
// the session list with its empty state and bottom bar, or the selected tab's
// file browser panel (a place-holder without an ssh tab). The page follows the
// selected tab: selecting an ssh tab shows its files, selecting a local tab (or
// none) the sessions; the switch and its shortcut change it by hand in between.
// The search field belongs to the session list and is not shown over the files.
// Each tab gets a panel of its own: switching tabs makes a fresh one. What it
// shows of the library (search, page, selection, open folders) is the state it is
// given, which the window keeps.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(AppModel& model, SidebarState& sidebar, QWidget* parent = nullptr);

    SidebarState& state() const { return *m_sidebar; }
    SessionListView* list() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    SidebarModeButton* sessionsModeButton() const { return m_sessionsMode; }
    SidebarModeButton* filesModeButton() const { return m_filesMode; }
    QToolButton* newSessionButton() const { return m_newSession; }
    QToolButton* newFolderButton() const { return m_newFolder; }
    // At the end of the bottom bar; the window opens its settings on a click.
    QToolButton* settingsButton() const { return m_settings; }
    QLabel* countLabel() const { return m_count; }
    QWidget* emptyState() const { return m_emptyState; }
    QWidget* filesPlaceholder() const { return m_filesPlaceholder; }
    // The selected ssh tab's file browser panel while the files page shows one.
    FileBrowserPanel* filesPanel() const { return m_filesPanel; }
    QSize sizeHint() const override { return {280, 600}; }
    QSize minimumSizeHint() const override;

    // The column's least width at an ordinary font.
    static constexpr int leastWidth = 220;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void refreshMode();
    void followSelectedTab();
    void refreshFilesPage();
    void dropFilesPanel();
    void refreshLibrary();
    void placeEmptyState();

    QPointer<AppModel> m_model;
    QPointer<SidebarState> m_sidebar;
    QLayout* m_modes = nullptr;
    SidebarModeButton* m_sessionsMode = nullptr;
    SidebarModeButton* m_filesMode = nullptr;
    QWidget* m_searchRow = nullptr;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_listPage = nullptr;
    SessionListView* m_list = nullptr;
    QWidget* m_emptyState = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyText = nullptr;
    QToolButton* m_emptyButton = nullptr;
    QToolButton* m_newSession = nullptr;
    QToolButton* m_newFolder = nullptr;
    QToolButton* m_settings = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_filesPlaceholder = nullptr;
    QLabel* m_filesTitle = nullptr;
    QLabel* m_filesText = nullptr;
    QPointer<FileBrowserPanel> m_filesPanel;
};
