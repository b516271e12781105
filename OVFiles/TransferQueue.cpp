#include "OVFiles/TransferQueue.h"

#include "OVFiles/FileErrors.h"
#include "OVFiles/ProgressReporter.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QTimer>

TransferQueue::TransferQueue(QObject* parent) : QObject(parent) {}

void TransferQueue::setItems(QList<Item> items)
{
    m_items = std::move(items);
    emit itemsChanged();
}

void TransferQueue::enqueue(Item item)
{
    QList<Item> items = m_items;
    items.append(std::move(item));
    setItems(std::move(items));
    pump();
}

void TransferQueue::addUnstarted(Item item, const TransferItem::State& state, std::exception_ptr error)
{
    item->setState(state);
    item->complete(std::move(error));
    QList<Item> items = m_items;
    items.append(std::move(item));
    setItems(std::move(items));
}

bool TransferQueue::hasActive() const
{
    return std::any_of(m_items.cbegin(), m_items.cend(),
                       [](const Item& item) { return item->isActive() || item->isWorking(); });
}

void TransferQueue::cancelAll()
{
    // A completion may enqueue or remove items: walk a copy.
    const QList<Item> items = m_items;
    for (const Item& item : items) {
        if (item->isActive())
            item->cancel();
    }
}

void TransferQueue::remove(const QUuid& id)
{
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
                                    [&](const Item& item) { return item->id() == id; });
    if (found == m_items.cend() || (*found)->isActive())
        return;
    if ((*found)->isWorking()) {
        (*found)->m_removeWhenDone = true;
        return;
    }
    QList<Item> items = m_items;
    items.removeIf([&](const Item& item) { return item->id() == id; });
    setItems(std::move(items));
}

void TransferQueue::clearFinished()
{
    QList<Item> items = m_items;
    const auto ended = [](const Item& item) {
        if (item->isActive())
            return false;
        if (item->isWorking())
            item->m_removeWhenDone = true;
        return !item->isWorking();
    };
    if (items.removeIf(ended) > 0)
        setItems(std::move(items));
}

void TransferQueue::pump()
{
    for (;;) {
        const auto running = std::count_if(m_items.cbegin(), m_items.cend(),
                                           [](const Item& item) { return item->isWorking(); });
        if (running >= maxConcurrent)
            return;
        const auto next = std::find_if(m_items.cbegin(), m_items.cend(), [](const Item& item) {
            return item->state().kind == TransferItem::State::Kind::queued;
        });
        if (next == m_items.cend())
            return;
        std::shared_ptr<SFTPClient> client = m_clientProvider ? m_clientProvider() : nullptr;
        if (!client) {
            // The row says so; whoever waits for the transfer hears of a missing connection.
            const LaterText text = LLater(QStringLiteral("Not connected"));
            const std::exception_ptr shown = std::make_exception_ptr(OVError(text));
            const std::exception_ptr notConnected = std::make_exception_ptr(SFTPError(SFTPStatus::noConnection, text));
            const QList<Item> items = m_items;
            for (const Item& item : items) {
                if (item->state().kind != TransferItem::State::Kind::queued)
                    continue;
                item->setState(TransferItem::State::failed(shown));
                item->complete(notConnected);
            }
            return;
        }
        start(*next, std::move(client));
    }
}

void TransferQueue::start(const Item& item, std::shared_ptr<SFTPClient> client)
{
    item->setState(TransferItem::State::running());
    item->m_working = true;
    // What the server still acknowledges after a Cancel is not shown.
    auto reporter = ProgressReporter::make(item.get(), [weak = QPointer<TransferItem>(item.get())](uint64_t bytes) {
        if (weak && weak->state().kind != TransferItem::State::Kind::cancelled)
            weak->setDoneBytes(bytes);
    });
    item->m_task = std::make_shared<CancellationSource>();
    QCoro::Task<void> running = run(QPointer<TransferQueue>(this), item, std::move(client), std::move(reporter),
                                    item->m_task);
    Q_UNUSED(running);  // runs on by itself; it holds the item and checks the queue
}

QCoro::Task<void> TransferQueue::run(QPointer<TransferQueue> queue, Item item, std::shared_ptr<SFTPClient> client,
                                     std::shared_ptr<ProgressReporter> reporter,
                                     std::shared_ptr<CancellationSource> task)
{
    const CancellationToken token = task->token();
    std::exception_ptr failure;
    try {
        if (item->m_measure) {
            // What the measure has counted shows while it walks.
            const QPointer<TransferItem> weak(item.get());
            auto entries = ProgressReporter::make(item.get(), [weak](uint64_t n) {
                if (weak)
                    weak->setCountedEntries(n);
            });
            auto bytes = ProgressReporter::make(item.get(), [weak](uint64_t n) {
                if (weak)
                    weak->setCountedBytes(n);
            });
            auto measuring = WorkerPool::run([measure = item->m_measure, client, token, entries, bytes] {
                return measure(*client, token, [entries, bytes](uint64_t e, uint64_t b) {
                    entries->report(e);
                    bytes->report(b);
                });
            });
            const uint64_t total = co_await std::move(measuring);
            item->setTotalBytes(total);
        }
        auto working = WorkerPool::run(
            [work = item->m_work, control = item->inPlaceControl(), client, reporter, token] {
                const SFTPFileUpdate::InPlaceScope scope(control);
                work(
                    *client, [reporter](uint64_t bytes) { reporter->report(bytes); }, token);
            });
        co_await std::move(working);
    } catch (...) {
        failure = std::current_exception();
    }

    item->m_working = false;
    if (!failure) {
        // Also when a Cancel came too late to stop it: the row says it is done.
        // Posted after the state and the total below, so the count ends as the last
        // value the work reported.
        reporter->post();
        item->setState(TransferItem::State::finished());
        if (item->totalBytes() && *item->totalBytes() > item->doneBytes())
            item->setDoneBytes(*item->totalBytes());
        item->complete(nullptr);
    } else if (isKeptCopyError(failure)) {
        // A write that stopped half-way: what it left (and where the original is)
        // must be read, cancelled or not.
        item->setState(TransferItem::State::failed(failure));
        item->complete(failure);
    } else if (isCancellation(failure)) {
        item->setState(TransferItem::State::cancelled());
        item->complete(std::make_exception_ptr(CancelledError()));
    } else {
        // An error after a cancel (the client closed under the work) is the cancel's.
        item->setState(task->isCancelled() ? TransferItem::State::cancelled() : TransferItem::State::failed(failure));
        item->complete(failure);
    }
    if (queue)
        queue->finished(item);
}

void TransferQueue::finished(const Item& item)
{
    pump();
    const auto kind = item->state().kind;
    if (kind != TransferItem::State::Kind::finished && kind != TransferItem::State::Kind::cancelled)
        return;
    if (item->m_removeWhenDone) {
        remove(item->id());
        return;
    }
    // Written under another name than the one it was given: a user who looked away
    // would never learn which, so the row stays until the user removes it.
    if (!item->takenName().isEmpty())
        return;
    QTimer::singleShot(removalDelay, this, [this, item] { remove(item->id()); });
}
