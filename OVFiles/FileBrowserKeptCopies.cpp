// Copies of originals that stopped writes left: offered back when the browser
// connects to their server.

#include "OVFiles/FileBrowserModel.h"

#include "OVFiles/BrowserTaskCount.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPPutBack.h"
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
    // Each file's name is looked at as a save looks (LSTAT), and its copy looked for:
    // one written anew since is not offered as incomplete, nor one that cannot be
    // told, and a link put in its place is named.
    auto reading = WorkerPool::run([client] {
        std::vector<KeptCopyFound> found;
        for (SFTPKeptCopies::Entry& entry : SFTPKeptCopies::interruptedWrites(client->serverKey())) {
            std::optional<QString> linkTarget;
            const SFTPStoppedWrites::Found now = SFTPStoppedWrites::look(*client, entry, &linkTarget);
            found.push_back({std::move(entry), now, std::move(linkTarget)});
        }
        SFTPKeptCopies::settle(*client);
        return found;
    });
    std::vector<KeptCopyFound> found = co_await std::move(reading);
    if (!self || self->m_client != client)
        co_return;
    for (KeptCopyFound& offer : found) {
        if (!offeredRecords().contains(offer.entry.id))
            self->m_keptCopies.push_back(std::move(offer));
    }
    if (!self->m_keptCopyRequest)
        self->offerNextKeptCopy();
}

void FileBrowserModel::offerKeptCopiesForTesting()
{
    QCoro::Task<void> offering = offerKeptCopies(Self(this), m_client);
    Q_UNUSED(offering);
}

void FileBrowserModel::offerNextKeptCopy()
{
    if (m_keptCopies.empty() || !m_client)
        return;
    const KeptCopyFound found = m_keptCopies.front();
    m_keptCopies.pop_front();
    offeredRecords().insert(found.entry.id);
    FileKeptCopyRequest request;
    request.target = found.entry.target;
    request.copyIsLocal = found.entry.hidden.isEmpty();
    request.copy = request.copyIsLocal ? found.entry.local : found.entry.hidden;
    request.found = found.found;
    request.linkTarget = found.linkTarget;
    request.otherWriter = found.entry.left && found.entry.left->otherWriter;
    // A put back that stopped: the offer says so, and names the copy it kept of
    // what it was writing over.
    if (found.entry.puttingBack) {
        request.putBackInterrupted = true;
        if (const std::optional<SFTPKeptCopies::Entry> before = SFTPKeptCopies::find(
                found.entry.puttingBack->replaced)) {
            request.keptBeforeIsLocal = before->hidden.isEmpty();
            request.keptBefore = request.keptBeforeIsLocal ? before->local : before->hidden;
        }
    }
    using Answer = SFTPStoppedWrites::Answer;
    request.perform = [weak = Self(this), found] {
        if (!weak)
            return;
        // Put Back chosen where it is not the first answer goes over what is there
        // now (a copy of it kept first); through a link only to where the question
        // said it leads.
        SFTPFileUpdate::PutBackChoice choice;
        choice.overNewer = SFTPStoppedWrites::offeredFirst(found.found) != Answer::putBack;
        if (found.found == SFTPStoppedWrites::Found::link)
            choice.throughLink = found.linkTarget;
        weak->enqueuePutBack(found.entry, choice);
    };
    const auto answer = [weak = Self(this), client = m_client, entry = found.entry](Answer chosen) {
        if (!weak)
            return;
        QCoro::Task<void> running = keepOrForgetTask(weak, client, entry, chosen);
        Q_UNUSED(running);
    };
    request.keep = [answer] { answer(Answer::keep); };
    request.forget = [answer] { answer(Answer::forget); };
    setKeptCopyRequest(request);
}

namespace {

// Where a put back or Keep left the versions it replaced, told once it ends.
FileNotice keptVersionsNotice(const QString& target, SharedWording text)
{
    FileNotice notice;
    notice.title = shareWording(
        LLater(QStringLiteral("What was replaced in “%@” is kept"), ByteNames::display(SFTPClient::name(target))));
    notice.text = std::move(text);
    return notice;
}

}  // namespace

void FileBrowserModel::enqueuePutBack(const SFTPKeptCopies::Entry& entry, SFTPFileUpdate::PutBackChoice choice)
{
    // The copy of the file as it is now, when one is kept first, counts too.
    auto measure = [entry, choice](SFTPClient& client, const CancellationToken&, const SFTPCountProgress&) {
        return SFTPFileUpdate::putBackBytes(client, entry, choice);
    };
    const auto kept = std::make_shared<SharedWording>();
    auto work = [entry, choice, kept](SFTPClient& client, const SFTPProgress& progress,
                                      const CancellationToken& cancel) {
        SFTPFileUpdate::PutBackChoice running = choice;
        running.progress = progress;
        running.cancel = cancel;
        *kept = SFTPFileUpdate::putBack(client, entry, running);
    };
    auto completion = [self = Self(this), id = entry.id, target = entry.target, kept](std::exception_ptr error) {
        // A put back that did not end is offered again at the next connection; the
        // row says why it stopped.
        if (error)
            offeredRecords().remove(id);
        if (!self)
            return;
        if (!error && *kept)
            self->setNotice(keptVersionsNotice(target, *kept));
        self->refreshSoon();
    };
    m_transfers->enqueue(std::make_shared<TransferItem>(SFTPClient::name(entry.target), TransferItem::Direction::upload,
                                                        std::nullopt, std::move(work), std::move(measure),
                                                        std::move(completion)));
}

QCoro::Task<void> FileBrowserModel::keepOrForgetTask(Self self, std::shared_ptr<SFTPClient> client,
                                                     SFTPKeptCopies::Entry entry, SFTPStoppedWrites::Answer answer)
{
    BrowserTaskCount counted;
    std::exception_ptr failure;
    SharedWording kept;
    try {
        auto settling = WorkerPool::run([client, entry, answer] {
            if (answer == SFTPStoppedWrites::Answer::keep)
                return SFTPFileUpdate::keepCurrent(*client, entry);
            if (answer == SFTPStoppedWrites::Answer::forget)
                SFTPStoppedWrites::forgetGoneCopy(*client, entry);
            return SharedWording();
        });
        kept = co_await std::move(settling);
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
    if (kept)
        self->setNotice(keptVersionsNotice(entry.target, kept));
    self->refreshSoon();
}
