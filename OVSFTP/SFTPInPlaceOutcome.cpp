// What a write in place that did not end whole tells, and what it leaves kept.
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPInPlaceParts.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <algorithm>

namespace SFTPInPlaceParts {

LaterText keptCopyNote(const QString& path, const KeptCopy& copy)
{
    const QString name = SFTPClient::name(path);
    if (!copy.hidden.isEmpty())
        return LLater(
            QStringLiteral("“%1$@” may be incomplete: the write over it stopped. A whole copy of the original is "
                           "kept beside it on the server as “%2$@”: write the file again, or put that copy "
                           "back in its place."),
            name, copy.hidden);
    if (!copy.local.isEmpty())
        return LLater(
            QStringLiteral("“%1$@” may be incomplete: the write over it stopped. A whole copy of the original is "
                           "kept on this computer in “%2$@”: write the file again, or put that copy back in its "
                           "place."),
            name, copy.local);
    return LLater(
        QStringLiteral("“%@” may be incomplete: the write over it stopped, and no copy of the original was kept."),
        name);
}

// Another program wrote the file while this client wrote it (the blocks
// `differing` did not read back as sent): the file may hold parts of both versions
// and neither whole. Nothing more is written over it, not even the original, which
// would take the place of what is left of the other program's version: the whole
// copy of the original and its record stay, and the record notes the file as it
// is, with blocks the write did send, so that the offer cannot take it for what
// the write left.
[[noreturn]] void keepAfterOtherWriter(SFTPClient& client, const SFTPFileUpdate::InPlaceWrite& write,
                                       const KeptCopy& copy, const std::vector<SFTPReadBack::Block>& differing)
{
    const QString name = ByteNames::display(SFTPClient::name(write.path));
    const SFTPError error(
        SFTPStatus::failure,
        LLater(QStringLiteral("Another program changed “%@” on the server while it was written"), name), write.path);
    if (!copy.exists())
        throw SFTPKeptCopyError(error, LLater(QStringLiteral("“%@” may now hold parts of both versions and neither "
                                                             "whole, and no copy of its original was kept."),
                                              name));
    try {
        const SFTPAttributes now = client.attributes(write.path, false);
        if (now.size && now.modificationTime) {
            SFTPKeptCopies::Entry::Left left{*now.size, std::max(write.size, *now.size),
                                             int64_t(*now.modificationTime)};
            left.blocks.assign(differing.begin(),
                               differing.begin()
                                   + qsizetype(std::min(differing.size(), SFTPKeptCopies::Entry::kNotedBlocks)));
            left.otherWriter = true;
            SFTPKeptCopies::noteLeft(copy.record, left);
        }
    } catch (const OVError&) {
        // Not noted: the notes of the write stay, and the file no longer matches them.
    }
    SFTPKeptCopies::release(copy.record);
    throw SFTPKeptCopyError(
        error, !copy.hidden.isEmpty()
                   ? LLater(QStringLiteral("“%1$@” may now hold parts of both versions and neither whole, so it was "
                                           "left as it is. A whole copy of its original is kept beside it on the "
                                           "server as “%2$@”: put it back, or keep the file as it is."),
                            name, copy.hidden)
                   : LLater(QStringLiteral("“%1$@” may now hold parts of both versions and neither whole, so it was "
                                           "left as it is. A whole copy of its original is kept on this computer in "
                                           "“%2$@”: put it back, or keep the file as it is."),
                            name, copy.local));
}

SFTPError asSFTPError(const std::exception_ptr& error, const QString& path)
{
    try {
        std::rethrow_exception(error);
    } catch (const SFTPError& e) {
        return e;
    } catch (...) {
        return SFTPError(SFTPStatus::failure, ErrorWording{std::current_exception()}, path);
    }
}

}  // namespace SFTPInPlaceParts
