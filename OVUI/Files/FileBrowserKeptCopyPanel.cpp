// The panel's questions about copies of originals that stopped writes left, and
// the notice of what a put back left for the user.

#include "OVUI/Files/FileBrowserPanel.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/PlainText.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPLinks.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QMessageBox>
#include <QPushButton>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace {

// Every label shows its text as written: the texts hold remote names.
QMessageBox* makeAlert(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    QMessageBox* box = Alerts::make(parent, icon, title, message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

struct KeptCopyWords {
    QString title;
    QString text;
};

// The question's title and text, in the language of the moment.
KeptCopyWords keptCopyWords(const FileKeptCopyRequest& presented)
{
    const QString copy = presented.copyIsLocal
                             ? L(QStringLiteral("on this computer in “%@”"), ByteNames::display(presented.copy))
                             : L(QStringLiteral("on the server as “%@”"), ByteNames::display(presented.copy));
    const QString name = ByteNames::display(SFTPClient::name(presented.target));
    const QString target = ByteNames::display(presented.target);
    // A put back stopped half-way: said whatever the file looks like now, with
    // where the copy it kept of what it was writing over is.
    const bool interrupted = presented.putBackInterrupted && presented.found != SFTPStoppedWrites::Found::putBackAsLeft
                             && !presented.otherWriter;
    using Found = SFTPStoppedWrites::Found;
    QString title;
    QString text;
    switch (presented.found) {
    case Found::asLeft:
        title = L(QStringLiteral("Put back the original of “%@”?"), name);
        text = L(QStringLiteral("A write over “%1$@” stopped before it ended, so the file may be incomplete. A whole "
                                "copy of its original is kept %2$@."),
                 target, copy);
        break;
    case Found::putBackAsLeft:
        title = L(QStringLiteral("Putting back the original of “%@” was interrupted"), name);
        text = L(QStringLiteral("Putting the original back over “%1$@” stopped before it ended, so the file may be "
                                "neither version. A whole copy of its original is still kept %2$@."),
                 target, copy);
        break;
    case Found::unclear:
        // Size and time that may be either version's, a look that failed, or
        // something other than a file at the name.
        title = interrupted ? L(QStringLiteral("Putting back the original of “%@” was interrupted"), name)
                            : L(QStringLiteral("Put back the original of “%@”?"), name);
        // The write did not stop: another program wrote the file while it ran.
        if (presented.otherWriter && presented.putBackInterrupted) {
            text = L(QStringLiteral("Another program wrote “%1$@” on the server while Orvalis put its original back "
                                    "over it, so the file may hold parts of both versions and neither whole. A whole "
                                    "copy of its original is still kept %2$@. Putting it back again first keeps a copy "
                                    "of the file as it is now."),
                     target, copy);
            break;
        }
        if (presented.otherWriter) {
            text = L(QStringLiteral("Another program wrote “%1$@” on the server while Orvalis wrote it, so the file "
                                    "may hold parts of both versions and neither whole. A whole copy of its original "
                                    "is kept %2$@. Putting it back first keeps a copy of the file as it is now."),
                     target, copy);
            break;
        }
        text = L(QStringLiteral("A write over “%1$@” stopped before it ended, and Orvalis cannot tell whether the file "
                                "was written again since. A whole copy of its original is kept %2$@. Putting it back "
                                "first keeps a copy of the file as it is now, unless its bytes show it is only what "
                                "the stopped write left."),
                 target, copy);
        break;
    case Found::changed:
        // A file another program wrote anew since the write stopped is no longer the
        // incomplete one: keeping it is the answer that loses nothing.
        title = L(QStringLiteral("Keep “%@” as it is now?"), name);
        text = L(QStringLiteral("A write over “%1$@” stopped before it ended, but the file changed on the server "
                                "since: another program wrote it again. A whole copy of the original from before "
                                "that write is kept %2$@. Keeping the file removes that copy; putting the original "
                                "back writes over the newer file."),
                 target, copy);
        break;
    case Found::copyGone:
        title = L(QStringLiteral("The copy of the original of “%@” is gone"), name);
        text = L(QStringLiteral(
                     "A write over “%1$@” stopped before it ended, so the file may be incomplete, but the "
                     "whole copy of its original that was kept %2$@ is no longer there: the original cannot be put "
                     "back. Forgetting the copy stops Orvalis from asking about this file."),
                 target, copy);
        break;
    case Found::copyDamaged:
        // Cut short or written to since it was kept: putting it back would not give
        // the original back, and removing it may lose what is left of it.
        title = L(QStringLiteral("The copy of the original of “%@” was changed"), name);
        text = L(QStringLiteral("A write over “%1$@” stopped before it ended, so the file may be incomplete, but the "
                                "copy of its original kept %2$@ was changed after it was kept, and putting it back "
                                "would not give the original back. Nothing is removed: look at the copy yourself."),
                 target, copy);
        break;
    case Found::link:
        // Putting back through it writes into whatever file it leads to: only when
        // the user, told where, says so.
        title = L(QStringLiteral("“%@” is now a link on the server"), name);
        text = presented.linkTarget
                   ? L(QStringLiteral("A write over “%1$@” stopped before it ended, and the file was replaced since by "
                                      "a symbolic link to “%2$@”. Putting the original back would write it into the "
                                      "file the link leads to. A whole copy of the original is kept %3$@."),
                       target, SFTPLinks::shownTarget(*presented.linkTarget), copy)
                   : L(QStringLiteral("A write over “%1$@” stopped before it ended, and the file was replaced since by "
                                      "a symbolic link. A whole copy of the original is kept %2$@."),
                       target, copy);
        break;
    }
    if (interrupted)
        text += QLatin1Char(' ')
                + L(QStringLiteral("Putting the original back over it was interrupted before it ended."));
    if (presented.putBackInterrupted && presented.keptBefore)
        text += QLatin1Char(' ')
                + L(QStringLiteral("A whole copy of the file as it was before that put back is kept %@."),
                    presented.keptBeforeIsLocal
                        ? L(QStringLiteral("on this computer in “%@”"), ByteNames::display(*presented.keptBefore))
                        : L(QStringLiteral("on the server as “%@”"), ByteNames::display(*presented.keptBefore)));
    return {title, text};
}

}  // namespace

void FileBrowserPanel::presentKeptCopy()
{
    if (!m_browser)
        return;
    const std::optional<FileKeptCopyRequest>& request = m_browser->keptCopyRequest();
    if (m_keptCopyDialog && (!request || request->id != m_keptCopyDialog->property("requestID").toUuid())) {
        m_keptCopyDialog->reject();
        m_keptCopyDialog = nullptr;
    }
    if (!request || m_keptCopyDialog)
        return;
    const FileKeptCopyRequest presented = *request;
    using Found = SFTPStoppedWrites::Found;
    using Answer = SFTPStoppedWrites::Answer;
    const KeptCopyWords words = keptCopyWords(presented);
    m_keptCopyDialog = makeAlert(window(), QMessageBox::Warning, words.title, words.text);
    m_keptCopyDialog->setObjectName(QStringLiteral("file-kept-copy-question"));
    m_keptCopyDialog->setProperty("requestID", presented.id);
    // Each button with the words of its label, worded again after a switch.
    std::vector<std::pair<QPushButton*, std::function<QString()>>> labels;
    const auto add = [this, &labels](const std::function<QString()>& label, QMessageBox::ButtonRole role,
                                     const std::function<void()>& action) {
        QPushButton* button = m_keptCopyDialog->addButton(PlainText::mnemonicFree(label()), role);
        labels.emplace_back(button, label);
        connect(button, &QPushButton::clicked, this, [action] {
            if (action)
                action();
        });
        return button;
    };
    const Answer first = SFTPStoppedWrites::offeredFirst(presented.found);
    std::map<Answer, QPushButton*> buttons;
    if (presented.found == Found::copyGone) {
        buttons[Answer::forget] = add([] { return L(QStringLiteral("Forget")); }, QMessageBox::AcceptRole,
                                      presented.forget);
    } else if (presented.found == Found::link) {
        // Only through the link the question names; one that cannot be read is
        // not written through.
        if (presented.linkTarget)
            buttons[Answer::putBack] = add([] { return L(QStringLiteral("Put Back Through the Link")); },
                                           QMessageBox::DestructiveRole, presented.perform);
    } else if (presented.found != Found::copyDamaged) {
        // Keep lets the copy go, so it is offered only where the file is known to be
        // another whole version.
        if (first == Answer::keep)
            buttons[Answer::keep] = add([] { return L(QStringLiteral("Keep")); }, QMessageBox::AcceptRole,
                                        presented.keep);
        buttons[Answer::putBack] = add(
            [] { return L(QStringLiteral("Put Back")); },
            first == Answer::putBack ? QMessageBox::AcceptRole : QMessageBox::DestructiveRole, presented.perform);
    }
    const bool throughLink = presented.found == Found::link;
    const std::function<QString()> laterLabel = [throughLink] {
        return throughLink ? L(QStringLiteral("Cancel")) : L(QStringLiteral("Not Now"));
    };
    QPushButton* later = m_keptCopyDialog->addButton(PlainText::mnemonicFree(laterLabel()), QMessageBox::RejectRole);
    labels.emplace_back(later, laterLabel);
    buttons[Answer::notNow] = later;
    // The first answer is decided in one place, for every kind of offer.
    const auto byDefault = buttons.find(first);
    m_keptCopyDialog->setDefaultButton(byDefault != buttons.end() ? byDefault->second : later);
    m_keptCopyDialog->setEscapeButton(later);
    connect(m_keptCopyDialog, &QDialog::finished, this, [this, dialog = m_keptCopyDialog.data(), id = presented.id] {
        if (m_keptCopyDialog == dialog)
            m_keptCopyDialog = nullptr;
        if (m_browser && m_browser->keptCopyRequest() && m_browser->keptCopyRequest()->id == id)
            m_browser->setKeptCopyRequest(std::nullopt);
    });
    // The question waits for the user, who may switch the language first.
    L10nFollow::follow(m_keptCopyDialog, [box = m_keptCopyDialog.data(), presented, labels] {
        const KeptCopyWords now = keptCopyWords(presented);
        box->setWindowTitle(now.title);
        box->setText(now.title);
        box->setInformativeText(now.text);
        for (const auto& [button, label] : labels)
            button->setText(PlainText::mnemonicFree(label()));
    });
    m_keptCopyDialog->open();
}

void FileBrowserPanel::presentNotice()
{
    if (!m_browser)
        return;
    const std::optional<FileNotice>& notice = m_browser->notice();
    if (m_noticeDialog && (!notice || notice->id != m_noticeDialog->property("noticeID").toUuid())) {
        m_noticeDialog->reject();
        m_noticeDialog = nullptr;
    }
    if (!notice || m_noticeDialog)
        return;
    QMessageBox* box = makeAlert(window(), QMessageBox::Information, wordedNow(notice->title), wordedNow(notice->text));
    m_noticeDialog = box;
    box->setObjectName(QStringLiteral("file-notice-alert"));
    box->setProperty("noticeID", notice->id);
    QPushButton* ok = box->addButton(PlainText::mnemonicFree(L(QStringLiteral("OK"))), QMessageBox::AcceptRole);
    // The notice waits for the user, who may switch the language first.
    L10nFollow::follow(box, [box, ok, title = notice->title, text = notice->text] {
        box->setWindowTitle(wordedNow(title));
        box->setText(wordedNow(title));
        box->setInformativeText(wordedNow(text));
        ok->setText(PlainText::mnemonicFree(L(QStringLiteral("OK"))));
    });
    connect(m_noticeDialog, &QDialog::finished, this, [this, dialog = m_noticeDialog.data(), id = notice->id] {
        if (m_noticeDialog == dialog)
            m_noticeDialog = nullptr;
        if (m_browser && m_browser->notice() && m_browser->notice()->id == id)
            m_browser->setNotice(std::nullopt);
    });
    m_noticeDialog->open();
}
