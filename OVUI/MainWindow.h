#pragma once

#include <QMainWindow>
#include <QPointer>

class AppModel;
class QSplitter;
class QStackedWidget;
class SettingsWindow;
class TerminalAreaView;

// The application's main window: the sidebar's place and the terminal area side
// by side in a splitter, a settings button in the toolbar, the title of the
// selected tab, and the model's requests (the session editor, deletion, folder
// name, missing X11, errors) shown as window-modal sheets and alerts, one at a time. It keeps no state of its
// own beyond which sheet or alert is open: everything it shows is read from the model.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{760, 420};
    static constexpr QSize defaultWindowSize{1240, 780};

    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Puts the sidebar into its place (the window holds an empty place until then).
    void setSidebar(QWidget* sidebar);
    TerminalAreaView* terminalArea() const { return m_terminalArea; }

    // The window title for the model's current selection.
    static QString titleFor(const AppModel& model);

    // The alert on screen now, if any.
    QDialog* presentedAlert() const { return m_alert; }
    SettingsWindow* openSettings();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateTitle();
    void presentNext();
    void presentEditor();
    void presentDeletion();
    void presentFolderName();
    void presentX11Missing();
    void presentError();
    void presentAlert(QDialog* alert);

    AppModel& m_model;
    QSplitter* m_splitter = nullptr;
    QWidget* m_sidebarPlace = nullptr;
    TerminalAreaView* m_terminalArea = nullptr;
    QPointer<QDialog> m_alert;
    QPointer<SettingsWindow> m_settings;
};
