#pragma once

#include "OVPlatform/Core/OVError.h"
#include "OVSFTP/SFTPClient.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Writes a whole remote file so that a dropped connection never costs the only
// whole copy of it. A symbolic link is followed only when it is the one the caller
// names (`throughLink`: the target it holds, which the user has seen), so the link
// stays a link; any other link at the path, or none where one was named, is
// refused unwritten: someone changed the path since the caller looked.
//
// Normally the new bytes go to a private file made beside the original, which
// takes the original's permissions and is renamed over it, so the file is
// replaced only when whole.
//
// Where replacing would change more than the bytes (the file has other hard links,
// or belongs to another owner or group, or its link count cannot be read), or
// cannot be done (a folder that takes no new file, a rename the server refuses),
// the file is written where it stands by SFTPFileUpdate::writeInPlace: a whole
// copy of the original is kept first (beside it, or on this machine when the
// folder takes no new file), and the file is cut to its new length only after
// every byte is acknowledged. When that write fails the original is put back, or
// the error names the copy.
//
// A file deleted on the server since it was read is made again, with the mode
// the caller says it had (`modeIfCreated`) rather than the server's default for a
// new file, and only while its name is still free; through the named link, where
// the link leads.
//
// Only a regular file is written: anything else at the path (a FIFO, a device, a
// folder) is refused by name before anything is opened, since opening a FIFO
// blocks the server. Whether the user may write the file is the server's to say,
// as it alone knows the user's groups: a file the server lets the user open for
// writing is written without a question. One it refuses is refused, unless the
// server lets the user change its mode (its owner, root) and its owner's write
// permission is off: then it is written only when the caller says so after asking.
// Hidden files a save leaves behind are recorded (SFTPKeptCopies) and go with the
// next complete save of the file or the next connection.
//
// Every request waits as `wait` says (or the connection's limit), and its Cancel
// ends the one under way; what a stopped write leaves is then put right as after a
// failure. Blocking: run it on the worker pool.
namespace RemoteFileSaver {

enum class Outcome {
    replaced,
    writtenInPlace,
    // The file was gone (deleted on the server): it was made again.
    created,
    // Nothing written: the file's permissions mark it read-only, and the user, who
    // may change them, may still choose to write it (`writeReadOnly`).
    readOnly,
};

// A save that was not attempted; the file on the server is as it was.
class Refused : public OVError {
public:
    using OVError::OVError;
};

// `modeIfCreated`: the permissions the file had when it was read; nothing leaves a
// file the save makes with the server's default.
// `throughLink`: what the link at `path` holds, when the caller means to write
// through it.
Outcome write(SFTPClient& client, const QString& path, const QByteArray& data, bool writeReadOnly = false,
              const SFTPWait& wait = {}, std::optional<uint32_t> modeIfCreated = std::nullopt,
              const std::optional<QString>& throughLink = std::nullopt);

// The name of the temporary file for `target` (hidden, in the same folder).
QString temporaryPath(const QString& target);

}  // namespace RemoteFileSaver
