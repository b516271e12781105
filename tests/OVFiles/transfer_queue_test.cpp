// The transfer queue's scheduling, cancellation, outcomes and progress, with works
// the test controls, over a real local sftp-server child as the client.

#include "tests/support/EventLoopWait.h"

#include "OVFiles/ProgressReporter.h"
#include "OVFiles/TransferQueue.h"

#include "OVL10n/L10n.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A gate a work waits at until the test opens it (or the item is cancelled).
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Returns false when the token was cancelled first.
    bool pass(const CancellationToken& cancel)
    {
        CancellationRegistration wake(cancel, [this] { m_changed.notify_all(); });
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_open || cancel.isCancelled(); });
        return m_open;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

using Kind = TransferItem::State::Kind;

class TransferQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = SFTPClient::connect(QStringLiteral("/usr/lib/openssh/sftp-server"), {});
        queue.setClientProvider([this] { return client; });
    }
    void TearDown() override
    {
        for (auto& gate : gates)
            gate->open();
        queue.cancelAll();
        EXPECT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    }

    // An item whose work reports `bytes` and then waits at its own gate.
    std::shared_ptr<TransferItem> gated(const QString& name, std::optional<uint64_t> total = std::nullopt,
                                        uint64_t bytes = 0)
    {
        auto gate = std::make_shared<Gate>();
        gates.push_back(gate);
        auto work = [this, gate, name, bytes](SFTPClient&, const SFTPProgress& progress, const CancellationToken& c) {
            {
                std::lock_guard lock(startedLock);
                started << name;
            }
            if (bytes)
                progress(bytes);
            if (!gate->pass(c))
                throw CancelledError();
        };
        auto completion = [this, name](std::exception_ptr error) { outcomes[name] = error; };
        return std::make_shared<TransferItem>(name, TransferItem::Direction::upload, total, work,
                                              TransferItem::Measure(), completion);
    }
    QStringList startedNames()
    {
        std::lock_guard lock(startedLock);
        return started;
    }

    std::shared_ptr<SFTPClient> client;
    TransferQueue queue;
    std::vector<std::shared_ptr<Gate>> gates;
    std::mutex startedLock;
    QStringList started;
    std::map<QString, std::exception_ptr> outcomes;
};

template <typename E>
const E* errorOf(const std::exception_ptr& error, E& storage)
{
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        storage = e;
        return &storage;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

TEST_F(TransferQueueTest, WithoutAClientQueuedItemsFailAsNotConnected)
{
    queue.setClientProvider([] { return std::shared_ptr<SFTPClient>(); });
    queue.enqueue(gated(QStringLiteral("a")));
    const auto item = queue.items().at(0);
    EXPECT_EQ(item->state(), TransferItem::State::failed(L(QStringLiteral("Not connected"))));
    ASSERT_TRUE(outcomes.count(QStringLiteral("a")));
    SFTPError error(std::nullopt, {});
    ASSERT_NE(errorOf(outcomes[QStringLiteral("a")], error), nullptr);
    EXPECT_EQ(error.status, SFTPStatus::noConnection);
    EXPECT_EQ(error.path, std::nullopt);
    EXPECT_TRUE(startedNames().isEmpty());
    // A client that turns up later does not revive it.
    queue.setClientProvider([this] { return client; });
    queue.enqueue(gated(QStringLiteral("b")));
    EXPECT_EQ(item->state().kind, Kind::failed);
}

TEST_F(TransferQueueTest, RunsTwoAtATimeFirstInFirstOut)
{
    for (const char* name : {"1", "2", "3", "4"})
        queue.enqueue(gated(QString::fromLatin1(name)));
    auto kinds = [&] {
        QList<Kind> out;
        for (const auto& item : queue.items())
            out << item->state().kind;
        return out;
    };
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::running, Kind::running, Kind::queued, Kind::queued}));
    EXPECT_TRUE(queue.hasActive());

    gates[1]->open();  // the second ends first: the third takes its place
    ASSERT_TRUE(waitUntil([&] { return queue.items().at(2)->state().kind == Kind::running; }));
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::running, Kind::finished, Kind::running, Kind::queued}));
    gates[0]->open();
    gates[2]->open();
    gates[3]->open();
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    EXPECT_EQ(startedNames().size(), 4);
    EXPECT_EQ(outcomes.size(), 4u);
    for (const auto& [name, error] : outcomes)
        EXPECT_EQ(error, nullptr) << name.toStdString();
}

