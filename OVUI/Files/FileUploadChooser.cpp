/*
 * A modal dialog that picks local files to upload into a remote folder, reporting them through
 * chosen(paths) before accepting. A LocalFolderModel lists one local folder at a time, and
 * setDirectory is the only place that moves it, clearing the typed name and any notice of the
 * dialog's own. Picks reach choose either from the list selection or from a name or path typed in
 * the name field; Enter in the path field only navigates. The event filter routes Enter and
 * Backspace for the list and both fields. The last folder and the hidden-files switch are kept in
 * function-local statics shared by every chooser in the run.
 */
#include "OVUI/Files/FileUploadChooser.h"

#include "OVUI/Files/LocalFolderModel.h"
#include "OVUI/Support/PlainText.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>

#include <sys/stat.h>

namespace {

// The folder the last chooser of this run ended in, and whether it showed hidden
// entries.
QString& lastFolder()
{
    static QString folder;
    return folder;
}
bool& lastShowedHidden()
{
    static bool shown = false;
    return shown;
}

enum class LocalKind { missing, folder, other };

// What a local path (as ByteNames::decode gives it) names, links followed.
LocalKind localKind(const QString& path)
{
    // stat follows links. Any failure, including a permission error, counts as missing.
    struct stat info {};
    if (::stat(ByteNames::encode(path).constData(), &info) != 0)
        return LocalKind::missing;
    return S_ISDIR(info.st_mode) ? LocalKind::folder : LocalKind::other;
}

QString parentOf(const QString& folder)
{
    // "/home/user" gives "/home"; "/home" has its slash at 0 and gives "/". "/" and text with no
    // slash also give "/".
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

// The rows that have any cell selected, in list order.
QList<int> selectedRowsOf(const QTreeView* list)
{
    // By ranges: a whole folder selected is one range, not a cell per row.
    QList<int> rows;
    for (const QItemSelectionRange& range : list->selectionModel()->selection()) {
        // Ranges are inclusive and can share rows, so sorting then removing duplicates turns 2, 3,
        // 3, 4 into 2, 3, 4.
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QToolButton* barButton(QStyle::StandardPixmap icon, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

FileUploadChooser::FileUploadChooser(const QString& remoteFolder, QWidget* parent)
    : QDialog(parent), m_remoteFolder(remoteFolder)
{
    setObjectName(QStringLiteral("file-upload-chooser"));
    // The dialog deletes itself once closed, so callers receive the picks only through chosen.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    m_model = new LocalFolderModel(this);
    // This must come before buildLayout, which checks the hidden-files action from the model's
    // state.
    m_model->setShowHidden(lastShowedHidden());
    buildLayout();

    connect(m_model, &LocalFolderModel::loaded, this, [this] {
        // The remembered name is used once and cleared even if no row has it.
        if (m_selectAfterLoad.isEmpty())
            return;
        const int row = m_model->rowNamed(m_selectAfterLoad);
        m_selectAfterLoad.clear();
        if (row < 0)
            return;
        const QModelIndex index = m_model->index(row, 0);
        m_list->selectionModel()->setCurrentIndex(index,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_list->scrollTo(index);
    });
    connect(m_model, &LocalFolderModel::noticeChanged, this, &FileUploadChooser::showNotice);
    // m_followingTyped marks selections made by selectTypedName, which must keep the text that
    // caused them.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Picked in the list: what was typed before no longer speaks for the choice.
        if (!m_followingTyped && !m_name->text().isEmpty())
            m_name->clear();
        refreshUpload();
    });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        // A folder opens; a file chooses the whole selection.
        if (m_model->entry(index.row()).isFolder)
            setDirectory(m_model->path(index.row()));
        else
            actOnSelection(false);
    });
    // textEdited reacts only to typing, so clears made by setDirectory do not reselect.
    // textChanged catches every change for the Upload button.
    connect(m_name, &QLineEdit::textEdited, this, &FileUploadChooser::selectTypedName);
    connect(m_name, &QLineEdit::textChanged, this, &FileUploadChooser::refreshUpload);
    connect(m_parent, &QToolButton::clicked, this, &FileUploadChooser::goToParent);
    connect(m_home, &QToolButton::clicked, this, [this] { setDirectory(QDir::homePath()); });
    connect(m_up, &QAction::triggered, this, &FileUploadChooser::goToParent);
    connect(m_showHidden, &QAction::toggled, this, [this](bool shown) {
        lastShowedHidden() = shown;
        m_model->setShowHidden(shown);
    });
    // finished fires on both accept and reject, so the next chooser opens where this one ended.
    connect(this, &QDialog::finished, this, [this] { lastFolder() = m_model->folder(); });
    L10nFollow::follow(this, [this] { retranslate(); });

    // Never the folder the application happened to be started from.
    const QString& last = lastFolder();
    // The remembered folder is reused only if it still exists as a folder; otherwise the chooser
    // opens at home.
    setDirectory(!last.isEmpty() && localKind(last) == LocalKind::folder ? last : QDir::homePath());
}

void FileUploadChooser::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(2);
    m_parent = barButton(QStyle::SP_FileDialogToParent, this);
    m_home = barButton(QStyle::SP_DirHomeIcon, this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("chooser-path-field"));
    bar->addWidget(m_parent);
    bar->addWidget(m_home);
    bar->addWidget(m_path, 1);
    layout->addLayout(bar);

    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("listView"));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    // A folder may list a hundred thousand rows: rows of one height are laid out
    // without measuring each.
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(LocalFolderModel::nameColumn, Qt::AscendingOrder);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    QHeaderView* header = m_list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(LocalFolderModel::nameColumn, QHeaderView::Stretch);
    header->resizeSection(LocalFolderModel::sizeColumn, 90);
    header->resizeSection(LocalFolderModel::modifiedColumn, 150);
    layout->addWidget(m_list, 1);

