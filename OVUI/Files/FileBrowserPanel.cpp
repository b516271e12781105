/*
 * Builds the file browser's panel and keeps it in step with its FileBrowserModel. A stacked area
 * shows one of three views: a placeholder while the browser waits or connects, a failure view with
 * a retry button, or the outline tree once it is ready. Path and search bars sit above it, and the
 * transfer list below shows only while there are transfers. Each request the model holds is shown
 * as one dialog at a time, matched to it by id or text, and closing that dialog clears the request
 * only if it is still the same one.
 */
#include "OVUI/Files/FileBrowserPanel.h"

#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/BusySpinner.h"
#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Files/FileNameField.h"
#include "OVUI/Files/FileOutlineView.h"
#include "OVUI/Files/FilePathBar.h"
#include "OVUI/Files/FileSearchBar.h"
#include "OVUI/Files/TransferListView.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/SymbolIcons.h"
#include "OVUI/Support/SymbolLabel.h"

#include "OVTerminal/TerminalTab.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <functional>

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    // A 1-pixel sunken horizontal rule.
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(1);
    return line;
}

QFont calloutFont(const QFont& base)
{
    QFont font = base;
    // Scaled to 95% of the base: a 13 pt base becomes 12.35 pt.
    font.setPointSizeF(base.pointSizeF() * 0.95);
    return font;
}

