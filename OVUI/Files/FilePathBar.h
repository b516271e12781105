#pragma once

#include <QPointer>
#include <QWidget>

class FileBrowserModel;
class QAction;
class QLineEdit;
class QMenu;
class QToolButton;

// The top row of a file browser panel: home, the editable remote path, the
// search toggle, refresh, and a menu with the hidden-files switch, copying of the
// path, uploads into the folder shown, and new folders and files. Nothing reacts
// unless the browser is ready.
// The field shows the browser's folder (made visible with ByteNames::display) and
// follows every change of it, replacing text typed but not submitted.
class FilePathBar : public QWidget {
    Q_OBJECT
public:
    explicit FilePathBar(FileBrowserModel* browser, QWidget* parent = nullptr);

    QToolButton* homeButton() const { return m_home; }
    QLineEdit* pathField() const { return m_path; }
    QToolButton* searchButton() const { return m_search; }
    QToolButton* moreButton() const { return m_more; }
    QAction* copyPathAction() const { return m_copyPath; }
    QAction* newFolderAction() const { return m_newFolder; }
    QAction* newFileAction() const { return m_newFile; }
    QAction* uploadAction() const { return m_upload; }

signals:
    // "Upload…" was chosen: files for the folder shown are to be picked.
    void uploadRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    void refreshEnabled();
    void refreshSearchIcon();
    // The path to open for the field's text: the shown folder, and what is typed
    // on from it, stands for the folder's real path.
    QString typedPath() const;

    QPointer<FileBrowserModel> m_browser;
    QToolButton* m_home;
    QLineEdit* m_path;
    QToolButton* m_search;
    QToolButton* m_refresh;
    QToolButton* m_more;
    QMenu* m_menu;
    QAction* m_showHidden;
    QAction* m_copyPath;
    QAction* m_newFolder;
    QAction* m_newFile;
    QAction* m_upload;
};
