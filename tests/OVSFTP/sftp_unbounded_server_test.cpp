// Servers that never end a listing, never answer a request, or make up a tree
// without end: the client stops at its limits instead of growing or waiting for ever.

#include "tests/support/ProcessMemory.h"
#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVPlatform/Core/Cancellation.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace SFTPTest;
using namespace std::chrono_literals;

namespace {

class SFTPUnboundedServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::shared_ptr<SFTPClient> folders(const QStringList& options = {})
    {
        return connectFake(QStringLiteral("folders"), dir.filePath(QStringLiteral("server.log")), options);
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(SFTPUnboundedServerTest, EndlessListingStopsAtTheCapWithBoundedMemory)
{
    // The server sends 5,000 new names per reply for ever. The listing must end at
    // 500,000 entries; while it runs, memory is watched, and a listing that keeps
    // growing is stopped (by closing the client) once it passes a generous bound.
    auto client = folders({QStringLiteral("names=5000")});
    const qint64 before = residentKiB();
    constexpr qint64 boundKiB = 1536 * 1024;
    std::atomic<qint64> peak{0};
    auto listing = std::async(std::launch::async, [&] { return client->listFolder(QStringLiteral("/endless")); });
    while (listing.wait_for(50ms) != std::future_status::ready) {
        const qint64 growth = residentKiB() - before;
        peak = std::max(peak.load(), growth);
        if (growth > boundKiB)
            client->close();
    }
    RecordProperty("peak_rss_growth_kib", std::to_string(peak.load()));
    ASSERT_LE(peak.load(), boundKiB) << "the listing grew without bound";
    const SFTPListing result = listing.get();
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.size(), SFTPListingLimits().entries);
    EXPECT_EQ(result.front().name, QStringLiteral("f0"));
    EXPECT_EQ(result.back().name, QStringLiteral("f499999"));
    // The connection goes on.
    EXPECT_EQ(client->realPath(QStringLiteral(".")), QStringLiteral("/home"));
}

TEST_F(SFTPUnboundedServerTest, LimitsCutListingsByCountAndBytesAndFailWholeFolderWalks)
{
    struct Case {
        const char* what;
        QStringList options;
        SFTPListingLimits limits;
        size_t expected;
    };
    const Case cases[] = {
        // A cap in the middle of a reply keeps exactly the cap.
        {"count", {QStringLiteral("names=700")}, {1500, 1 << 30}, 1500},
        // Names of 1,000 characters (2,000 bytes as text) against 1 MB of names.
        {"bytes", {QStringLiteral("names=100"), QStringLiteral("namelen=1000")}, {100000, 1000000}, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = folders(c.options);
        const SFTPListing listing = client->listFolder(QStringLiteral("/endless"), {}, c.limits);
        EXPECT_TRUE(listing.truncated);
        EXPECT_EQ(listing.size(), c.expected);
    }

    // A folder that fits is whole, and not marked.
    auto client = folders();
    const SFTPListing small = client->listFolder(QStringLiteral("/home"));
    EXPECT_FALSE(small.truncated);
    ASSERT_EQ(small.size(), 3u);
    EXPECT_EQ(small.front().name, QStringLiteral("sub"));

    // Walks that must see every entry refuse a folder they cannot see whole.
    const SFTPError error = sftpErrorOf([&] { client->list(QStringLiteral("/endless"), {}, {1500, 1 << 30}); });
    EXPECT_EQ(error.path, QStringLiteral("/endless"));
    EXPECT_EQ(error.description(), QStringLiteral("The folder has too many entries: /endless"));
}

TEST_F(SFTPUnboundedServerTest, MadeUpTreeWithoutEndStopsAtTheDepthLimit)
{
    // Every folder of this server holds a folder "sub": a walk would never end (and
    // its recursion would run out of stack).
    auto client = folders();
    const SFTPError error = sftpErrorOf([&] { client->totalSize(QStringLiteral("/home")); });
    EXPECT_EQ(error.description().section(QLatin1Char(':'), 0, 0), QStringLiteral("The folder tree is too deep"));
    EXPECT_EQ(error.path->count(QStringLiteral("/sub")), SFTPClient::treeDepthLimit);
}

TEST_F(SFTPUnboundedServerTest, HostileTreeWalkStopsAtItsBoundAcrossLevels)
{
    // Every folder holds "sub" and 30,000 files: each listing fits its own limits,
    // but a walk keeps every level's listing while it goes deeper, so what it holds
    // grows with the depth. The walk must stop once its levels together hold more
    // than its bound, and say so; memory is watched meanwhile, and a walk that keeps
    // growing is stopped (by closing the client) once it passes a generous bound.
    auto client = folders({QStringLiteral("files=30000"), QStringLiteral("names=5000")});
    client->setWalkLimits({75000, 1 << 30});
    const qint64 before = residentKiB();
    constexpr qint64 boundKiB = 768 * 1024;
    std::atomic<qint64> peak{0};
    std::atomic<uint64_t> countedEntries{0};
    std::atomic<uint64_t> countedBytes{0};
    auto measuring = std::async(std::launch::async, [&] {
        return sftpErrorOf([&] {
            client->totalSize(QStringLiteral("/home"), {}, [&](uint64_t entries, uint64_t bytes) {
                countedEntries = entries;
                countedBytes = bytes;
            });
        });
    });
    while (measuring.wait_for(50ms) != std::future_status::ready) {
        const qint64 growth = residentKiB() - before;
        peak = std::max(peak.load(), growth);
        if (growth > boundKiB)
            client->close();
    }
    RecordProperty("peak_rss_growth_kib", std::to_string(peak.load()));
    ASSERT_LE(peak.load(), boundKiB) << "the walk grew without bound";
    const SFTPError error = measuring.get();
    EXPECT_EQ(error.description(),
              QStringLiteral("The folder tree is too large: the folders along one path hold too many entries: "
                             "/home/sub/sub"));
    // Two whole levels were counted (and shown) before the third ran out of room.
    EXPECT_EQ(countedEntries.load(), 60002u);
    EXPECT_EQ(countedBytes.load(), 60000u);

    // A download walks the same way and stops at the same place, and what the
    // walks held is given back: the next walk has the whole bound again.
    QTemporaryDir local;
    const SFTPError download = sftpErrorOf(
        [&] { client->downloadItem(QStringLiteral("/home"), local.filePath(QStringLiteral("copy"))); });
    EXPECT_EQ(download.path, QStringLiteral("/home/sub/sub"));
    EXPECT_FALSE(QFile::exists(local.filePath(QStringLiteral("copy"))));

    // Cancelled in the middle of a listing: it stops there, and the walk after it
    // again gets as far as the first.
    CancellationSource cancel;
    auto cancelled = std::async(std::launch::async, [&] {
        try {
            client->totalSize(QStringLiteral("/home"), cancel.token(), [&](uint64_t, uint64_t) { cancel.cancel(); });
        } catch (const CancelledError&) {
            return true;
        }
        return false;
    });
    ASSERT_EQ(cancelled.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(cancelled.get());
    EXPECT_EQ(sftpErrorOf([&] { client->totalSize(QStringLiteral("/home")); }).path, QStringLiteral("/home/sub/sub"));
    EXPECT_FALSE(client->isClosed());
}

TEST_F(SFTPUnboundedServerTest, UnansweredRequestTimesOutOrIsCancelledWhileOthersGoOn)
{
    // A server that never completes the version exchange.
    EXPECT_THROW(SFTPClient::connect(QStringLiteral(ORV_SFTP_FAKE_SERVER),
                                     {QStringLiteral("mute"), dir.filePath(QStringLiteral("mute.log"))}, std::nullopt,
                                     300ms),
                 SFTPNotAnsweringError);

    auto client = folders({QStringLiteral("never=/fifo")});

    // No reply in time: the caller gets its error, the slot is forgotten.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(client->attributes(QStringLiteral("/fifo"), true, SFTPWait{{}, 300ms}), SFTPNotAnsweringError);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(client->connection().pendingCount(), 0u);

    // A caller left waiting without a limit (it reads the replies while it waits)
    // does not hold up the requests of others, and cancelling frees its thread.
    CancellationSource cancel;
    auto waiting = std::async(std::launch::async, [&] {
        try {
            client->listFolder(QStringLiteral("/fifo"), SFTPWait{cancel.token(), {}});
        } catch (const CancelledError&) {
            return true;
        }
        return false;
    });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(client->listFolder(QStringLiteral("/home")).size(), 3u);
    EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
    cancel.cancel();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the cancelled caller is still stuck";
    EXPECT_TRUE(waiting.get());
    // Nothing is left waiting for the reply that never comes (the listings' CLOSEs
    // are answered a moment later).
    EXPECT_TRUE(waitFor([&] { return client->connection().pendingCount() == 0; }));
    EXPECT_FALSE(client->isClosed());
}
