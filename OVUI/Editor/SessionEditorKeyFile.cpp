// Choosing a private key file for the session editor: the standard chooser, or
// one a test puts in its place.
#include "OVUI/Editor/SessionEditorDialog.h"

#include "OVL10n/L10n.h"
#include "OVStorage/SSHKeyScanner.h"

#include <QFileDialog>
#include <QPointer>

namespace {

SessionEditorDialog::KeyFileChooser& keyFileChooser()
{
    static SessionEditorDialog::KeyFileChooser chooser;
    return chooser;
}

std::optional<QString> standardKeyFileChooser(QWidget* parent, const QString& startDirectory)
{
    QFileDialog dialog(parent, L("Choose Private Key"), startDirectory);
    // Key files often sit among hidden files and carry no extension.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

}  // namespace

void SessionEditorDialog::setKeyFileChooser(KeyFileChooser chooser)
{
    keyFileChooser() = std::move(chooser);
}

void SessionEditorDialog::chooseKeyFile()
{
    const KeyFileChooser& chooser = keyFileChooser();
    QPointer<SessionEditorDialog> self(this);
    const std::optional<QString> path = chooser ? chooser(this, SSHKeyScanner::defaultDirectory())
                                                : standardKeyFileChooser(this, SSHKeyScanner::defaultDirectory());
    if (!self || !path || path->isEmpty())
        return;
    m_state.keyPath = *path;
    refreshKeys();
    refresh();
}