    m_notice = PlainText::label(QString(), this);
    m_notice->setWordWrap(true);
    m_notice->hide();
    layout->addWidget(m_notice);

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("fileNameEdit"));
    layout->addWidget(m_name);

    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    m_upload = buttons->addButton(QDialogButtonBox::Open);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_upload->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &FileUploadChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_showHidden = new QAction(this);
    m_showHidden->setCheckable(true);
    m_showHidden->setChecked(m_model->showHidden());
    // Ctrl+H works anywhere in the dialog, and the action also appears in the list's context menu
    // through ActionsContextMenu.
    m_showHidden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    m_showHidden->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_showHidden);
    m_list->addAction(m_showHidden);
    m_up = new QAction(this);
    m_up->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    m_up->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(m_up);

    // eventFilter handles Enter for all three widgets, plus Backspace for the list.
    for (QWidget* watched :
         {static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_path)})
        watched->installEventFilter(this);
    setTabOrder(m_path, m_list);
    setTabOrder(m_list, m_name);
    // Keys typed at once are a name or a path: the list would take them as a
    // search among its rows.
    m_name->setFocus();
    resize(720, 460);
}

void FileUploadChooser::retranslate()
{
    // The title shows the remote target folder.
    setWindowTitle(L(QStringLiteral("Upload to %@"), ByteNames::display(m_remoteFolder)));
    m_upload->setText(PlainText::mnemonicFree(L(QStringLiteral("Upload"))));
    m_cancel->setText(PlainText::mnemonicFree(L(QStringLiteral("Cancel"))));
    m_parent->setToolTip(PlainText::toolTip(L(QStringLiteral("Parent folder"))));
    m_home->setToolTip(PlainText::toolTip(L(QStringLiteral("Home Folder"))));
    m_path->setPlaceholderText(L(QStringLiteral("Path")));
    m_name->setPlaceholderText(L(QStringLiteral("Name or path")));
    m_showHidden->setText(PlainText::mnemonicFree(L(QStringLiteral("Show Hidden Files"))));
    // Re-running the stored notice function rewords a notice already shown into the new language.
    showNotice();
}

QString FileUploadChooser::directory() const
{
    return m_model->folder();
}

void FileUploadChooser::setDirectory(const QString& folder)
{
    // For example, "/a/b/../c/" becomes "/a/c". An empty result falls back to the root.
    QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty())
        clean = QStringLiteral("/");
    // Dropping the dialog's own notice lets the model's notice show for the new folder.
    m_ownNotice = nullptr;
    m_name->clear();
    m_path->setText(ByteNames::display(clean));
    // There is no parent above the root.
    m_parent->setEnabled(clean != QLatin1String("/"));
    m_model->setFolder(clean);
    refreshUpload();
}

QStringList FileUploadChooser::selectedEntries() const
{
    QStringList paths;
    for (int row : selectedRowsOf(m_list))
        paths.append(m_model->path(row));
    return paths;
}

QString FileUploadChooser::noticeText() const
{
    return m_notice->text();
}

void FileUploadChooser::goToParent()
{
    const QString folder = m_model->folder();
    if (folder == QLatin1String("/"))
        return;
    // Back up in the parent, the folder one came from is the one picked.
    m_selectAfterLoad = folder.section(QLatin1Char('/'), -1);
    setDirectory(parentOf(folder));
}

void FileUploadChooser::accept()
{
    // Typed text takes precedence over the list selection.
    if (!m_name->text().isEmpty())
        actOnTyped(m_name->text());
    else
        actOnSelection(false);
}

