#include "OVSFTP/SFTPPutBackParts.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPReadBack.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace SFTPInPlaceParts;

namespace SFTPPutBackParts {

namespace {

QString shownName(const QString& path)
{
    return ByteNames::display(SFTPClient::name(path));
}

// How often the file as it is now is copied again when another program wrote it
// while it was copied, before the put back gives up.
constexpr int kCopyAttempts = 3;

enum class Copied { whole, changed, tooSoon };

// Whether the copy just made is the file as it is now: the file's size and time are
// those it had before the copy began, and blocks spread over it read the same in
// both. A file another program wrote while it was copied fails one or the other
// (a copy of one version's head and the next one's tail differs from the file in
// its first block), however the copy was made: on the server, through this
// client, or onto this machine. Only a write within the second the file was last
// written leaves its time as it was: where the copy beside it began in that second
// (or the file's time is later still), a write between those blocks cannot be ruled
// out, and the copy is made again once the server's clock has moved on.
Copied copyIsTheFile(SFTPClient& client, const KeptCopy& copy, const QString& path, bool throughLink,
                     const SFTPAttributes& before, SFTPAttributes& after)
{
    after = client.attributes(path, throughLink);
    if (after.size != before.size || after.modificationTime != before.modificationTime)
        return Copied::changed;
    std::vector<SFTPReadBack::Block> blocks;
    for (const uint64_t offset : SFTPReadBack::spread(after.size.value_or(0), client.chunkSize))
        blocks.push_back({offset, uint32_t(std::min<uint64_t>(uint64_t(client.chunkSize), *after.size - offset)), {}});
    const auto readOpen = [&](const QString& remote) {
        const QByteArray handle = openHandle(client, remote, SFTPOpenFlags::read);
        try {
            std::vector<SFTPReadBack::Block> read = SFTPReadBack::read(client, handle, remote, blocks);
            closeQuietly(client, handle);
            return read;
        } catch (...) {
            closeQuietly(client, handle);
            throw;
        }
    };
    const std::vector<SFTPReadBack::Block> inFile = readOpen(path);
    const std::vector<SFTPReadBack::Block> inCopy = copy.hidden.isEmpty() ? SFTPReadBack::readLocal(copy.local, blocks)
                                                                          : readOpen(copy.hidden);
    if (!SFTPReadBack::differing(inFile, inCopy).empty())
        return Copied::changed;
    // A file whose time is ahead of the server's clock could only be written at that
    // time once the clock got there, after the copy.
    const std::optional<int64_t> last = before.modificationTime ? std::optional<int64_t>(*before.modificationTime)
                                                                : std::nullopt;
    if (copy.begun && copy.ended && last && *last >= *copy.begun && *last <= *copy.ended + 1)
        return Copied::tooSoon;
    return Copied::whole;
}

// Waits until the server's clock is surely past the second the file was last
// written in (this machine's second is as long as the server's), or a cancellation.
void waitASecond(const CancellationToken& cancel)
{
    std::mutex mutex;
    std::condition_variable woken;
    const CancellationRegistration wake(cancel, [&] {
        {
            std::lock_guard lock(mutex);
        }
        woken.notify_all();
    });
    std::unique_lock lock(mutex);
    woken.wait_for(lock, std::chrono::milliseconds(1100), [&] { return cancel.isCancelled(); });
    cancel.throwIfCancelled();
}

}  // namespace

KeptCopy keepFileAsItIs(SFTPClient& client, Judged& judged, const SFTPFileUpdate::PutBackChoice& choice,
                        uint64_t& counted)
{
    const QString& path = judged.entry.target;
    // A copy made too soon to tell is made again and not counted: the next one
    // begins a second later, so only a write of the file can make it unclear again.
    for (int attempt = 1, tooSoon = 0;; ++attempt) {
        SFTPFileUpdate::InPlaceWrite over;
        over.path = path;
        over.original = judged.now;
        over.cancel = choice.cancel;
        over.progress = [&](uint64_t done) {
            counted = done;
            if (choice.progress)
                choice.progress(done);
        };
        KeptCopy replaced = copyOf(client, over, [&] { choice.cancel.throwIfCancelled(); });
        if (!replaced.exists())
            throw SFTPError(
                SFTPStatus::failure,
                LLater(QStringLiteral("No whole copy of “%@” as it is now can be kept, so the original was not "
                                      "put back over it."),
                       shownName(path)),
                path);
        if (!replaced.unrecorded.isEmpty()) {
            discard(client, replaced);
            throw SFTPError(SFTPStatus::failure, replaced.unrecorded, path);
        }
        SFTPAttributes after;
        Copied copied = Copied::changed;
        try {
            copied = copyIsTheFile(client, replaced, path, judged.throughLink, judged.now, after);
        } catch (...) {
            discard(client, replaced);
            throw;
        }
        if (copied == Copied::whole) {
            SFTPKeptCopies::setPartOf(replaced.record, judged.entry.id);
            counted = judged.now.size.value_or(0);
            return replaced;
        }
        discard(client, replaced);
        if (copied == Copied::tooSoon && ++tooSoon <= kCopyAttempts) {
            --attempt;
            waitASecond(choice.cancel);
            continue;
        }
        if (attempt == kCopyAttempts)
            throw SFTPError(
                SFTPStatus::failure,
                LLater(QStringLiteral("Another program kept changing “%@” on the server while a copy of it was "
                                      "made, so no whole copy of it could be kept and its original was not put "
                                      "back over it. Nothing was written over it."),
                       shownName(path)),
                path);
        judged.now = after;
    }
}

}  // namespace SFTPPutBackParts
