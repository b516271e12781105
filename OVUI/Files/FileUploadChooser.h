#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class LocalFolderModel;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeView;

// Chooses local files and folders to upload, in one dialog. Its list reads each
// folder as the file system's bytes (LocalFolderModel), so a name that is not
// UTF-8 is listed, shown with its odd bytes escaped, and chosen as exactly that
// file; every path it hands on is as ByteNames::decode gives it.
//
// Files and folders picked in the list leave when the upload button is pressed.
// Enter opens a picked folder (as a double click does) and uploads picked files
// only. A name or path typed into the name field opens that folder, or chooses
// that file, with Enter or the upload button alike: a typed folder never leaves.
// The path field above the list opens a typed folder. Backspace (in the list) and
// Alt+Up go to the parent folder; Ctrl+H shows or hides hidden entries.
//
// Starts in the folder the last chooser of this run ended in, the user's home
// folder at first. Window-modal; deletes itself when closed.
class FileUploadChooser : public QDialog {
    Q_OBJECT
public:
    FileUploadChooser(const QString& remoteFolder, QWidget* parent);

    // The folder listed (a path as ByteNames::decode gives it).
    QString directory() const;
    void setDirectory(const QString& folder);

    // The entries selected in the list now, folders included.
    QStringList selectedEntries() const;

    LocalFolderModel* folderModel() const { return m_model; }
    QTreeView* list() const { return m_list; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* pathField() const { return m_path; }
    QPushButton* uploadButton() const { return m_upload; }
    QAction* showHiddenAction() const { return m_showHidden; }
    // The line under the list: what the list leaves out, or why a typed name led
    // nowhere. Empty when there is nothing to say.
    QString noticeText() const;

signals:
    void chosen(const QStringList& localPaths);

public slots:
    // As the upload button: what was typed, else what is picked in the list.
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    void retranslate();
    void goToParent();
    // Enter or the upload button over the picked entries.
    void actOnSelection(bool byEnter);
    // What the name field's text names: opens a folder, chooses anything else.
    void actOnTyped(const QString& text);
    void openTypedFolder(const QString& text);
    // The local path a text typed here means (a name or path; "~" is the home folder).
    QString resolveTyped(const QString& text) const;
    void choose(const QStringList& paths);
    void selectTypedName(const QString& text);
    void refreshUpload();
    void setNotice(std::function<QString()> notice);
    void showNotice();

    QString m_remoteFolder;
    LocalFolderModel* m_model = nullptr;
    QToolButton* m_parent = nullptr;
    QToolButton* m_home = nullptr;
    QLineEdit* m_path = nullptr;
    QTreeView* m_list = nullptr;
    QLabel* m_notice = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_upload = nullptr;
    QPushButton* m_cancel = nullptr;
    QAction* m_showHidden = nullptr;
    QAction* m_up = nullptr;
    // Set while the list's selection follows what is typed, so that it does not
    // count as a pick in the list.
    bool m_followingTyped = false;
    // Picked again after the listing, as the entry one came up from.
    QString m_selectAfterLoad;
    // The chooser's own notice (a typed name that led nowhere), in the language
    // of the moment; the list's notice shows when there is none.
    std::function<QString()> m_ownNotice;
};
