// The transfer list as the user sees it, over a real queue: a download written
// under another name than it was given keeps its row, saying which, until the
// user removes it.

#include "tests/support/EventLoopWait.h"

#include "OVUI/Files/TransferListView.h"
#include "OVUI/Support/PlainText.h"

#include "OVL10n/L10n.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

TEST(TransferListTest, ADownloadThatTookAnotherNameKeepsItsRowUntilRemoved)
{
    std::shared_ptr<SFTPClient> client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
    TransferQueue queue;
    queue.setClientProvider([client] { return client; });
    // As the browser does: the completion names the row after the file written.
    auto download = [&queue](const QString& name, const QString& writtenAs) {
        auto row = std::make_shared<std::weak_ptr<TransferItem>>();
        auto item = std::make_shared<TransferItem>(
            name, TransferItem::Direction::download, 1200,
            [](SFTPClient&, const SFTPProgress& progress, const CancellationToken&) { progress(1200); },
            TransferItem::Measure(),
            [row, writtenAs](std::exception_ptr) {
                if (const auto item = row->lock(); item && !writtenAs.isEmpty())
                    item->setName(writtenAs);
            });
        *row = item;
        queue.enqueue(item);
        return item;
    };
    TransferListView list(&queue);
    list.resize(300, 300);
    list.show();
    const auto renamed = download(QStringLiteral("report.pdf"), QStringLiteral("report 2.pdf"));
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    const auto plain = download(QStringLiteral("notes.txt"), QString());
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive() && list.rows().size() == 2; }));

    // The other one leaves after its time; this one stays, saying what happened.
    ASSERT_TRUE(waitUntil([&] { return list.rows().size() == 1; }));
    TransferRow* row = list.rows().first();
    EXPECT_EQ(row->item(), renamed);
    EXPECT_EQ(row->nameLabel()->text(), QStringLiteral("report 2.pdf"));
    EXPECT_EQ(row->detailLabel()->text(),
              QStringLiteral("Done — 1.2 kB. Saved as “report 2.pdf”: “report.pdf” was taken meanwhile."));
    EXPECT_TRUE(list.clearButton()->isVisible());
    EXPECT_EQ(row->button()->toolTip(), PlainText::toolTip(L(QStringLiteral("Remove from List"))));

    QTest::mouseClick(row->button(), Qt::LeftButton);
    EXPECT_TRUE(queue.items().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return list.rows().isEmpty(); }));
    client->close();
}
