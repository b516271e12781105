#include "OVUI/Files/FileUploadChooser.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QPushButton>

FileUploadChooser::FileUploadChooser(const QString& remoteFolder, QWidget* parent) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("file-upload-chooser"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    // The desktop's own dialog cannot be told to accept folders as well as files.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setWindowTitle(L(QStringLiteral("Upload to %@"), ByteNames::display(remoteFolder)));
    setLabelText(QFileDialog::Accept, L(QStringLiteral("Upload")));
    for (auto* view : findChildren<QAbstractItemView*>()) {
        if (view->objectName() != QLatin1String("listView") && view->objectName() != QLatin1String("treeView"))
            continue;
        // After the dialog's own handler, which disables the button for folders.
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &FileUploadChooser::enableUploadForSelection);
    }
    connect(this, &QFileDialog::filesSelected, this, &FileUploadChooser::chosen);
}

QStringList FileUploadChooser::selectedEntries() const
{
    QStringList paths;
    for (auto* view : findChildren<QAbstractItemView*>()) {
        if (view->objectName() != QLatin1String("listView") || !view->selectionModel())
            continue;
        // The list view selects the name column only, so rows count by column 0.
        for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
            if (index.column() != 0)
                continue;
            const QString path = index.data(QFileSystemModel::FilePathRole).toString();
            if (!path.isEmpty() && !paths.contains(path))
                paths.append(path);
        }
    }
    return paths;
}

void FileUploadChooser::enableUploadForSelection()
{
    auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* upload = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (upload && !selectedEntries().isEmpty())
        upload->setEnabled(true);
}

void FileUploadChooser::accept()
{
    const QStringList entries = selectedEntries();
    bool hasFolder = false;
    for (const QString& path : entries)
        hasFolder = hasFolder || QFileInfo(path).isDir();
    // Only files selected, or a typed name: the dialog's own handling.
    if (!hasFolder) {
        QFileDialog::accept();
        return;
    }
    emit chosen(entries);
    QDialog::accept();
}
