// Every request waits for its reply only so long, whoever sends it and however,
// and the Cancel of the work it belongs to ends the wait at once.

#include "tests/OVSFTP/SFTPTestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace SFTPTest;
using namespace std::chrono_literals;

namespace {

class SFTPAnswerLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        log = dir.filePath(QStringLiteral("server.log"));
    }

    // Runs `work` on a thread of its own; true when it ended within `limit`. A
    // wait that does not end is released by closing the client.
    template <typename Work>
    bool endsWithin(std::future<Work>& running, std::chrono::milliseconds limit, SFTPClient& client)
    {
        if (running.wait_for(limit) == std::future_status::ready)
            return true;
        client.close();
        running.wait();
        return false;
    }

    QTemporaryDir dir;
    QString log;
};

TEST_F(SFTPAnswerLimitTest, ARequestSentWithoutAWaitOfItsOwnEndsAtTheConnectionsLimit)
{
    EXPECT_EQ(connectFake(QStringLiteral("file"), log)->connection().answerTimeout(), SFTPWait::defaultAnswerTimeout);

    // The server never answers an OPEN: the whole-file calls that take no wait, and
    // the one given a wait without a time, end all the same.
    auto client = connectFake(QStringLiteral("file"), log, {QStringLiteral("open=never")});
    client->connection().setAnswerTimeout(300ms);
    const std::function<void()> calls[] = {
        [&] { client->writeFile(QStringLiteral("/x/good.txt"), "text"); },
        [&] {
            client->readFile(QStringLiteral("/x/good.txt"), 1000, SFTPWait{CancellationSource().token(), {}});
        },
    };
    for (const auto& call : calls) {
        auto running = std::async(std::launch::async, [&] {
            try {
                call();
            } catch (const SFTPNotAnsweringError&) {
                return true;
            }
            return false;
        });
        ASSERT_TRUE(endsWithin(running, 10s, *client)) << "the request waits for ever";
        EXPECT_TRUE(running.get());
    }
    EXPECT_EQ(client->connection().pendingCount(), 0u) << "a request given up on keeps its slot";
    EXPECT_FALSE(client->isClosed()) << "a late server is not a lost one";
}

TEST_F(SFTPAnswerLimitTest, ATransferThatKeepsGettingRepliesOutlastsTheLimit)
{
    // Each READ is answered 100 ms after the one before: the whole read takes
    // several times the limit, yet no reply is ever that late. The gap between
    // replies stays far below the limit (a thirtieth) so that a loaded machine's
    // stalls never make one late: at a fifteenth, one did beside 16 busy processes.
    const int chunks = 96;
    auto client = connectFake(QStringLiteral("file"), log,
                              {QStringLiteral("size=%1").arg(chunks * 65536), QStringLiteral("read-delay-ms=100")});
    client->connection().setAnswerTimeout(3s);
    const auto started = std::chrono::steady_clock::now();
    const auto [bytes, attributes] = client->readFile(QStringLiteral("/x/good.txt"), 1 << 30);
    EXPECT_EQ(bytes.size(), chunks * 65536);
    EXPECT_GT(std::chrono::steady_clock::now() - started, 9s);
}

TEST_F(SFTPAnswerLimitTest, CancellingATransferEndsARequestSentWithoutItsToken)
{
    // An upload's OPEN that the server leaves unanswered: the transfer's Cancel
    // ends it at once, not after the connection's limit.
    const QString local = dir.filePath(QStringLiteral("good.txt"));
    writeFile(local, QByteArray(18, 'x'));
    auto client = connectFake(QStringLiteral("file"), log, {QStringLiteral("open=never")});
    CancellationSource cancel;
    auto running = std::async(std::launch::async, [&] {
        try {
            client->uploadItem(local, QStringLiteral("/x/good.txt"), {}, cancel.token());
        } catch (const CancelledError&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(
        waitFor([&] { return !readLines(log).filter(QRegularExpression(QStringLiteral("^OPEN "))).isEmpty(); }));
    const auto cancelled = std::chrono::steady_clock::now();
    cancel.cancel();
    ASSERT_TRUE(endsWithin(running, 5s, *client)) << "the Cancel did not reach the OPEN";
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
    EXPECT_TRUE(running.get());
}

}  // namespace
