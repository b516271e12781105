#pragma once

#include <QFileDialog>
#include <QStringList>

// Chooses local files and folders to upload, in one dialog: the stock dialog picks
// either files or a folder, so this one also accepts selected folders when the
// upload button is pressed (a double click still opens a folder). Window-modal;
// deletes itself when closed.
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

private:
    void enableUploadForSelection();
};
