#pragma once

#include "OVUI/Model/AppModel.h"

#include <QMainWindow>
#include <QTimer>
#include <QPointer>

#include <functional>

class QMessageBox;
class QSplitter;
class QStackedWidget;
class SettingsWindow;
class SidebarState;
class TerminalAreaView;

// The application's main window: the sidebar's place and the terminal area side
// by side in a splitter (with no toolbar row: the settings button sits in the
// sidebar's bottom bar), the title of the selected tab, and the model's requests
// (the session editor, deletion, folder name, missing X11, errors) shown as
// window-modal sheets and alerts, one at a time. Beyond which sheet or alert is
// open, it keeps only its sidebar's state (search, page, selection, open folders),
// which the sidebar, the menus and the sheets' edits share; everything else it
// shows is read from the model.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{760, 420};
    static constexpr QSize defaultWindowSize{1240, 780};

    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the window's sidebar shows; made with the window, not kept between runs.
    SidebarState& sidebarState() const { return *m_sidebarState; }
    // Puts the sidebar into its place (the window holds an empty place until then).
    void setSidebar(QWidget* sidebar);
    TerminalAreaView* terminalArea() const { return m_terminalArea; }

    // The window title for the model's current selection.
    static QString titleFor(const AppModel& model);

    // The alert on screen now, if any.
    QDialog* presentedAlert() const { return m_alert; }
    SettingsWindow* openSettings();

    // The sidebar folds away from the View menu's toggle or by dragging the
    // splitter to the edge; shown again, it takes its last width back.
    bool isSidebarVisible() const;
    void setSidebarVisible(bool visible);
    void toggleSidebar() { setSidebarVisible(!isSidebarVisible()); }
    int sidebarWidth() const;

    // Stores the window's place, size and sidebar in the user defaults (also done
    // when the window closes or hides).
    void saveFrame() const;

    void setVisible(bool visible) override;

    // Keyboard focus to the selected tab's terminal when it is in the active
    // window, otherwise to nothing.
    static void focusTerminal(const TabWorkspace& workspace);
    // The Close Tab command: the active remote editor window, else the selected
    // tab, else the active window.
    static void closeSelectedTabOrWindow(TabWorkspace& workspace);

    // Shows a paste review as a sheet on `window` and calls back once.
    using PasteSheet =
        std::function<void(const PasteReview& review, QWidget* window, std::function<void(PasteReviewOutcome)> done)>;
    // The model's paste-review presenter around `show`: a terminal that is not in
    // a shown window cancels the paste; a window that already shows a sheet beeps
    // and cancels; afterwards the keyboard goes back to the terminal.
    static PasteReviewPresenter pasteReviewPresenter(PasteSheet show);

signals:
    void sidebarVisibilityChanged(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void updateTitle();
    void presentNext();
    void presentEditor();
    void presentDeletion();
    void presentFolderName();
    void presentX11Missing();
    void presentError();
    void showX11Notice();
    void presentAlert(QDialog* alert);
    void restoreFrame();
    void keepTitleBarOnScreen();
    void sidebarMoved();
    // Gives the keyboard back to the selected terminal once what a click opened
    // (the settings, a sheet, an alert) has closed.
    void returnFocusToTerminal();

    AppModel& m_model;
    SidebarState* m_sidebarState = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_sidebarPlace = nullptr;
    TerminalAreaView* m_terminalArea = nullptr;
    QPointer<QDialog> m_alert;
    QPointer<QMessageBox> m_x11Notice;  // one non-modal notice, updated in place
    QPointer<SettingsWindow> m_settings;
    // The width the sidebar comes back with after it was folded away.
    int m_sidebarWidth = 260;
    bool m_sidebarShown = true;
    bool m_frameRestored = false;
    // Until the window manager has framed the restored window: then its title
    // bar is brought onto the screen if the frame turned out taller than the
    // stored one (a record without margins, another theme).
    QTimer* m_titleBarCheck = nullptr;
    int m_titleBarChecks = 0;
    // The window manager has framed the window (or there is none): its frame's
    // margins can be measured.
    bool m_frameMeasured = false;
};
