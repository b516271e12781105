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

SFTPError keptChanging(const QString& path)
{
    return SFTPError(SFTPStatus::failure,
                     LLater(QStringLiteral("Another program kept changing “%@” on the server while a copy of it was "
                                           "made, so no whole copy of it could be kept and its original was not put "
                                           "back over it. Nothing was written over it."),
                            shownName(path)),
                     path);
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
        KeptCopy replaced;
        try {
            replaced = copyOf(
                client, over, [&] { choice.cancel.throwIfCancelled(); }, judged.throughLink);
        } catch (const TornCopy&) {
            // Cut short while it was made: the file changed.
            if (attempt == kCopyAttempts)
                throw keptChanging(path);
            judged.now = client.attributes(path, judged.throughLink);
            continue;
        }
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
            copied = checkCopy(client, replaced, path, judged.throughLink, judged.now, after);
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
            throw keptChanging(path);
        judged.now = after;
    }
}

}  // namespace SFTPPutBackParts
