#include "OVUI/Files/FileUploadChooser.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The folder the last chooser of this run ended in.
QString& lastFolder()
{
    static QString folder;
    return folder;
}

}  // namespace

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
    // Never the folder the application happened to be started from.
    const QString& last = lastFolder();
    setDirectory(!last.isEmpty() && QDir(last).exists() ? last : QDir::homePath());
    for (auto* view : findChildren<QAbstractItemView*>()) {
        if (view->objectName() != QLatin1String("listView") && view->objectName() != QLatin1String("treeView"))
            continue;
        // After the dialog's own handler, which disables the button for folders.
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &FileUploadChooser::enableUploadForSelection);
    }
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { m_typed = !text.isEmpty(); });
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (text.isEmpty())
                m_typed = false;
        });
    }
    // A typed name is spent once it opened its folder.
    connect(this, &QFileDialog::directoryEntered, this, [this] { m_typed = false; });
    connect(this, &QFileDialog::filesSelected, this, &FileUploadChooser::chosen);
    connect(this, &QDialog::finished, this, [this] { lastFolder() = directory().absolutePath(); });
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
    // Picked in the list: what was typed before no longer speaks for the choice.
    // (Typing selects the entries it names while the name field keeps the focus.)
    const auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (field && focusWidget() != field)
        m_typed = false;
    auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* upload = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (upload && !selectedEntries().isEmpty())
        upload->setEnabled(true);
}

void FileUploadChooser::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    m_byEnter = enter;
    QFileDialog::keyPressEvent(event);
    m_byEnter = false;
}

void FileUploadChooser::accept()
{
    const QStringList entries = selectedEntries();
    QStringList folders;
    for (const QString& path : entries) {
        if (QFileInfo(path).isDir())
            folders.append(path);
    }
    // A typed name or path is the dialog's own business: a folder opens, files are
    // chosen. The list may hold a folder only because typing its name selected it.
    // Enter in the name field reaches here straight from the field.
    const bool fromNameField = sender() && sender() == findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (folders.isEmpty() || m_typed || fromNameField) {
        QFileDialog::accept();
        return;
    }
    // Enter on a folder picked in the list opens it, as a double click does.
    if (m_byEnter) {
        setDirectory(folders.first());
        return;
    }
    emit chosen(entries);
    QDialog::accept();
}
