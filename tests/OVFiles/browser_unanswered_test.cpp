// A browser over a scripted server that never ends a listing or never answers a
// request: the folder is shown up to the cap with a notice, a navigation replaces a
// load left hanging, the user can stop it, and a request unanswered for too long
// is reported.

#include "tests/support/EventLoopWait.h"

#include "OVFiles/FileBrowserModel.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

class BrowserUnansweredTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    void TearDown() override
    {
        browser.disconnect();
        EXPECT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    }
    // A browser with a client of the scripted server, showing its home folder.
    void adopt(const QStringList& options)
    {
        client = SFTPClient::connect(QStringLiteral(ORV_SFTP_FAKE_SERVER),
                                     QStringList{QStringLiteral("folders"), dir.filePath(QStringLiteral("log"))}
                                         + options);
        browser.adoptClientForTesting(client);
        browser.open(QStringLiteral("/home"));
        ASSERT_TRUE(waitUntil([&] { return browser.currentPath() == QLatin1String("/home") && !browser.isLoading(); }));
    }
    QString serverLog() const
    {
        QFile log(dir.filePath(QStringLiteral("log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    QStringList names() const
    {
        QStringList out;
        for (const FileNode::Ptr& node : browser.rootNodes())
            out << node->name();
        return out;
    }

    QTemporaryDir dir;
    FileBrowserModel browser{nullptr, SSHCommandBuilder{}};
    std::shared_ptr<SFTPClient> client;
};

}  // namespace

TEST_F(BrowserUnansweredTest, EndlessFolderIsShownUpToTheCapWithANotice)
{
    adopt({QStringLiteral("names=500")});
    EXPECT_FALSE(browser.listingNotice());
    browser.setListingLimitsForTesting({2000, 1 << 30});
    browser.open(QStringLiteral("/endless"));
    ASSERT_TRUE(waitUntil([&] { return browser.currentPath() == QLatin1String("/endless") && !browser.isLoading(); }));
    EXPECT_EQ(browser.rootNodes().size(), 2001u) << "the cap and the \"..\" row";
    ASSERT_TRUE(browser.listingNotice());
    EXPECT_EQ(*browser.listingNotice(),
              L(QStringLiteral("“%1$@” holds more entries than are shown: only the first %2$@ are listed."),
                QStringLiteral("endless"), QLocale().toString(2000)));
    // It stays on the panel: a switch of the language words it again.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    EXPECT_EQ(*browser.listingNotice(),
              L(QStringLiteral("“%1$@” holds more entries than are shown: only the first %2$@ are listed."),
                QStringLiteral("endless"), L10nLocale::current().toString(2000)));
    EXPECT_FALSE(browser.listingNotice()->contains(QStringLiteral("holds more entries")));
    L10n::shared().overrideForThisRun(AppLanguage::english);
    // Back in a folder listed whole, the notice goes.
    browser.goUp();
    ASSERT_TRUE(waitUntil([&] { return browser.currentPath() == QLatin1String("/") && !browser.isLoading(); }));
    EXPECT_FALSE(browser.listingNotice());
}

TEST_F(BrowserUnansweredTest, NavigationReplacesAHangingLoadAndCancelStopsIt)
{
    adopt({QStringLiteral("never=/fifo")});
    const qint64 shown = browser.generation();

    // The server never answers for /fifo; the next folder asked for is shown anyway.
    browser.open(QStringLiteral("/fifo"));
    EXPECT_TRUE(browser.isLoading());
    browser.open(QStringLiteral("/home/sub"));
    ASSERT_TRUE(waitUntil([&] { return browser.currentPath() == QLatin1String("/home/sub") && !browser.isLoading(); }));
    EXPECT_EQ(names(), (QStringList{"..", "sub", "a", "b"}));

    // Stopping a hanging load leaves what is shown, and no request behind.
    browser.open(QStringLiteral("/fifo"));
    ASSERT_TRUE(waitUntil([&] { return serverLog().count(QStringLiteral("TYPE 16 /fifo")) == 2; }));
    browser.cancelLoading();
    ASSERT_TRUE(waitUntil([&] { return !browser.isLoading(); }));
    EXPECT_EQ(browser.currentPath(), QStringLiteral("/home/sub"));
    EXPECT_GT(browser.generation(), shown);
    ASSERT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return client->connection().pendingCount() == 0; }));
    EXPECT_EQ(browser.status(), FileBrowserStatus::ready());
}

TEST_F(BrowserUnansweredTest, RequestWithoutReplyInTimeIsReported)
{
    adopt({QStringLiteral("never=/fifo")});
    browser.setAnswerTimeout(300ms);
    browser.open(QStringLiteral("/fifo"));
    ASSERT_TRUE(waitUntil([&] { return browser.status().kind == FileBrowserStatus::Kind::notAnswering; }));
    EXPECT_EQ(browser.status().message(), L(QStringLiteral("The server is not answering")));
    EXPECT_FALSE(browser.isLoading());
    EXPECT_EQ(browser.currentPath(), QStringLiteral("/home"));
    EXPECT_EQ(browser.client(), client) << "kept until the user reconnects";
}