// A confirmation or report whose texts may hold remote names and server
// messages: every label of it shows its text as written.
QMessageBox* makeAlert(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    QMessageBox* box = Alerts::make(parent, icon, title, message);
    // Deleted once closed, so each alert lives only while it is shown.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace

FileBrowserPanel::FileBrowserPanel(FileBrowserModel* browser, TerminalTab* tab, std::shared_ptr<TabEditors> editors,
                                   QWidget* parent)
    : QWidget(parent), m_browser(browser), m_tab(tab)
{
    setObjectName(QStringLiteral("file-browser-panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_pathBar = new FilePathBar(browser, this);
    layout->addWidget(m_pathBar);
    m_searchBar = new FileSearchBar(browser, this);
    // Hidden until refreshSearchBar finds search wanted and the browser ready.
    m_searchBar->hide();
    layout->addWidget(m_searchBar);
    layout->addWidget(divider(this));
    m_listingNotice = PlainText::label(QString(), this);
    m_listingNotice->setObjectName(QStringLiteral("file-listing-notice"));
    m_listingNotice->setFont(calloutFont(font()));
    m_listingNotice->setForegroundRole(QPalette::PlaceholderText);
    m_listingNotice->setWordWrap(true);
    m_listingNotice->setContentsMargins(8, 4, 8, 4);
    m_listingNotice->hide();
    layout->addWidget(m_listingNotice);

    m_content = new QStackedWidget(this);
    // Stretch factor 1: the stacked views take all the height the bars and transfers leave.
    layout->addWidget(m_content, 1);

    // The connection's status in place of the tree.
    m_placeholder = new QWidget(m_content);
    auto* placeholderLayout = new QVBoxLayout(m_placeholder);
    placeholderLayout->setSpacing(10);
    // Stretches rather than a centred layout: the text gets the full width to wrap in.
    placeholderLayout->addStretch(1);
    m_placeholderSpinner = new BusySpinner(16, m_placeholder);
    m_placeholderText = PlainText::label(QString(), m_placeholder);
    m_placeholderText->setFont(calloutFont(font()));
    m_placeholderText->setForegroundRole(QPalette::PlaceholderText);
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    placeholderLayout->addWidget(m_placeholderSpinner, 0, Qt::AlignHCenter);
    placeholderLayout->addWidget(m_placeholderText);
    placeholderLayout->addStretch(1);
    m_content->addWidget(m_placeholder);

    m_failure = new QWidget(m_content);
    auto* failureLayout = new QVBoxLayout(m_failure);
    failureLayout->setContentsMargins(16, 16, 16, 16);
    failureLayout->setSpacing(10);
    failureLayout->addStretch(1);
    auto* warning = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), 24, m_failure);
    m_failureMessage = PlainText::label(QString(), m_failure);
    m_failureMessage->setObjectName(QStringLiteral("file-browser-failure"));
    m_failureMessage->setFont(calloutFont(font()));
    m_failureMessage->setForegroundRole(QPalette::PlaceholderText);
    m_failureMessage->setAlignment(Qt::AlignCenter);
    m_failureMessage->setWordWrap(true);
    // Selectable so a server or ssh message can be copied as it stands.
    m_failureMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_retry = new QPushButton(m_failure);
    failureLayout->addWidget(warning, 0, Qt::AlignHCenter);
    failureLayout->addWidget(m_failureMessage);
    failureLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    failureLayout->addStretch(1);
    m_content->addWidget(m_failure);
    // connect ignores a press made while an attempt is already running.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_browser)
            m_browser->connect();
    });

    m_outline = new FileOutlineView(browser, std::move(editors), m_content);
    m_content->addWidget(m_outline);
    connect(m_pathBar, &FilePathBar::uploadRequested, this, [this] {
        // An upload goes into the folder shown now.
        if (m_browser)
            m_outline->chooseUpload(m_browser->currentPath());
    });
    // Child of the outline so it floats over the tree; placeLoadingSpinner puts it in the corner.
    m_loadingSpinner = new BusySpinner(14, m_outline);
    m_loadingSpinner->hide();
    m_stopLoading = new QToolButton(m_outline);
    m_stopLoading->setObjectName(QStringLiteral("file-stop-loading"));
    m_stopLoading->setIcon(SymbolIcons::icon(QStringLiteral("xmark")));
    m_stopLoading->setIconSize(QSize(12, 12));
    m_stopLoading->setFixedSize(18, 18);
    m_stopLoading->setAutoRaise(true);
    // No focus, so a click on it leaves keyboard focus in the tree.
    m_stopLoading->setFocusPolicy(Qt::NoFocus);
    m_stopLoading->hide();
    connect(m_stopLoading, &QToolButton::clicked, this, [this] {
        if (m_browser)
            m_browser->cancelLoading();
    });

    m_transfersDivider = divider(this);
    layout->addWidget(m_transfersDivider);
    m_transfers = new TransferListView(&browser->transfers(), this);
    layout->addWidget(m_transfers);

    connect(browser, &FileBrowserModel::statusChanged, this, &FileBrowserPanel::refreshStatus);
    // The search bar shows only while the browser is ready, so a change of status can hide or show
    // it.
    connect(browser, &FileBrowserModel::statusChanged, this, &FileBrowserPanel::refreshSearchBar);
    connect(browser, &FileBrowserModel::isSearchVisibleChanged, this, &FileBrowserPanel::refreshSearchBar);
    connect(browser, &FileBrowserModel::isLoadingChanged, this, &FileBrowserPanel::refreshStatus);
    connect(browser, &FileBrowserModel::listingNoticeChanged, this, &FileBrowserPanel::refreshListingNotice);
    connect(browser, &FileBrowserModel::generationChanged, this, [this] {
        if (m_browser)
            m_outline->reloadIfNeeded(m_browser->generation());
    });
    connect(&browser->transfers(), &TransferQueue::itemsChanged, this, &FileBrowserPanel::refreshTransfers);
    connect(browser, &FileBrowserModel::nameRequestChanged, this, &FileBrowserPanel::presentName);
    connect(browser, &FileBrowserModel::deleteRequestChanged, this, &FileBrowserPanel::presentDelete);
    connect(browser, &FileBrowserModel::overwriteRequestChanged, this, &FileBrowserPanel::presentOverwrite);
    connect(browser, &FileBrowserModel::keptCopyRequestChanged, this, &FileBrowserPanel::presentKeptCopy);
    connect(browser, &FileBrowserModel::errorTextChanged, this, &FileBrowserPanel::presentError);
    connect(browser, &FileBrowserModel::noticeChanged, this, &FileBrowserPanel::presentNotice);
    if (tab)
        connect(tab, &TerminalTab::stateChanged, this, &FileBrowserPanel::refreshStatus);
    connect(&L10n::shared(), &L10n::languageChanged, this, &FileBrowserPanel::retranslate);

    // The panel may come after the browser has loaded, so the current state is drawn at once
    // rather than on the next signal.
    m_outline->reloadIfNeeded(browser->generation());
    retranslate();
    refreshSearchBar();
    refreshTransfers();
    // What the browser asked while no panel was on screen (an upload that would
    // replace files, an error of a finished transfer) is asked now, once the panel
    // has its place in the window.
    QMetaObject::invokeMethod(this, &FileBrowserPanel::presentPending, Qt::QueuedConnection);
}