TEST_F(TransferQueueTest, CancellingQueuedAndRunningItems)
{
    queue.enqueue(gated(QStringLiteral("running")));
    queue.enqueue(gated(QStringLiteral("other")));
    queue.enqueue(gated(QStringLiteral("queued")));
    const auto running = queue.items().at(0);
    const auto queued = queue.items().at(2);

    queued->cancel();
    EXPECT_EQ(queued->state().kind, Kind::cancelled);
    ASSERT_TRUE(outcomes.count(QStringLiteral("queued")));
    CancelledError cancelled;
    EXPECT_NE(errorOf(outcomes[QStringLiteral("queued")], cancelled), nullptr);

    running->cancel();
    EXPECT_EQ(running->state().kind, Kind::cancelled) << "the row shows the Cancel at once";
    ASSERT_TRUE(waitUntil([&] { return !running->isWorking(); }));
    EXPECT_EQ(running->state().kind, Kind::cancelled);
    EXPECT_NE(errorOf(outcomes[QStringLiteral("running")], cancelled), nullptr);

    // Neither the cancelled queued item nor the other one is removed by clearing.
    queue.clearFinished();
    EXPECT_EQ(queue.items().size(), 1);
    EXPECT_EQ(queue.items().at(0)->name(), QStringLiteral("other"));
    queue.remove(queue.items().at(0)->id());
    EXPECT_EQ(queue.items().size(), 1) << "a running item is never removed";
    EXPECT_FALSE(startedNames().contains(QStringLiteral("queued")));
}

TEST_F(TransferQueueTest, ACancelledItemWindsDownInItsPlace)
{
    // The first work takes its time to stop (as a transfer does whose server still
    // owes it replies): the row says cancelled at once, and the work keeps its
    // place among the two until it has ended.
    Gate windDown;
    std::atomic<bool> stopped = false;
    auto slow = std::make_shared<TransferItem>(
        QStringLiteral("slow"), TransferItem::Direction::upload, 100,
        [&](SFTPClient&, const SFTPProgress& progress, const CancellationToken& cancel) {
            progress(10);
            windDown.pass(CancellationToken());
            stopped = true;
            cancel.throwIfCancelled();
        },
        TransferItem::Measure(), [&](std::exception_ptr error) { outcomes[QStringLiteral("slow")] = error; });
    queue.enqueue(slow);
    queue.enqueue(gated(QStringLiteral("other")));
    queue.enqueue(gated(QStringLiteral("next")));
    ASSERT_TRUE(waitUntil([&] { return slow->doneBytes() == 10; }));

    slow->cancel();
    EXPECT_EQ(slow->state(), TransferItem::State::cancelled());
    EXPECT_FALSE(slow->isActive());
    EXPECT_TRUE(slow->isWorking());
    EXPECT_FALSE(outcomes.count(QStringLiteral("slow"))) << "told before its work ended";
    // Removing the row waits for the work; the next item waits for its place.
    queue.remove(slow->id());
    EXPECT_TRUE(queue.items().contains(slow));
    EXPECT_TRUE(queue.hasActive());
    queue.enqueue(gated(QStringLiteral("later")));  // the queue looks for a free place
    EXPECT_EQ(queue.items().at(2)->state().kind, Kind::queued);
    EXPECT_EQ(queue.items().at(3)->state().kind, Kind::queued);

    windDown.open();
    ASSERT_TRUE(waitUntil([&] { return !queue.items().contains(slow); })) << "the removed row stays";
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(slow->state(), TransferItem::State::cancelled());
    CancelledError cancelled;
    EXPECT_NE(errorOf(outcomes[QStringLiteral("slow")], cancelled), nullptr);
    EXPECT_TRUE(waitUntil([&] { return startedNames().contains(QStringLiteral("next")); }));
}

