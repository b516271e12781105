#pragma once

#include "OVUI/Model/UIRequests.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <array>
#include <cstddef>
#include <optional>

class AppModel;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class SidebarState;

// The application's menu items. Every item calls one operation of the root model
// or its tab workspace (Close Tab goes through the main window, which knows the
// active window; settings and quit are asked of the application); titles follow
// the interface language, and titles and enabled states follow the model's state
// and the window's sidebar (its selection and page).
class MenuCommands : public QObject {
    Q_OBJECT
public:
    enum class Command {
        // File
        newSession,
        newFolder,
        newLocalTerminal,
        save,
        closeTab,
        settings,
        quit,
        // Session
        connect,
        editSession,
        toggleFavorite,
        reconnect,
        duplicateTab,
        showNextTab,
        showPreviousTab,
        showTab1,
        showTab2,
        showTab3,
        showTab4,
        showTab5,
        showTab6,
        showTab7,
        showTab8,
        showLastTab,
        // View
        toggleSidebar,
        toggleSidebarMode,
        biggerText,
        smallerText,
        actualSize,
        // Help
        about,
    };
    static constexpr std::size_t commandCount = std::size_t(Command::about) + 1;

    // Fills `menuBar` (File, Session, View, Help) and becomes its child, so the
    // commands live exactly as long as the menus holding their actions. The
    // shortcuts work while the menu bar's window is active.
    MenuCommands(AppModel& model, SidebarState& sidebar, QMenuBar* menuBar);
    ~MenuCommands() override;

    QAction* action(Command command) const { return m_actions[std::size_t(command)]; }
    QMenu* sessionMenu() const { return m_sessionMenu; }
    QMenu* viewMenu() const { return m_viewMenu; }

    // Titles and enabled states from the model as it is now. Runs by itself on
    // every change that can alter them.
    void refresh();

    // The sidebar toggle's title follows the main window's sidebar.
    void setSidebarVisible(bool visible);

signals:
    // The application answers these: the settings window, the quit confirmation,
    // the sidebar of the main window.
    void settingsRequested();
    void quitRequested();
    void sidebarToggleRequested();

private:
    QAction* add(QMenu* menu, Command command);
    void retranslate();
    void trigger(Command command);
    void followSelectedTab();
    void sendSave();
    void showAbout();

    // None once the window's sidebar state is gone (the window is closing).
    std::optional<SidebarItem> sidebarSelection() const;

    AppModel& m_model;
    QPointer<SidebarState> m_sidebar;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_sessionMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    std::array<QAction*, commandCount> m_actions{};
    // The selected tab's state and target signals, swapped when the selection
    // changes.
    QList<QMetaObject::Connection> m_tabConnections;
    bool m_sidebarVisible = true;
};
