/*
 * A prompt for the name of a new folder, a new file or a rename. It starts from the request's
 * proposed name with the part to replace selected. On OK it hands a copy of the request, with the
 * typed name, to the browser's commitName and then accepts; Cancel only rejects.
 */
#include "OVUI/Files/FileNameField.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/PlainText.h"

#include "OVL10n/L10n.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

FileNameField::FileNameField(FileBrowserModel* browser, FileNameRequest request, QWidget* parent)
    : QDialog(parent), m_browser(browser), m_request(std::move(request))
{
    setObjectName(QStringLiteral("file-name-field"));
    // The dialog is deleted once closed, which clears any QPointer kept to it, such as the
    // panel's.
    setAttribute(Qt::WA_DeleteOnClose);
    Alerts::preparePrompt(this, title(m_request));
    auto* layout = new QVBoxLayout(this);
    QLabel* heading = PlainText::label(title(m_request), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(L(QStringLiteral("Name")));
    m_field->setText(m_request.name);
    m_field->setMinimumWidth(260);
    // Typing replaces the proposal: all of a new folder's name, and of a new file's
    // or a rename the part before the extension (".bashrc" and "archive." have none
    // to keep).
    const qsizetype dot = m_request.name.lastIndexOf(QLatin1Char('.'));
    const bool keepsExtension = !std::holds_alternative<FileNameRequest::NewFolder>(m_request.kind) && dot > 0
                                && dot < m_request.name.size() - 1;
    // For "report.tar.gz" the last dot is at 10, so "report.tar" is selected and ".gz" kept.
    m_field->setSelection(0, keepsExtension ? dot : m_request.name.size());
    m_field->setFocus();
    layout->addWidget(m_field);
    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(PlainText::mnemonicFree(L(QStringLiteral("OK"))), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(PlainText::mnemonicFree(L(QStringLiteral("Cancel"))), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // A copy, so m_request keeps the proposal; only the name is replaced.
        FileNameRequest answered = m_request;
        answered.name = m_field->text();
        // Committed only while a browser is held; the dialog accepts and closes either way.
        if (m_browser)
            m_browser->commitName(answered);
        accept();
    });
    // Rejecting commits nothing.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString FileNameField::title(const FileNameRequest& request)
{
    if (std::holds_alternative<FileNameRequest::NewFolder>(request.kind))
        return L(QStringLiteral("New Folder"));
    if (std::holds_alternative<FileNameRequest::NewFile>(request.kind))
        return L(QStringLiteral("New File"));
    // Any kind other than a new folder or new file is titled as a rename.
    return L(QStringLiteral("Rename"));
}