TEST_F(BrowserUnansweredTest, EveryRequestTheUserStartsShowsItsWaitCanBeStoppedAndTimesOut)
{
    // The server never answers anything that names /home/fifo. Each request a user
    // starts there shows the browser busy at once, and after the answer time the
    // browser says the server is not answering and offers a new channel.
    adopt({QStringLiteral("never=/home/fifo")});
    const QString local = dir.filePath(QStringLiteral("fifo"));
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SFTPFileInfo a;
    a.name = QStringLiteral("a");
    a.path = QStringLiteral("/home/a");
    SFTPFileInfo fifo;
    fifo.name = QStringLiteral("fifo");
    fifo.path = QStringLiteral("/home/fifo");
    const std::pair<const char*, std::function<void()>> requests[] = {
        {"new folder",
         [&] {
             browser.commitName({QUuid::createUuid(), FileNameRequest::NewFolder{"/home"}, QStringLiteral("fifo")});
         }},
        {"new file",
         [&] {
             browser.commitName({QUuid::createUuid(), FileNameRequest::NewFile{"/home"}, QStringLiteral("fifo")});
         }},
        {"rename",
         [&] {
             browser.commitName({QUuid::createUuid(), FileNameRequest::Rename{a.path}, fifo.name});
         }},
        {"delete",
         [&] {
             browser.performDelete({QUuid::createUuid(), {fifo}});
         }},
        {"upload check", [&] { browser.upload({local}, QStringLiteral("/home")); }},
    };
    for (const auto& [what, start] : requests) {
        SCOPED_TRACE(what);
        browser.adoptClientForTesting(client);
        browser.setAnswerTimeout(300ms);
        start();
        EXPECT_TRUE(browser.isLoading()) << "the wait shows at once";
        ASSERT_TRUE(waitUntil([&] { return browser.status().kind == FileBrowserStatus::Kind::notAnswering; }));
        EXPECT_EQ(browser.status().message(), L(QStringLiteral("The server is not answering")));
        ASSERT_TRUE(waitUntil([&] { return !browser.isLoading(); }));
        // Nothing is sent after a check that got no answer; the row says why.
        const bool check = QByteArray(what) == "upload check";
        ASSERT_EQ(browser.transfers().items().size(), check ? 1 : 0);
        if (check) {
            const TransferQueue::Item unsent = browser.transfers().items().first();
            EXPECT_EQ(unsent->name(), QStringLiteral("fifo"));
            EXPECT_EQ(unsent->state(), TransferItem::State::failed(L(QStringLiteral("The server is not answering"))));
            EXPECT_FALSE(unsent->isWorking());
            browser.transfers().remove(unsent->id());
        }

        // Without a time limit, the user stops it.
        browser.adoptClientForTesting(client);
        browser.setAnswerTimeout(0ms);
        start();
        EXPECT_TRUE(browser.isLoading());
        browser.cancelLoading();
        ASSERT_TRUE(waitUntil([&] { return !browser.isLoading() && FileBrowserModel::runningTasks() == 0; }));
        EXPECT_EQ(browser.status(), FileBrowserStatus::ready());
        ASSERT_EQ(browser.transfers().items().size(), check ? 1 : 0);
        if (check) {
            EXPECT_EQ(browser.transfers().items().first()->state(), TransferItem::State::cancelled());
            browser.transfers().clearFinished();
        }
    }
    EXPECT_TRUE(waitUntil([&] { return client->connection().pendingCount() == 0; }));
}

TEST_F(BrowserUnansweredTest, CancellingAnUploadWhoseRequestHangsTakesEffectAtOnce)
{
    // A server that never answers an OPEN: the upload waits on it, and its row's
    // Cancel ends it at once, not after the connection's answer time.
    client = SFTPClient::connect(
        QStringLiteral(ORV_SFTP_FAKE_SERVER),
        {QStringLiteral("file"), dir.filePath(QStringLiteral("log")), QStringLiteral("open=never")});
    browser.adoptClientForTesting(client);
    const QString local = dir.filePath(QStringLiteral("good.txt"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(18, 'x'));
    file.close();
    // The server says a file of that name is there: replacing it is asked first.
    browser.upload({local}, QStringLiteral("/home"));
    ASSERT_TRUE(waitUntil([&] { return browser.overwriteRequest().has_value(); }));
    const FileOverwriteRequest replace = *browser.overwriteRequest();
    browser.setOverwriteRequest(std::nullopt);
    replace.perform();
    ASSERT_TRUE(waitUntil([&] { return serverLog().contains(QStringLiteral("OPEN ")); }));
    ASSERT_EQ(browser.transfers().items().size(), 1);
    const TransferQueue::Item item = browser.transfers().items().first();
    ASSERT_EQ(item->state().kind, TransferItem::State::Kind::running);
    item->cancel();
    EXPECT_TRUE(waitUntil([&] { return item->state().kind == TransferItem::State::Kind::cancelled; }))
        << "the row still waits for the server";
}

TEST_F(BrowserUnansweredTest, ABrokenChannelIsDroppedAndOffersANewOne)
{
    // A reply of 2 GiB is refused, and with it the whole channel: every later
    // request would fail the same way, so the browser drops it for a new one
    // instead of showing the same error on every refresh.
    adopt({QStringLiteral("badlength=/home/sub")});
    browser.open(QStringLiteral("/home/sub"));
    ASSERT_TRUE(waitUntil([&] { return browser.status().kind == FileBrowserStatus::Kind::broken; }));
    EXPECT_EQ(browser.status().message(),
              L(QStringLiteral("The SFTP connection broke: %@"), QStringLiteral("bad packet length 2147483648")));
    EXPECT_FALSE(browser.client()) << "the broken channel is let go";
    EXPECT_TRUE(client->isClosed());
    EXPECT_FALSE(browser.errorText());
    EXPECT_EQ(browser.currentPath(), QStringLiteral("/home"));
    ASSERT_TRUE(waitUntil([&] { return !browser.isLoading(); }));
}
