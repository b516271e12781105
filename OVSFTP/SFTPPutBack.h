#pragma once

// Putting back the original a stopped write in place kept (SFTPFileUpdate), or
// keeping the file as it is now: what to offer, and either answer carried out
// without ever destroying what may be the only whole version of the file.
// Blocking like the client's operations: run on the worker pool.

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include "OVPlatform/Core/Cancellation.h"

#include <QString>

#include <cstdint>
#include <optional>

// A symbolic link stands where the file was: nothing is written through it unasked.
class SFTPLinkInPlaceError : public SFTPError {
public:
    SFTPLinkInPlaceError(const QString& path, std::optional<QString> linkTarget);
    // What the link holds, as READLINK reported it; nothing when it could not be read.
    std::optional<QString> linkTarget;
};

namespace SFTPFileUpdate {

// What to offer for the copy, and whether Put Back or Keep may go ahead, is decided
// in one place: SFTPStoppedWrites::judge and offeredFirst.

struct PutBackChoice {
    // The user chose to put the original back although the file is not what the
    // stopped write left (or that cannot be told).
    bool overNewer = false;
    // The user chose to write through the link that now stands in the file's
    // place, leading to this (as READLINK reported it when the user was asked).
    std::optional<QString> throughLink;
    // Bytes of the original in place, then bytes read back (putBackBytes in all).
    SFTPProgress progress;
    CancellationToken cancel;
};

// What a put back's progress counts to: the original's size, twice when its bytes
// pass through this client and are read back to be checked.
uint64_t putBackBytes(SFTPClient& client, const SFTPKeptCopies::Entry& copy);

// Puts the original back over the file, where it stands, from the whole copy a
// record of SFTPKeptCopies names (on the server or on this machine), with the
// original's times where the server lets the user set them; then the copy and its
// record go. It is a write in place like any other: the record says a put back
// runs (and what it has left) before its first data goes out, a file that is not
// what the stopped write left is first copied whole itself, and the copy of the
// original goes only once the file reads back whole (its size, and its bytes when
// they passed through this client). A link in the file's place is followed only to
// the target the user chose (SFTPLinkInPlaceError otherwise); a file changed since
// only with `overNewer`. A put back that stops leaves the copy and its record,
// which tell of it as a stopped put back (SFTPKeptCopyError names where the copy is).
void putBack(SFTPClient& client, const SFTPKeptCopies::Entry& copy, const PutBackChoice& choice);
inline void putBack(SFTPClient& client, const SFTPKeptCopies::Entry& copy, bool overNewer = false)
{
    PutBackChoice choice;
    choice.overNewer = overNewer;
    putBack(client, copy, choice);
}
// Keeps the file as it stands: the copy of its original and its record go, but
// only when the file is known to be another whole version (the one decision,
// SFTPStoppedWrites::offeredFirst, offers Keep first); otherwise that fails, saying
// where the copy stays.
void keepCurrent(SFTPClient& client, const SFTPKeptCopies::Entry& copy);

}  // namespace SFTPFileUpdate
