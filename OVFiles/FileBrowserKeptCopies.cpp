// Copies of originals that stopped writes left: offered back when the browser
// connects to their server.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"

#include "OVPlatform/Core/WorkerPool.h"
#include "OVSFTP/SFTPFileUpdate.h"

#include <QSet>

namespace {

// Records already offered in this run (GUI thread only): the next connection, or a
// second tab on the same server, does not ask about them again; the next start does.
QSet<QString>& offeredRecords()
{
    static QSet<QString> offered;
    return offered;
}

}  // namespace

QCoro::Task<void> FileBrowserModel::offerKeptCopies(Self self, std::shared_ptr<SFTPClient> client)
{
    if (!client)
        co_return;
    BrowserTaskCount counted;
    // Read before the rest is settled, which never removes such a copy while the
    // file it guards may be incomplete.
    auto reading = WorkerPool::run([client] {
        std::vector<SFTPKeptCopies::Entry> found = SFTPKeptCopies::interruptedWrites(client->serverKey());
        SFTPKeptCopies::settle(*client);
        return found;
    });
    const std::vector<SFTPKeptCopies::Entry> found = co_await std::move(reading);
    if (!self || self->m_client != client)
        co_return;
    for (const SFTPKeptCopies::Entry& entry : found) {
        if (!offeredRecords().contains(entry.id))
            self->m_keptCopies.push_back(entry);
    }
    if (!self->m_keptCopyRequest)
        self->offerNextKeptCopy();
}

void FileBrowserModel::offerNextKeptCopy()
{
    if (m_keptCopies.empty() || !m_client)
        return;
    const SFTPKeptCopies::Entry entry = m_keptCopies.front();
    m_keptCopies.pop_front();
    offeredRecords().insert(entry.id);
    FileKeptCopyRequest request;
    request.target = entry.target;
    request.copyIsLocal = entry.hidden.isEmpty();
    request.copy = request.copyIsLocal ? entry.local : entry.hidden;
    request.perform = [weak = Self(this), client = m_client, entry] {
        if (!weak)
            return;
        QCoro::Task<void> running = putBackTask(weak, client, entry);
        Q_UNUSED(running);
    };
    setKeptCopyRequest(request);
}

QCoro::Task<void> FileBrowserModel::putBackTask(Self self, std::shared_ptr<SFTPClient> client,
                                                SFTPKeptCopies::Entry entry)
{
    BrowserTaskCount counted;
    std::exception_ptr failure;
    try {
        auto putting = WorkerPool::run([client, entry] { SFTPFileUpdate::putBack(*client, entry); });
        co_await std::move(putting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The copy and its record stay: the next start tells of them again.
        self->handle(failure, client);
        co_return;
    }
    self->refreshSoon();
}
