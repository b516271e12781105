#pragma once

#include <QDialog>
#include <QPointer>

class AppModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QButtonGroup;
class QVBoxLayout;

// The settings window: every control reads and writes one setting of the root
// model (or the interface language) directly. There is no OK or Cancel: each
// change goes through the model's own setter, which stores it and applies it to
// the running application at once. The window follows the model (a change made
// elsewhere shows here) and rebuilds its texts when the language changes.
class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    explicit SettingsWindow(AppModel& model, QWidget* parent = nullptr);

    // The X11 status line as the window shows it, kept current while the window
    // is open; healthy decides the mark and colour.
    struct X11Status {
        QString text;
        bool isHealthy = true;
    };
    static X11Status x11Status(const AppModel& model);

    // The controls, for the window's own tests.
    QButtonGroup* themeGroup() const { return m_theme; }
    QComboBox* languagePicker() const { return m_language; }
    QLabel* fontSizeLabel() const { return m_fontSizeLabel; }
    QToolButton* fontSmaller() const { return m_fontSmaller; }
    QToolButton* fontLarger() const { return m_fontLarger; }
    QCheckBox* highlightOutput() const { return m_highlight; }
    QCheckBox* welcomeCard() const { return m_welcome; }
    QCheckBox* multilineReview() const { return m_multiline; }
    QComboBox* typographyPicker() const { return m_typography; }
    QCheckBox* sessionSummary() const { return m_summary; }
    QComboBox* keepConnectionPicker() const { return m_keepConnection; }
    QCheckBox* statusBar() const { return m_statusBar; }
    QComboBox* intervalPicker() const { return m_interval; }
    QLabel* x11StatusLabel() const { return m_x11Status; }
    QCheckBox* x11HiDPI() const { return m_hiDPI; }
    QCheckBox* x11CommandShortcuts() const { return m_commandShortcuts; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Builds every control afresh (the texts follow the interface language), one
    // section at a time into the window's column.
    void build();
    void buildAppearance(QVBoxLayout* column, QWidget* form);
    void buildTerminal(QVBoxLayout* column, QWidget* form);
    void buildPaste(QVBoxLayout* column, QWidget* form);
    void buildSSH(QVBoxLayout* column, QWidget* form);
    void buildMonitoring(QVBoxLayout* column, QWidget* form);
    void buildX11(QVBoxLayout* column, QWidget* form);
    void buildData(QVBoxLayout* column, QWidget* form);
    void syncFromModel();
    void refreshX11Status();

    AppModel& m_model;
    QWidget* m_content = nullptr;
    QButtonGroup* m_theme = nullptr;
    QComboBox* m_language = nullptr;
    QLabel* m_fontSizeLabel = nullptr;
    QToolButton* m_fontSmaller = nullptr;
    QToolButton* m_fontLarger = nullptr;
    QCheckBox* m_highlight = nullptr;
    QCheckBox* m_welcome = nullptr;
    QCheckBox* m_multiline = nullptr;
    QComboBox* m_typography = nullptr;
    QCheckBox* m_summary = nullptr;
    QComboBox* m_keepConnection = nullptr;
    QCheckBox* m_statusBar = nullptr;
    QComboBox* m_interval = nullptr;
    QLabel* m_x11Icon = nullptr;
    QLabel* m_x11Status = nullptr;
    QCheckBox* m_hiDPI = nullptr;
    QCheckBox* m_commandShortcuts = nullptr;
    QLabel* m_version = nullptr;
};
