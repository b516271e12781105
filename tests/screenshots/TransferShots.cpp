/*
 * Takes two pictures for each look. One is a transfer list whose failed row shows a long message.
 * The other is the warning about writes an earlier run left unfinished. One local sftp-server
 * client serves every look. Before the loop, SFTPKeptCopies is pointed at a temporary folder and
 * two records are written there. These records are what interruptedWritesNotice() then reports. At
 * the end, English is restored, the folder setting is cleared and the client is closed.
 */
#include "tests/screenshots/TransferShots.h"

#include "tests/screenshots/ShotEventLoop.h"
#include "tests/screenshots/ShotLooks.h"

#include "OVFiles/TransferQueue.h"
#include "OVL10n/L10n.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVUI/Files/TransferListView.h"
#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/KeptCopiesNotice.h"
#include "OVUI/Support/Alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>

void shootTransferMessages(AppModel& model, const ShotSink& sink)
{
    std::shared_ptr<SFTPClient> client;
    try {
        // connect throws when the server program is missing or fails. That is reported as a
        // failure, and no picture is taken.
        client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    } catch (const std::exception& error) {
        sink.fail(QStringLiteral("no local SFTP server: ") + QString::fromLocal8Bit(error.what()));
        return;
    }
    // Records of two interrupted writes, in a folder of the shots' own.
    QTemporaryDir kept;
    SFTPKeptCopies::setFolder(kept.path());
    // One record keeps a hidden copy beside the remote file and the other keeps a local copy, so
    // the notice covers both kinds.
    for (const bool local : {false, true}) {
        SFTPKeptCopies::Entry entry;
        entry.server = QStringLiteral("0f3c5a9e17d2b4c6");
        entry.serverName = QStringLiteral("build-server");
        entry.target = local ? QStringLiteral("/srv/closed/dataset-2026-12.bin")
                             : QStringLiteral("/home/anna/reports/quarterly-report.pdf");
        if (local)
            entry.local = kept.path() + QStringLiteral("/copies/dataset-2026-12.bin.orv-copy-3k2j4h5g6f7d");
        else
            entry.hidden = QStringLiteral("/home/anna/reports/.quarterly-report.pdf.orv-copy-1x9c8v7b6n5m");
        const QString record = SFTPKeptCopies::note(entry);
        SFTPKeptCopies::setKind(record, SFTPKeptCopies::Kind::copy);
        SFTPKeptCopies::release(record);
    }

    for (const Look& look : looks()) {
        L10n::shared().overrideForThisRun(look.language);
        model.settings().setAppearance(look.mode);
        // A new queue for each look, so the list shows exactly one row, failed with this look's
        // language.
        TransferQueue queue;
        queue.setClientProvider([client] { return client; });
        QStringList names;
        for (int i = 0; i < 10; ++i)
            names << QStringLiteral("/home/anna/projects/site/private/key-%1.pem: Permission denied").arg(i);
        // Ten unreadable paths plus "and 4 more", built through L so the text follows the current
        // language.
        const QString message = L(QStringLiteral("Not sent, as they could not be read here:\n%@"), names.join('\n'))
                                + QLatin1Char('\n') + L(QStringLiteral("and %@ more"), QStringLiteral("4"));
        // The item's work throws at once. The row therefore ends in failure carrying the message,
        // and nothing is sent through the client.
        queue.enqueue(std::make_shared<TransferItem>(
            QStringLiteral("site"), TransferItem::Direction::upload, 10,
            [message](SFTPClient&, const SFTPProgress&, const CancellationToken&) { throw OVError(message); }));
        // The wait's result is ignored. If the item is still active, the picture shows that state
        // instead.
        waitFor([&] { return !queue.hasActive(); }, 10000);
        {
            // Scoped so the list is destroyed before the notice appears, and does not linger on
            // screen.
            TransferListView list(&queue);
            list.resize(300, 200);
            list.show();
            settle(150);
            sink.save(look.prefix + QStringLiteral("21-transfer-long-message"), list.grab().toImage());
        }
        const std::optional<ErrorMessage> notice = interruptedWritesNotice();
        if (!notice) {
            sink.fail(QStringLiteral("no notice of the interrupted writes"));
            // Skips only this look's notice. The list picture is already saved.
            continue;
        }
        // unique_ptr deletes the box at the end of each look.
        std::unique_ptr<QMessageBox> box(
            Alerts::make(nullptr, QMessageBox::Warning, notice->title(), notice->message()));
        box->addButton(L(QStringLiteral("OK")), QMessageBox::AcceptRole);
        box->show();
        settle(250);
        sink.save(look.prefix + QStringLiteral("22-kept-copies-notice"), box->grab().toImage());
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    // Cleared before QTemporaryDir removes the folder on return, so nothing goes on using a path
    // that is gone.
    SFTPKeptCopies::setFolder(QString());
    client->close();
}
