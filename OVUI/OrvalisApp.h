#pragma once

#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/SidebarState.h"
#include "OVStorage/AppPaths.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class MenuCommands;
class QMessageBox;
class QWidget;

// The top of the application: the one root model, the main window with the menu
// commands, and the decision whether a quit may go ahead. The user's ways out (the
// Quit item, closing the main window) come through requestQuit(), which asks first
// when something would be lost; SIGTERM and SIGINT through the entry point come
// through quitWithoutAsking(). Both shut the model down before the event loop ends.
class OrvalisApp : public QObject {
    Q_OBJECT
public:
    using WindowFactory = std::function<QMainWindow*(AppModel& model)>;

    struct Options {
        AppPaths paths;
        std::optional<QString> askpassHelperPath;
        AppModelServices services;
        // Builds the main window's content around the model; none: a bare window
        // holding only the menu bar.
        WindowFactory makeWindow;
        // Opens (or raises) the settings window of the main window; none: the
        // Settings item stays disabled.
        std::function<void(QMainWindow* mainWindow)> openSettings;
    };

    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 420;
    static constexpr int defaultWidth = 1240;
    static constexpr int defaultHeight = 780;

    // "orv-askpass" beside the running executable, when it is there and can be
    // run; none otherwise (ssh then gets no askpass route).
    static std::optional<QString> bundledAskpassHelper();

    explicit OrvalisApp(Options options, QObject* parent = nullptr);
    ~OrvalisApp() override;

    AppModel& model() const { return *m_model; }
    QMainWindow* mainWindow() const { return m_window; }
    MenuCommands& commands() const { return *m_commands; }
    // The main window's sidebar state, which the menus act on; a bare window
    // has no sidebar and gets a state of its own.
    SidebarState& sidebar() const { return *m_sidebar; }

    // Shows the main window at its default size; the model starts (appearance,
    // library) when the window first appears.
    void showMainWindow();

    // Asks when something would be lost; on Quit (or with nothing to lose) shuts
    // the model down, closes the main window and ends the event loop. False when
    // the user kept the application running, or while the question is already
    // being asked.
    bool requestQuit();
    bool isQuitting() const { return m_quitting; }
    // Quits as a confirmed Quit does, without the question: a logout or a service
    // manager's stop sends SIGTERM and waits for no answer (an open question is
    // closed). The library is saved and the masters are closed all the same, and
    // the text of editor windows with unsaved edits is kept on this computer.
    void quitWithoutAsking();

    // The question's second text: the open-connections line (singular or plural),
    // the unsaved-work line and the unsaved-library line, each only when it
    // applies.
    static QString quitInformativeText(int activeConnections, bool unsavedWork, bool unsavedLibrary = false);
    // The modal question as it is shown: "Quit" (default) and "Cancel".
    static std::unique_ptr<QMessageBox> makeQuitAlert(int activeConnections, bool unsavedWork, QWidget* parent,
                                                      bool unsavedLibrary = false);
    // True when the application may quit: nothing would be lost, or the user
    // chose Quit.
    bool confirmQuit();

    void showSettings();

signals:
    // The quit is decided: the model is about to shut down.
    void shuttingDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void shutDownModel();
    // From the decided quit on: the model, the windows, the event loop.
    void quit();

    std::unique_ptr<AppModel> m_model;
    QPointer<QMainWindow> m_window;
    // For the event filter only: compared, never used, so a window in the middle
    // of its destruction is not cast.
    const QObject* m_watchedWindow = nullptr;
    QPointer<SidebarState> m_sidebar;
    MenuCommands* m_commands = nullptr;
    std::function<void(QMainWindow*)> m_openSettings;
    bool m_asking = false;
    QPointer<QMessageBox> m_question;  // while the quit question is up
    bool m_quitting = false;
    bool m_shutDown = false;
};