void FileUploadChooser::actOnSelection(bool byEnter)
{
    const QList<int> rows = selectedRowsOf(m_list);
    if (rows.isEmpty())
        return;
    // With Enter, the first selected folder in list order opens instead. Otherwise every selected
    // entry, folders included, is chosen.
    if (byEnter) {
        for (int row : rows) {
            if (m_model->entry(row).isFolder) {
                setDirectory(m_model->path(row));
                return;
            }
        }
    }
    choose(selectedEntries());
}

// Tried in order: an exact match with a shown name; a shown name after the shown folder prefix;
// then the text through ByteNames::typedOver, with "~" expanded. A relative result is joined to
// the folder, and the whole path is cleaned.
QString FileUploadChooser::resolveTyped(const QString& text) const
{
    const QString folder = m_model->folder();
    // What the list shows stands for the entry it shows, escaped bytes included.
    if (const int row = m_model->rowShownAs(text); row >= 0)
        return m_model->path(row);
    const QString shownFolder = ByteNames::display(folder);
    // "/" stays "/", while "/tmp" becomes "/tmp/".
    const QString prefix = shownFolder.endsWith(QLatin1Char('/')) ? shownFolder : shownFolder + QLatin1Char('/');
    if (text.startsWith(prefix)) {
        if (const int row = m_model->rowShownAs(text.mid(prefix.size())); row >= 0)
            return m_model->path(row);
    }
    QString path = ByteNames::typedOver(text, folder);
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (!path.startsWith(QLatin1Char('/')))
        path = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + path;
    return QDir::cleanPath(path);
}

void FileUploadChooser::actOnTyped(const QString& text)
{
    const QString path = resolveTyped(text);
    // A folder opens, any other existing entry is chosen, and a missing one gets a notice.
    switch (localKind(path)) {
    case LocalKind::folder:
        setDirectory(path);
        return;
    case LocalKind::other:
        choose({path});
        return;
    case LocalKind::missing:
        // The notice is a function so that retranslate can reword it later.
        setNotice([shown = ByteNames::display(text)] { return L(QStringLiteral("“%@” does not exist."), shown); });
        return;
    }
}

void FileUploadChooser::openTypedFolder(const QString& text)
{
    const QString path = resolveTyped(text);
    const LocalKind kind = localKind(path);
    if (kind == LocalKind::folder) {
        setDirectory(path);
        return;
    }
    // The path field goes back to the folder actually shown.
    m_path->setText(ByteNames::display(m_model->folder()));
    const QString shown = ByteNames::display(text);
    if (kind == LocalKind::missing)
        setNotice([shown] { return L(QStringLiteral("“%@” does not exist."), shown); });
    else
        setNotice([shown] { return L(QStringLiteral("“%@” is not a folder."), shown); });
}

void FileUploadChooser::choose(const QStringList& paths)
{
    // The signal is emitted before the dialog closes and deletes itself.
    emit chosen(paths);
    QDialog::accept();
}

void FileUploadChooser::selectTypedName(const QString& text)
{
    m_followingTyped = true;
    m_list->clearSelection();
    // Empty text finds no row, so the selection stays cleared.
    if (const int row = text.isEmpty() ? -1 : m_model->rowShownAs(text); row >= 0) {
        const QModelIndex index = m_model->index(row, 0);
        m_list->selectionModel()->setCurrentIndex(index,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_list->scrollTo(index);
    }
    m_followingTyped = false;
    // Typing dismisses the dialog's own notice and returns to the model's.
    if (m_ownNotice) {
        m_ownNotice = nullptr;
        showNotice();
    }
    refreshUpload();
}

void FileUploadChooser::refreshUpload()
{
    // Upload needs either a typed name or a selection.
    m_upload->setEnabled(!m_name->text().isEmpty() || m_list->selectionModel()->hasSelection());
}

void FileUploadChooser::setNotice(std::function<QString()> notice)
{
    m_ownNotice = std::move(notice);
    showNotice();
}

void FileUploadChooser::showNotice()
{
    // The dialog's own notice takes precedence over the model's.
    const QString text = m_ownNotice ? m_ownNotice() : m_model->notice();
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

bool FileUploadChooser::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Both the main Return key and the keypad Enter count.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && watched == m_path) {
        openTypedFolder(m_path->text());
        return true;
    }
    if (enter && watched == m_name) {
        if (m_name->text().isEmpty())
            actOnSelection(true);
        else
            actOnTyped(m_name->text());
        return true;
    }
    if (enter && watched == m_list) {
        actOnSelection(true);
        return true;
    }
    // Only in the list; in the fields, Backspace still edits text.
    if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier && watched == m_list) {
        goToParent();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