FileBrowserPanel::~FileBrowserPanel()
{
    // The dialogs go with the panel, leaving their requests to the browser: the
    // next panel of this browser asks them again.
    for (QDialog* dialog :
         {static_cast<QDialog*>(m_nameDialog.data()), static_cast<QDialog*>(m_deleteDialog.data()),
          static_cast<QDialog*>(m_overwriteDialog.data()), static_cast<QDialog*>(m_errorDialog.data()),
          static_cast<QDialog*>(m_noticeDialog.data())}) {
        if (!dialog)
            continue;
        // Disconnected first, so their finished handlers do not clear the requests when they go.
        dialog->disconnect(this);
        dialog->hide();
        // deleteLater rather than delete, since a dialog may be inside one of its own event
        // handlers.
        dialog->deleteLater();
    }
}

void FileBrowserPanel::presentPending()
{
    // Each present call does nothing when its request is absent or its dialog is already up.
    presentName();
    presentDelete();
    presentOverwrite();
    presentKeptCopy();
    presentError();
    presentNotice();
}

void FileBrowserPanel::retranslate()
{
    m_stopLoading->setToolTip(PlainText::toolTip(L(QStringLiteral("Stop Loading"))));
    // The status texts are set only in refreshStatus, so it runs again in the new language.
    refreshStatus();
}

void FileBrowserPanel::refreshListingNotice()
{
    // The notice shows only while the browser is ready, never over the placeholder or the failure
    // view.
    const bool shown = m_browser && m_browser->listingNotice()
                       && m_browser->status().kind == FileBrowserStatus::Kind::ready;
    m_listingNotice->setText(shown ? *m_browser->listingNotice() : QString());
    m_listingNotice->setVisible(shown);
}

void FileBrowserPanel::refreshStatus()
{
    if (!m_browser)
        return;
    const bool active = m_tab && m_tab->state().isActive();
    const FileBrowserStatus& status = m_browser->status();
    switch (status.kind) {
    case FileBrowserStatus::Kind::waiting:
    case FileBrowserStatus::Kind::connecting:
        // Connecting reads "Opening SFTP…"; waiting reads as waiting for SSH while the tab is
        // active and as not connected otherwise.
        m_placeholderText->setText(status.kind == FileBrowserStatus::Kind::connecting
                                       ? L(QStringLiteral("Opening SFTP…"))
                                   : active ? L(QStringLiteral("Waiting for the SSH connection…"))
                                            : L(QStringLiteral("Not connected")));
        // The spinner turns only while the tab is active and the wait can end by itself.
        m_placeholderSpinner->setVisible(active);
        m_content->setCurrentWidget(m_placeholder);
        break;
    case FileBrowserStatus::Kind::ready:
        m_content->setCurrentWidget(m_outline);
        break;
    case FileBrowserStatus::Kind::failed:
    case FileBrowserStatus::Kind::notAnswering:
    case FileBrowserStatus::Kind::broken:
        // The server's or ssh's own words, as they came.
        m_failureMessage->setText(status.message());
        // A server that stopped answering, or a channel that broke, gets a new
        // channel; the tab stays.
        m_retry->setText(PlainText::mnemonicFree(status.kind == FileBrowserStatus::Kind::failed
                                                     ? L(QStringLiteral("Retry"))
                                                     : L(QStringLiteral("Reconnect"))));
        // Hidden while the tab is inactive: a new attempt would only go back to waiting.
        m_retry->setVisible(active);
        m_content->setCurrentWidget(m_failure);
        break;
    }
    // The loading spinner and its stop button show only over the tree, never over the placeholder
    // or the failure view.
    const bool loading = status.kind == FileBrowserStatus::Kind::ready && m_browser->isLoading();
    m_loadingSpinner->setVisible(loading);
    m_stopLoading->setVisible(loading);
    placeLoadingSpinner();
    refreshListingNotice();
}

void FileBrowserPanel::refreshSearchBar()
{
    if (!m_browser)
        return;
    m_searchBar->setVisible(m_browser->isSearchVisible() && m_browser->status().kind == FileBrowserStatus::Kind::ready);
}

void FileBrowserPanel::refreshTransfers()
{
    if (!m_browser)
        return;
    const bool any = !m_browser->transfers().items().isEmpty();
    m_transfersDivider->setVisible(any);
    m_transfers->setVisible(any);
}

