#pragma once

#include "OVFiles/TransferItem.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class ProgressReporter;

// The uploads and downloads of one file browser: first in, first out, at most two
// at a time, each measured first when its size is still open, then worked on the
// worker pool while its progress reaches the GUI thread at most ten times a
// second. A cancelled item still counts among the two while its work winds down.
// Items that ran and then finished or were cancelled leave the list 4 s after
// their work ends; failed items, items cancelled before they started and items
// that wrote under another name than they were given stay until removed. GUI
// thread only.
class TransferQueue : public QObject {
    Q_OBJECT
public:
    using Item = std::shared_ptr<TransferItem>;
    using ClientProvider = std::function<std::shared_ptr<SFTPClient>()>;

    static constexpr int maxConcurrent = 2;
    static constexpr std::chrono::seconds removalDelay{4};

    explicit TransferQueue(QObject* parent = nullptr);

    const QList<Item>& items() const { return m_items; }
    // Asked for the client each time an item is to start; the browser gives its own.
    void setClientProvider(ClientProvider provider) { m_clientProvider = std::move(provider); }

    void enqueue(Item item);
    // Lists an item that was never started, with why (failed or cancelled): what the
    // user asked for and did not go stays in sight.
    void addUnstarted(Item item, const TransferItem::State& state, std::exception_ptr error);
    void cancelAll();
    // Only items that are neither queued nor running are removed; one whose work
    // still winds down goes when it ends, unless it fails then.
    void remove(const QUuid& id);
    void clearFinished();
    // Items queued or running, or whose work still winds down after a Cancel.
    bool hasActive() const;

signals:
    void itemsChanged();

private:
    void setItems(QList<Item> items);
    void pump();
    void start(const Item& item, std::shared_ptr<SFTPClient> client);
    void finished(const Item& item);

    static QCoro::Task<void> run(QPointer<TransferQueue> queue, Item item, std::shared_ptr<SFTPClient> client,
                                 std::shared_ptr<ProgressReporter> reporter, std::shared_ptr<CancellationSource> task);

    QList<Item> m_items;
    ClientProvider m_clientProvider = [] { return std::shared_ptr<SFTPClient>(); };
};
