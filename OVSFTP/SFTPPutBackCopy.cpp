#include "OVSFTP/SFTPPutBackParts.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPReadBack.h"

#include <algorithm>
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

// Whether the copy just made is the file as it is now: the file's size and time are
// those it had before the copy began, and blocks spread over it read the same in
// both. A file another program wrote while it was copied fails one or the other
// (a copy of one version's head and the next one's tail differs from the file in
// its first block), however the copy was made: on the server, through this
// client, or onto this machine.
bool copyIsTheFile(SFTPClient& client, const KeptCopy& copy, const QString& path, bool throughLink,
                   const SFTPAttributes& before, SFTPAttributes& after)
{
    after = client.attributes(path, throughLink);
    if (after.size != before.size || after.modificationTime != before.modificationTime)
        return false;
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
    return SFTPReadBack::differing(inFile, inCopy).empty();
}

}  // namespace

KeptCopy keepFileAsItIs(SFTPClient& client, Judged& judged, const SFTPFileUpdate::PutBackChoice& choice,
                        uint64_t& counted)
{
    const QString& path = judged.entry.target;
    for (int attempt = 1;; ++attempt) {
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
        bool whole = false;
        try {
            whole = copyIsTheFile(client, replaced, path, judged.throughLink, judged.now, after);
        } catch (...) {
            discard(client, replaced);
            throw;
        }
        if (whole) {
            SFTPKeptCopies::setPartOf(replaced.record, judged.entry.id);
            counted = judged.now.size.value_or(0);
            return replaced;
        }
        discard(client, replaced);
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