TEST_F(TransferQueueTest, FailuresAndErrorsAfterACancel)
{
    std::atomic<bool> worked = false;
    auto measureFails = std::make_shared<TransferItem>(
        QStringLiteral("measured"), TransferItem::Direction::download, std::nullopt,
        [&](SFTPClient&, const SFTPProgress&, const CancellationToken&) { worked = true; },
        [](SFTPClient& c, const CancellationToken& t, const SFTPCountProgress& counted) {
            return c.totalSize(QStringLiteral("/no/such/folder"), t, counted);
        });
    // The client closing under a cancelled work fails it; that still counts as the
    // cancel, and the completion gets the error itself.
    std::exception_ptr lateError;
    auto closedUnder = std::make_shared<TransferItem>(
        QStringLiteral("closed"), TransferItem::Direction::upload, 10,
        [](SFTPClient&, const SFTPProgress&, const CancellationToken& cancel) {
            Gate never;
            never.pass(cancel);
            throw SFTPError(SFTPStatus::connectionLost, QStringLiteral("closed"));
        },
        TransferItem::Measure(), [&](std::exception_ptr e) { lateError = e; });
    queue.enqueue(measureFails);
    queue.enqueue(closedUnder);

    ASSERT_TRUE(waitUntil([&] { return !measureFails->isActive(); }));
    EXPECT_EQ(measureFails->state().kind, Kind::failed);
    EXPECT_TRUE(measureFails->state().message().contains(QStringLiteral("/no/such/folder")))
        << measureFails->state().message().toStdString();
    EXPECT_FALSE(worked) << "a failed measure runs no work";

    closedUnder->cancel();
    ASSERT_TRUE(waitUntil([&] { return !closedUnder->isWorking(); }));
    EXPECT_EQ(closedUnder->state().kind, Kind::cancelled);
    SFTPError error(std::nullopt, {});
    ASSERT_NE(errorOf(lateError, error), nullptr);
    EXPECT_EQ(error.status, SFTPStatus::connectionLost);

    // A failed item stays; clearing drops it.
    EXPECT_EQ(queue.items().size(), 2);
    queue.remove(measureFails->id());
    EXPECT_EQ(queue.items().size(), 1);
}

TEST_F(TransferQueueTest, EndedItemsLeaveAfterFourSecondsFailedOnesStay)
{
    auto failing = std::make_shared<TransferItem>(
        QStringLiteral("failing"), TransferItem::Direction::upload, 5,
        [](SFTPClient&, const SFTPProgress&, const CancellationToken&) { throw SFTPError(SFTPStatus::failure, "no"); });
    queue.enqueue(failing);
    queue.enqueue(gated(QStringLiteral("done"), 100, 40));
    const auto done = queue.items().at(1);
    gates[0]->open();
    ASSERT_TRUE(waitUntil([&] { return done->state().kind == Kind::finished; }));
    // Raised to the total, then the last reported value lands.
    ASSERT_TRUE(waitUntil([&] { return done->doneBytes() == 40; }));
    EXPECT_EQ(done->fraction(), 0.4);
    ASSERT_TRUE(waitUntil([&] { return queue.items().size() == 1; }));
    EXPECT_EQ(queue.items().at(0), failing);
    EXPECT_EQ(failing->state().kind, Kind::failed);
}

