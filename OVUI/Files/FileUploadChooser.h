#pragma once

#include <QFileDialog>
#include <QStringList>

class QKeyEvent;

// Chooses local files and folders to upload, in one dialog: the stock dialog picks
// either files or a folder, so this one also accepts folders picked in its list
// when the upload button is pressed. A name or path typed into the name field
// and confirmed with Enter opens that folder, as in any file dialog, and Enter
// never uploads a folder: a folder leaves only when it was picked in the list and
// the upload button pressed. Starts in the folder the last chooser ended in, the
// user's home folder at first. Window-modal; deletes itself when closed.
class FileUploadChooser : public QFileDialog {
    Q_OBJECT
public:
    FileUploadChooser(const QString& remoteFolder, QWidget* parent);

    // The entries selected in the dialog's list now, folders included.
    QStringList selectedEntries() const;

signals:
    void chosen(const QStringList& localPaths);

public slots:
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void enableUploadForSelection();

    // Set while Enter is being handled: the acceptance it causes is no press of
    // the upload button.
    bool m_byEnter = false;
    // The name field holds what the user typed (not what picking files put there).
    bool m_typed = false;
};
