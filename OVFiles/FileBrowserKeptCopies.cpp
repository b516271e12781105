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
    // Each file is compared with what its write left: one written anew since is not
    // offered as incomplete.
    auto reading = WorkerPool::run([client] {
        std::vector<std::pair<SFTPKeptCopies::Entry, bool>> found;
        for (SFTPKeptCopies::Entry& entry : SFTPKeptCopies::interruptedWrites(client->serverKey())) {
            bool changed = false;
            try {
                changed = SFTPFileUpdate::changedSinceStopped(entry, client->attributes(entry.target, false));
            } catch (const SFTPError&) {
                // Not to be seen now: offered as the write left it; a put-back looks again.
            }
            found.emplace_back(std::move(entry), changed);
        }
        SFTPKeptCopies::settle(*client);
        return found;
    });
    const std::vector<std::pair<SFTPKeptCopies::Entry, bool>> found = co_await std::move(reading);
    if (!self || self->m_client != client)
        co_return;
    for (const auto& offer : found) {
        if (!offeredRecords().contains(offer.first.id))
            self->m_keptCopies.push_back(offer);
    }
    if (!self->m_keptCopyRequest)
        self->offerNextKeptCopy();
}

void FileBrowserModel::offerNextKeptCopy()
{
    if (m_keptCopies.empty() || !m_client)
        return;
    const auto [entry, changed] = m_keptCopies.front();
    m_keptCopies.pop_front();
    offeredRecords().insert(entry.id);
    FileKeptCopyRequest request;
    request.target = entry.target;
    request.copyIsLocal = entry.hidden.isEmpty();
    request.copy = request.copyIsLocal ? entry.local : entry.hidden;
    request.changed = changed;
    const auto answer = [weak = Self(this), client = m_client, entry, changed](bool keep) {
        if (!weak)
            return;
        // A put-back the user chose over a file said to have changed goes over it.
        QCoro::Task<void> running = putBackTask(weak, client, entry, keep, changed);
        Q_UNUSED(running);
    };
    request.perform = [answer] { answer(false); };
    request.keep = [answer] { answer(true); };
    setKeptCopyRequest(request);
}

QCoro::Task<void> FileBrowserModel::putBackTask(Self self, std::shared_ptr<SFTPClient> client,
                                                SFTPKeptCopies::Entry entry, bool keep, bool overNewer)
{
    BrowserTaskCount counted;
    std::exception_ptr failure;
    try {
        auto putting = WorkerPool::run([client, entry, keep, overNewer] {
            if (keep)
                SFTPFileUpdate::keepCurrent(*client, entry);
            else
                SFTPFileUpdate::putBack(*client, entry, overNewer);
        });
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