void FileBrowserPanel::placeLoadingSpinner()
{
    // Over the tree's top trailing corner, 8 pixels in, with the stop button before it.
    m_loadingSpinner->move(m_outline->width() - m_loadingSpinner->width() - 8, 8);
    m_loadingSpinner->raise();
    // The button sits 4 pixels left of the spinner and is centred on it: for a spinner 14 high at
    // y 8 and a button 18 high, y is 8 + (14 - 18) / 2 = 6.
    m_stopLoading->move(m_loadingSpinner->x() - m_stopLoading->width() - 4,
                        m_loadingSpinner->y() + (m_loadingSpinner->height() - m_stopLoading->height()) / 2);
    m_stopLoading->raise();
}

void FileBrowserPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The corner moves with the panel's width, so the spinner is placed again after each resize.
    placeLoadingSpinner();
}

// ---- dialogs --------------------------------------------------------------------

QString FileBrowserPanel::deleteTitle(const FileDeleteRequest* request)
{
    if (!request)
        return QString();
    // A single item is named; several are counted, such as "Delete 3 items?".
    if (request->items.size() == 1)
        return L(QStringLiteral("Delete “%@”?"), ByteNames::display(request->items.first().name));
    return L(QStringLiteral("Delete %@ items?"), QString::number(request->items.size()));
}

QString FileBrowserPanel::deleteMessage(const FileDeleteRequest& request)
{
    // A single folder among the items is enough for the stronger warning.
    for (const SFTPFileInfo& item : request.items) {
        if (item.isDirectory())
            return L(QStringLiteral("Folders are deleted with everything inside. This can’t be undone."));
    }
    return L(QStringLiteral("This can’t be undone."));
}

QString FileBrowserPanel::overwriteTitle(const FileOverwriteRequest* request)
{
    if (!request)
        return QString();
    if (request->names.size() == 1)
        return L(QStringLiteral("Replace “%@”?"), ByteNames::display(request->names.first()));
    return L(QStringLiteral("Replace %@ items?"), QString::number(request->names.size()));
}

void FileBrowserPanel::presentName()
{
    if (!m_browser)
        return;
    const std::optional<FileNameRequest>& request = m_browser->nameRequest();
    // A dialog for another request, or one the browser no longer holds, is closed before the
    // current one is asked.
    if (m_nameDialog && (!request || request->id != m_nameDialog->request().id)) {
        m_nameDialog->reject();
        m_nameDialog = nullptr;
    }
    if (!request || m_nameDialog)
        return;
    m_nameDialog = new FileNameField(m_browser, *request, window());
    // The id is copied now, since the browser's request may have changed by the time the dialog
    // finishes.
    const QUuid id = request->id;
    connect(m_nameDialog, &QDialog::finished, this, [this, dialog = m_nameDialog.data(), id] {
        if (m_nameDialog == dialog)
            m_nameDialog = nullptr;
        // Cleared only if the browser still holds this same request, so a newer one set meanwhile
        // survives.
        if (m_browser && m_browser->nameRequest() && m_browser->nameRequest()->id == id)
            m_browser->setNameRequest(std::nullopt);
    });
    m_nameDialog->open();
}

void FileBrowserPanel::presentDelete()
{
    if (!m_browser)
        return;
    const std::optional<FileDeleteRequest>& request = m_browser->deleteRequest();
    if (m_deleteDialog && (!request || request->id != m_deleteDialog->property("requestID").toUuid())) {
        m_deleteDialog->reject();
        m_deleteDialog = nullptr;
    }
    if (!request || m_deleteDialog)
        return;
    // Copied, so the buttons act on the request that was shown even after the browser replaces it.
    const FileDeleteRequest presented = *request;
    m_deleteDialog = makeAlert(window(), QMessageBox::Warning, deleteTitle(&presented), deleteMessage(presented));
    m_deleteDialog->setObjectName(QStringLiteral("file-delete-confirmation"));
    m_deleteDialog->setProperty("requestID", presented.id);
    QPushButton* remove = m_deleteDialog->addButton(PlainText::mnemonicFree(L(QStringLiteral("Delete"))),
                                                    QMessageBox::DestructiveRole);
    QPushButton* cancel = m_deleteDialog->addButton(PlainText::mnemonicFree(L(QStringLiteral("Cancel"))),
                                                    QMessageBox::RejectRole);
    // Cancel is the default and the escape, so Return alone never deletes.
    m_deleteDialog->setDefaultButton(cancel);
    m_deleteDialog->setEscapeButton(cancel);
    connect(remove, &QPushButton::clicked, this, [this, presented] {
        if (m_browser)
            m_browser->performDelete(presented);
    });
    connect(m_deleteDialog, &QDialog::finished, this, [this, dialog = m_deleteDialog.data(), id = presented.id] {
        if (m_deleteDialog == dialog)
            m_deleteDialog = nullptr;
        if (m_browser && m_browser->deleteRequest() && m_browser->deleteRequest()->id == id)
            m_browser->setDeleteRequest(std::nullopt);
    });
    m_deleteDialog->open();
}

