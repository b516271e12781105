#pragma once

#include "OVUI/Support/CutTextLabel.h"
#include "OVUI/Editor/SessionEditorState.h"
#include "OVUI/Model/UIRequests.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class AppModel;
class ColorSwatch;
class CommandPreviewLabel;
class OutsideClickFilter;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class SectionTabs;
class SidebarState;
namespace FitToScreen {
class ScrollArea;
}

// The sheet in which a saved session is created or edited. It edits a private
// working copy; nothing reaches the model until "Create"/"Save" or "Save &
// Connect", except "Remove" of a saved password, which acts at once; saving an
// existing session applies only the fields changed here, so what changed it
// while the sheet stood open stays. Escape, "Cancel" and a left or right click in
// the window behind close it unsaved.
class SessionEditorDialog : public QDialog {
    Q_OBJECT
public:
    // Asks for a private key file; none when the user cancelled.
    using KeyFileChooser = std::function<std::optional<QString>(QWidget* parent, const QString& startDirectory)>;

    // A saved session is selected in `sidebar`.
    SessionEditorDialog(AppModel& model, SidebarState& sidebar, EditorRequest request, QWidget* parentWindow);
    ~SessionEditorDialog() override;

    // Shows the sheet on the window; when it closes, the model's editor request
    // is cleared (unless a newer one took its place) and the sheet is deleted.
    static SessionEditorDialog* present(AppModel& model, SidebarState& sidebar, const EditorRequest& request,
                                        QWidget* parentWindow);

    // Replaces the file chooser (for tests); none restores the standard one.
    static void setKeyFileChooser(KeyFileChooser chooser);

    const EditorRequest& request() const { return m_request; }
    const SessionEditorState& state() const { return m_state; }
    std::optional<QString> validationError() const;
    // What "Command" shows: the command line, or an em dash while invalid.
    QString commandPreview() const;
    std::optional<EditorSection> expandedSection() const;

    // The widgets, for keyboard and mouse use in tests.
    QLineEdit* hostField() const { return m_host; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* userField() const { return m_user; }
    QLineEdit* portField() const { return m_port; }
    SectionTabs* sectionTabs() const { return m_tabs; }
    QComboBox* methodPicker() const { return m_method; }
    QComboBox* keyPicker() const { return m_key; }
    QPushButton* chooseKeyButton() const { return m_chooseKey; }
    QLineEdit* passwordField() const { return m_password; }
    QWidget* savedPasswordRow() const { return m_savedRow; }
    QPushButton* removePasswordButton() const { return m_removePassword; }
    QLineEdit* jumpField() const { return m_jump; }
    QLineEdit* extraField() const { return m_extra; }
    CommandPreviewLabel* commandLabel() const { return m_command; }
    QComboBox* folderPicker() const { return m_folder; }
    QList<ColorSwatch*> swatches() const { return m_swatches; }
    QComboBox* iconPicker() const { return m_icon; }
    QCheckBox* favoriteToggle() const { return m_favorite; }
    QLabel* errorLabel() const { return m_error; }
    QWidget* errorRow() const { return m_errorRow; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveAndConnectButton() const { return m_saveConnect; }
    QPushButton* saveButton() const { return m_save; }

    // The sheet's one width; its height follows what it shows, within the
    // screen's free area (the form scrolls beyond it).
    static constexpr int sheetWidth = 520;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitHeight();
    QWidget* buildAuthentication();
    QWidget* buildAdvanced();
    QWidget* buildOrganization();
    void setExpanded(std::optional<EditorSection> section);
    void setAuthKind(AuthMethod::Kind kind);
    void refreshKeys();
    void refreshAuthRows();
    void refresh();
    void chooseKeyFile();
    void removeSavedPassword();
    void save(bool connect);

    QPointer<AppModel> m_model;
    QPointer<SidebarState> m_sidebar;
    EditorRequest m_request;
    SessionEditorState m_state;
    bool m_hasSavedPassword = false;
    QList<SSHKeyInfo> m_keys;
    bool m_shown = false;

    QLineEdit* m_host = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_port = nullptr;
    FitToScreen::ScrollArea* m_form = nullptr;
    SectionTabs* m_tabs = nullptr;
    QWidget* m_sections[3] = {};
    QComboBox* m_method = nullptr;
    QWidget* m_keyRow = nullptr;
    QComboBox* m_key = nullptr;
    QPushButton* m_chooseKey = nullptr;
    QWidget* m_authPage = nullptr;
    QLineEdit* m_password = nullptr;
    QWidget* m_savedRow = nullptr;
    QPushButton* m_removePassword = nullptr;
    QLineEdit* m_jump = nullptr;
    QLineEdit* m_extra = nullptr;
    QCheckBox* m_x11 = nullptr;
    CommandPreviewLabel* m_command = nullptr;
    QComboBox* m_folder = nullptr;
    QList<ColorSwatch*> m_swatches;
    QComboBox* m_icon = nullptr;
    QCheckBox* m_favorite = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QWidget* m_errorRow = nullptr;
    CutTextLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_saveConnect = nullptr;
    QPushButton* m_save = nullptr;
    OutsideClickFilter* m_outsideClicks = nullptr;
};
