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
// The same for the put back `choice` runs, with the copy of the file as it is now
// that it keeps first when the file cannot be shown to be the stopped write's own.
uint64_t putBackBytes(SFTPClient& client, const SFTPKeptCopies::Entry& copy, const PutBackChoice& choice);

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
// What it wrote over is kept unless its bytes showed it to be what the stopped
// write left: a whole copy is made first, and once the original is back whole it
// (and what earlier put backs of the record kept) is the user's, under a name of
// its own beside the file or in the folder of copies here, which no clean-up
// removes. Returns the text that says where, worded when shown, or none when
// nothing was kept.
SharedWording putBack(SFTPClient& client, const SFTPKeptCopies::Entry& copy, const PutBackChoice& choice);
inline SharedWording putBack(SFTPClient& client, const SFTPKeptCopies::Entry& copy, bool overNewer = false)
{
    PutBackChoice choice;
    choice.overNewer = overNewer;
    return putBack(client, copy, choice);
}
// Keeps the file as it stands: the copy of its original and its record go, but
// only when the file is known to be another whole version (the one decision,
// SFTPStoppedWrites::offeredFirst, offers Keep first); otherwise that fails, saying
// where the copy stays. Copies earlier put backs kept of what they wrote over
// become the user's, as after a put back; returns the text that says where (none
// when nothing was kept).
SharedWording keepCurrent(SFTPClient& client, const SFTPKeptCopies::Entry& copy);

}  // namespace SFTPFileUpdate
