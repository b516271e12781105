// Copies of originals that stopped writes left: offered back when the browser
// connects to their server.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"

#include "OVPlatform/Core/WorkerPool.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPStoppedWrites.h"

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
    // Each file is compared with what its write left, and its copy looked for: one
    // written anew since is not offered as incomplete, nor one that cannot be told.
    auto reading = WorkerPool::run([client] {
        std::vector<std::pair<SFTPKeptCopies::Entry, SFTPStoppedWrites::Found>> found;
        for (SFTPKeptCopies::Entry& entry : SFTPKeptCopies::interruptedWrites(client->serverKey())) {
            const SFTPStoppedWrites::Found now = SFTPStoppedWrites::look(*client, entry);
            found.emplace_back(std::move(entry), now);
        }
        SFTPKeptCopies::settle(*client);
        return found;
    });
    const std::vector<std::pair<SFTPKeptCopies::Entry, SFTPStoppedWrites::Found>> found = co_await std::move(reading);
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
    const auto [entry, found] = m_keptCopies.front();
    m_keptCopies.pop_front();
    offeredRecords().insert(entry.id);
    FileKeptCopyRequest request;
    request.target = entry.target;
    request.copyIsLocal = entry.hidden.isEmpty();
    request.copy = request.copyIsLocal ? entry.local : entry.hidden;
    request.found = found;
    using Answer = SFTPStoppedWrites::Answer;
    const auto answer = [weak = Self(this), client = m_client, entry, found](Answer chosen) {
        if (!weak)
            return;
        // A put-back the user chose over a file said to have changed goes over it.
        QCoro::Task<void> running = putBackTask(weak, client, entry, chosen,
                                                found == SFTPStoppedWrites::Found::changed);
        Q_UNUSED(running);
    };
    request.perform = [answer] { answer(Answer::putBack); };
    request.keep = [answer] { answer(Answer::keep); };
    request.forget = [answer] { answer(Answer::forget); };
    setKeptCopyRequest(request);
}

QCoro::Task<void> FileBrowserModel::putBackTask(Self self, std::shared_ptr<SFTPClient> client,
                                                SFTPKeptCopies::Entry entry, SFTPStoppedWrites::Answer answer,
                                                bool overNewer)
{
    BrowserTaskCount counted;
    std::exception_ptr failure;
    try {
        auto putting = WorkerPool::run([client, entry, answer, overNewer] {
            using Answer = SFTPStoppedWrites::Answer;
            if (answer == Answer::keep)
                SFTPFileUpdate::keepCurrent(*client, entry);
            else if (answer == Answer::forget)
                SFTPStoppedWrites::forgetGoneCopy(*client, entry);
            else if (answer == Answer::putBack)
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
