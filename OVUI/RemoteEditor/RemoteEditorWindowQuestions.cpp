#include "OVUI/RemoteEditor/RemoteEditorWindowController.h"

#include "OVUI/RemoteEditor/EditorStatusBar.h"
#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/PlainText.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVSFTP/SFTPLinks.h"

#include <QLabel>
#include <QPushButton>

// The questions and alerts of a remote editor window, each a window-modal sheet.

// ---- Sheets -------------------------------------------------------------------------

void RemoteEditorWindowController::showSheet(QMessageBox::Icon icon, Text title, Text informative,
                                             std::vector<std::pair<Text, QMessageBox::ButtonRole>> buttons,
                                             std::function<void(int)> answer)
{
    // Its texts are set, and follow the language, below.
    QMessageBox* box = Alerts::make(this, icon, QString(), QString());
    box->setObjectName(QStringLiteral("remote-editor-sheet"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    std::vector<QAbstractButton*> added;
    for (const auto& [text, role] : buttons) {
        QPushButton* button = box->addButton(QString(), role);
        added.push_back(button);
        if (role == QMessageBox::RejectRole)
            box->setEscapeButton(button);
    }
    if (!added.empty())
        box->setDefaultButton(static_cast<QPushButton*>(added.front()));
    // The question may wait while the language changes: its texts follow.
    L10nFollow::follow(box, [box, title = std::move(title), informative = std::move(informative),
                             buttons = std::move(buttons), added] {
        box->setWindowTitle(title());
        box->setText(title());
        box->setInformativeText(informative());
        // The informative text is a label of its own, made with its first text; it
        // must not guess rich text either.
        if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            info->setTextFormat(Qt::PlainText);
        for (size_t i = 0; i < added.size(); ++i)
            added[i]->setText(PlainText::mnemonicFree(buttons[i].first()));
    });
    connect(box, &QDialog::finished, this, [this, box, added, answer = std::move(answer)] {
        const auto found = std::find(added.begin(), added.end(), box->clickedButton());
        m_sheet = nullptr;
        if (answer)
            answer(found == added.end() ? -1 : int(found - added.begin()));
    });
    m_sheet = box;
    box->open();
}

// ---- Questions ---------------------------------------------------------------------

void RemoteEditorWindowController::askOverwrite(const ServerCopy& current, std::function<void()> then)
{
    // Whatever the answer, this server copy has been asked about: the activation
    // that follows the question must not ask about it again (with Reload, which
    // drops the edits, as its default).
    m_ignoredServerChange = current;
    // Overwrite writes through the link the question named, and through no other.
    const auto overwrite = [this, link = current.linkTarget, then] {
        m_acceptedLink = link;
        save(true, then);
    };
    const auto notSaved = [this] {
        m_statusBar->setMessage([] { return L(QStringLiteral("Not saved")); });
        emit saveFinished(false);
    };
    // Their version (or the file a link now leads to) is on the server, the user's
    // only here: Cancel, first and the default, keeps both.
    const auto askKeepingBoth = [this, overwrite, notSaved](auto title, auto text) {
        showSheet(QMessageBox::Warning, title, text,
                  {{[] { return L(QStringLiteral("Cancel")); }, QMessageBox::RejectRole},
                   {[] { return L(QStringLiteral("Overwrite")); }, QMessageBox::AcceptRole},
                   {[] { return L(QStringLiteral("Discard Mine and Reload")); }, QMessageBox::DestructiveRole}},
                  [this, overwrite, notSaved](int answer) {
                      if (answer == 1)
                          overwrite();
                      else if (answer == 2)
                          load();
                      else
                          notSaved();
                  });
    };
    if (isNewLink(current)) {
        // No save of ours makes a link: someone else did, and writing goes where it
        // leads (a link to a name that does not exist makes a file there). Cancel
        // comes first: it is the default.
        const QString target = SFTPLinks::shownTarget(current.linkTarget.value_or(QString()));
        const auto title = [name = fileName()] { return L(QStringLiteral("“%@” is now a link on the server"), name); };
        if (current.leadsNowhere()) {
            showSheet(
                QMessageBox::Warning, title,
                [target] {
                    return L(QStringLiteral("After you opened it, the file was replaced by a symbolic link to “%@”, "
                                            "where no file exists. Saving would make a new file there with your "
                                            "text. Save it there?"),
                             target);
                },
                {{[] { return L(QStringLiteral("Cancel")); }, QMessageBox::RejectRole},
                 {[] { return L(QStringLiteral("Save")); }, QMessageBox::AcceptRole}},
                [overwrite, notSaved](int answer) { answer == 1 ? overwrite() : notSaved(); });
            return;
        }
        askKeepingBoth(title, [target] {
            return L(QStringLiteral("After you opened it, the file was replaced by a symbolic link to “%@”. "
                                    "Overwrite the file the link leads to with your text?"),
                     target);
        });
        return;
    }
    if (m_lastSaveFailed) {
        // The change may be our own failed write: nobody else is blamed, and the
        // text that would repair the file is the default.
        showSheet(
            QMessageBox::Warning,
            [name = fileName()] { return L(QStringLiteral("The last save of “%@” failed"), name); },
            [] {
                return L(
                    QStringLiteral("The file on the server has changed since it was loaded, possibly by that failed "
                                   "save, so it may be incomplete. Write your text over it?"));
            },
            {{[] { return L(QStringLiteral("Overwrite")); }, QMessageBox::AcceptRole},
             {[] { return L(QStringLiteral("Cancel")); }, QMessageBox::RejectRole}},
            [overwrite, notSaved](int answer) { answer == 0 ? overwrite() : notSaved(); });
        return;
    }
    askKeepingBoth([name = fileName()] { return L(QStringLiteral("“%@” was changed on the server"), name); },
                   [] {
                       return L(QStringLiteral("Someone or something modified the file after you opened it. "
                                               "Overwrite their changes with yours?"));
                   });
}

void RemoteEditorWindowController::askWriteReadOnly(bool force, std::function<void()> then)
{
    // Cancel comes first: it is the default.
    showSheet(
        QMessageBox::Warning, [name = fileName()] { return L(QStringLiteral("“%@” is read-only"), name); },
        [] {
            return L(
                QStringLiteral("The file’s permissions don’t allow writing it. Save it anyway? Its permissions stay as "
                               "they are."));
        },
        {{[] { return L(QStringLiteral("Cancel")); }, QMessageBox::RejectRole},
         {[] { return L(QStringLiteral("Save Anyway")); }, QMessageBox::AcceptRole}},
        [this, force, then = std::move(then)](int answer) {
            if (answer == 1) {
                save(force, then, true);
            } else {
                m_statusBar->setMessage([] { return L(QStringLiteral("Not saved")); });
                emit saveFinished(false);
            }
        });
}

void RemoteEditorWindowController::askConversion(bool force, std::function<void()> then)
{
    // The letters shown are written as shown, for good: where a few of them were
    // read in the wrong set (a short file taken for Latin-1), converting would
    // make them wrong in the file too. Cancel comes first: it is the default.
    showSheet(
        QMessageBox::Warning, [name = fileName()] { return L(QStringLiteral("Convert “%@” to UTF-8?"), name); },
        [encoding = QString::fromLatin1(m_file.encoding)] {
            return L(QStringLiteral("Some characters can’t be written in the file’s encoding (%@). Saving converts the "
                                    "whole file to UTF-8."),
                     encoding);
        },
        {{[] { return L(QStringLiteral("Cancel")); }, QMessageBox::RejectRole},
         {[] { return L(QStringLiteral("Convert to UTF-8")); }, QMessageBox::AcceptRole}},
        [this, force, then = std::move(then)](int answer) {
            if (answer == 1) {
                m_file.encoding = QByteArrayLiteral("UTF-8");
                m_file.byteOrderMark = false;
                save(force, then);
            } else {
                m_statusBar->setMessage([] { return L(QStringLiteral("Not saved")); });
                emit saveFinished(false);
            }
        });
}

void RemoteEditorWindowController::offerReload(const ServerCopy& current)
{
    // A file gone from the server, or from behind the link it was opened through,
    // has nothing to reload; the save makes it again.
    const bool newLink = isNewLink(current);
    if (current.isGone() || (current.leadsNowhere() && !newLink))
        return;
    if (!changedOnServer(current) || alreadyAskedAbout(current) || m_sheet)
        return;
    m_ignoredServerChange = current;
    // The text here may be the only copy of the user's work: keeping it comes first
    // and is the default; the second button reloads.
    const auto offerKeepingMine = [this](QMessageBox::Icon icon, Text title, Text text, Text reload,
                                         QMessageBox::ButtonRole reloadRole) {
        showSheet(icon, std::move(title), std::move(text),
                  {{[] { return L(QStringLiteral("Keep My Version")); }, QMessageBox::RejectRole},
                   {std::move(reload), reloadRole}},
                  [this](int answer) {
                      if (answer == 1)
                          load();
                  });
    };
    if (newLink) {
        // Said as the save's question says it, and keeping the text here is the
        // default: what the link leads to is not the file that was opened.
        const QString target = SFTPLinks::shownTarget(current.linkTarget.value_or(QString()));
        const auto title = [name = fileName()] { return L(QStringLiteral("“%@” is now a link on the server"), name); };
        if (current.leadsNowhere()) {
            showSheet(QMessageBox::Warning, title,
                      [target] {
                          return L(
                              QStringLiteral("After you opened it, the file was replaced by a symbolic link to “%@”, "
                                             "where no file exists. Your text is kept here; saving asks before it "
                                             "writes there."),
                              target);
                      },
                      {{[] { return L(QStringLiteral("OK")); }, QMessageBox::AcceptRole}}, {});
            return;
        }
        offerKeepingMine(
            QMessageBox::Warning, title,
            m_isDirty ? Text([target] {
                return L(QStringLiteral("After you opened it, the file was replaced by a symbolic link to “%@”. "
                                        "Reloading shows what the link leads to and discards your unsaved changes."),
                         target);
            })
                      : Text([target] {
                            return L(QStringLiteral("After you opened it, the file was replaced by a symbolic link "
                                                    "to “%@”. Reload to see what the link leads to?"),
                                     target);
                        }),
            [] { return L(QStringLiteral("Reload")); }, QMessageBox::AcceptRole);
        return;
    }
    if (m_lastSaveFailed) {
        // Reloading would drop the only whole copy of the user's text for a file
        // our failed save may have left incomplete: keeping it is the default.
        offerKeepingMine(
            QMessageBox::Warning,
            [name = fileName()] { return L(QStringLiteral("The last save of “%@” failed"), name); },
            [] {
                return L(
                    QStringLiteral("The file on the server has changed since it was loaded, possibly by that failed "
                                   "save, so it may be incomplete. Your text is kept here: save it again to replace "
                                   "the file."));
            },
            [] { return L(QStringLiteral("Discard Mine and Reload")); }, QMessageBox::DestructiveRole);
        return;
    }
    const auto title = [name = fileName()] { return L(QStringLiteral("“%@” changed on the server"), name); };
    if (m_isDirty) {
        // The edits are the only copy of the user's text: keeping them is the default.
        offerKeepingMine(
            QMessageBox::Information, title,
            [] { return L(QStringLiteral("You have unsaved changes. Reloading will discard them.")); },
            [] { return L(QStringLiteral("Reload")); }, QMessageBox::AcceptRole);
        return;
    }
    showSheet(
        QMessageBox::Information, title, [] { return L(QStringLiteral("Reload to see the current version?")); },
        {{[] { return L(QStringLiteral("Reload")); }, QMessageBox::AcceptRole},
         {[] { return L(QStringLiteral("Keep My Version")); }, QMessageBox::RejectRole}},
        [this](int answer) {
            if (answer == 0)
                load();
        });
}