void FileBrowserPanel::presentOverwrite()
{
    if (!m_browser)
        return;
    const std::optional<FileOverwriteRequest>& request = m_browser->overwriteRequest();
    if (m_overwriteDialog && (!request || request->id != m_overwriteDialog->property("requestID").toUuid())) {
        m_overwriteDialog->reject();
        m_overwriteDialog = nullptr;
    }
    if (!request || m_overwriteDialog)
        return;
    const FileOverwriteRequest presented = *request;
    m_overwriteDialog = makeAlert(window(), QMessageBox::Warning, overwriteTitle(&presented),
                                  L(QStringLiteral("Files with the same name on the server will be overwritten.")));
    m_overwriteDialog->setObjectName(QStringLiteral("file-overwrite-confirmation"));
    m_overwriteDialog->setProperty("requestID", presented.id);
    QPushButton* replace = m_overwriteDialog->addButton(PlainText::mnemonicFree(L(QStringLiteral("Replace"))),
                                                        QMessageBox::DestructiveRole);
    QPushButton* cancel = m_overwriteDialog->addButton(PlainText::mnemonicFree(L(QStringLiteral("Cancel"))),
                                                       QMessageBox::RejectRole);
    m_overwriteDialog->setDefaultButton(cancel);
    m_overwriteDialog->setEscapeButton(cancel);
    // Replace runs the copy's own action, and a request without one does nothing.
    connect(replace, &QPushButton::clicked, this, [presented] {
        if (presented.perform)
            presented.perform();
    });
    connect(m_overwriteDialog, &QDialog::finished, this, [this, dialog = m_overwriteDialog.data(), id = presented.id] {
        if (m_overwriteDialog == dialog)
            m_overwriteDialog = nullptr;
        if (m_browser && m_browser->overwriteRequest() && m_browser->overwriteRequest()->id == id)
            m_browser->setOverwriteRequest(std::nullopt);
    });
    m_overwriteDialog->open();
}

void FileBrowserPanel::presentError()
{
    if (!m_browser)
        return;
    // The wording is a shared handle: the alert words the error again through it, and its identity
    // tells whether the error is still the same one.
    const SharedWording wording = m_browser->errorWording();
    const std::optional<QString> text = m_browser->errorText();
    // A repeated error while its alert is up is the one already shown.
    if (m_errorDialog && (!text || *text != m_errorDialog->informativeText())) {
        m_errorDialog->reject();
        m_errorDialog = nullptr;
    }
    if (!text || m_errorDialog)
        return;
    m_errorDialog = makeAlert(window(), QMessageBox::Warning, L(QStringLiteral("File Operation Failed")), *text);
    m_errorDialog->setObjectName(QStringLiteral("file-error-alert"));
    QPushButton* ok = m_errorDialog->addButton(PlainText::mnemonicFree(L(QStringLiteral("OK"))),
                                               QMessageBox::AcceptRole);
    // The alert may stay up while the language changes: its texts follow.
    L10nFollow::follow(m_errorDialog, [dialog = m_errorDialog.data(), ok, wording] {
        dialog->setWindowTitle(L(QStringLiteral("File Operation Failed")));
        dialog->setText(L(QStringLiteral("File Operation Failed")));
        dialog->setInformativeText((*wording)());
        ok->setText(PlainText::mnemonicFree(L(QStringLiteral("OK"))));
    });
    connect(m_errorDialog, &QDialog::finished, this, [this, dialog = m_errorDialog.data(), wording] {
        if (m_errorDialog == dialog)
            m_errorDialog = nullptr;
        // Cleared only if the browser still holds this same wording, so a newer error set while
        // the alert was up stays.
        if (m_browser && m_browser->errorWording() == wording)
            m_browser->setErrorText(std::nullopt);
    });
    m_errorDialog->open();
}