TEST_F(TransferQueueTest, AnItemThatWroteUnderAnotherNameStaysUntilRemoved)
{
    // The browser names a download's row after the free name it took, once a file
    // made at its own name meanwhile kept that one (from the item's completion):
    // the user did not choose that name and must see it, whether the download
    // finished or was cancelled with part of a folder written.
    auto download = [this](const QString& name, const QString& writtenAs) {
        auto gate = std::make_shared<Gate>();
        gates.push_back(gate);
        auto row = std::make_shared<std::weak_ptr<TransferItem>>();
        auto item = std::make_shared<TransferItem>(
            name, TransferItem::Direction::download, 10,
            [gate](SFTPClient&, const SFTPProgress& progress, const CancellationToken& cancel) {
                progress(10);
                if (!gate->pass(cancel))
                    throw CancelledError();
            },
            TransferItem::Measure(),
            [row, writtenAs](std::exception_ptr) {
                if (const auto item = row->lock(); item && !writtenAs.isEmpty())
                    item->setName(writtenAs);
            });
        *row = item;
        queue.enqueue(item);
        return item;
    };
    const auto renamed = download(QStringLiteral("report.pdf"), QStringLiteral("report 2.pdf"));
    const auto folder = download(QStringLiteral("tree"), QStringLiteral("tree 2"));
    const auto plain = download(QStringLiteral("plain.txt"), QString());
    gates[0]->open();
    folder->cancel();
    ASSERT_TRUE(waitUntil([&] { return !renamed->isWorking() && !folder->isWorking(); }));
    // The last to end: once it has left, the others' time has long passed.
    gates[2]->open();
    ASSERT_TRUE(waitUntil([&] { return !queue.hasActive(); }));
    EXPECT_EQ(renamed->state().kind, Kind::finished);
    EXPECT_EQ(renamed->name(), QStringLiteral("report 2.pdf"));
    EXPECT_EQ(renamed->takenName(), QStringLiteral("report.pdf"));
    EXPECT_EQ(folder->state().kind, Kind::cancelled);
    EXPECT_EQ(folder->takenName(), QStringLiteral("tree"));
    EXPECT_TRUE(plain->takenName().isEmpty());

    // The one that kept its name leaves after its 4 s; the two others stay.
    ASSERT_TRUE(waitUntil([&] { return !queue.items().contains(plain); }));
    EXPECT_EQ(queue.items(), (QList<TransferQueue::Item>{renamed, folder}));
    queue.remove(renamed->id());
    EXPECT_EQ(queue.items(), QList<TransferQueue::Item>{folder});
    queue.clearFinished();
    EXPECT_TRUE(queue.items().isEmpty());
}

TEST_F(TransferQueueTest, FractionAgainstTheTotal)
{
    struct Case {
        std::optional<uint64_t> total;
        uint64_t reported;
        bool finish;
        std::optional<double> fraction;
    };
    const Case cases[] = {
        {std::nullopt, 10, false, std::nullopt},  // nothing to measure against
        {std::nullopt, 10, true, 1.0},
        {0, 0, true, 1.0},
        {0, 5, false, std::nullopt},
        {200, 50, false, 0.25},
        {100, 150, false, 1.0},  // more than the total never shows more than all
    };
    for (const Case& c : cases) {
        queue.enqueue(gated(QStringLiteral("item"), c.total, c.reported));
        const auto item = queue.items().last();
        ASSERT_TRUE(waitUntil([&] { return item->doneBytes() == c.reported; }));
        if (c.finish) {
            gates.back()->open();
            ASSERT_TRUE(waitUntil([&] { return item->state().kind == Kind::finished; }));
        }
        EXPECT_EQ(item->fraction(), c.fraction) << "total " << c.total.value_or(-1) << " reported " << c.reported;
        item->cancel();
        ASSERT_TRUE(waitUntil([&] { return !item->isActive(); }));
    }
}

TEST(ProgressReporterTest, PostsAtMostEveryTenthOfASecondWithTheNewestValue)
{
    QObject context;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
    QList<uint64_t> posted;
    auto reporter = ProgressReporter::make(
        &context, [&](uint64_t value) { posted << value; }, [&] { return now; });

    reporter->report(10);  // the first report posts at once
    now += std::chrono::milliseconds(50);
    reporter->report(20);  // too soon: kept as the latest value only
    ASSERT_TRUE(waitUntil([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted, QList<uint64_t>{20}) << "a post delivers the newest value when it runs";

    now += std::chrono::milliseconds(30);
    reporter->report(30);
    now += std::chrono::milliseconds(30);
    reporter->report(40);  // 110 ms after the first post
    ASSERT_TRUE(waitUntil([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted.last(), 40u);

    // Nothing reaches a context that is gone.
    auto context2 = std::make_unique<QObject>();
    auto orphan = ProgressReporter::make(
        context2.get(), [&](uint64_t value) { posted << value; }, [&] { return now; });
    orphan->report(50);
    context2.reset();
    orphan->report(60);
    QCoreApplication::processEvents();
    EXPECT_EQ(posted.size(), 2);
}
