#pragma once

#include "OVFiles/FileRequests.h"

#include <QDialog>
#include <QPointer>

class FileBrowserModel;
class QLineEdit;
class QPushButton;

// Asks for the name of a new folder, a new file, or the new name of an entry.
// "OK" hands the browser the request with the typed name (the browser checks
// it); "Cancel" changes nothing. Window-modal; deletes itself when closed.
class FileNameField : public QDialog {
    Q_OBJECT
public:
    FileNameField(FileBrowserModel* browser, FileNameRequest request, QWidget* parent);

    const FileNameRequest& request() const { return m_request; }
    QLineEdit* field() const { return m_field; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    // "New Folder", "New File" or "Rename".
    static QString title(const FileNameRequest& request);

private:
    QPointer<FileBrowserModel> m_browser;
    const FileNameRequest m_request;
    QLineEdit* m_field;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
