#pragma once

#include "OVPlatform/Core/OVError.h"
#include "OVSFTP/SFTPClient.h"

#include <QByteArray>
#include <QString>

// Writes a whole remote file so that a dropped connection never costs the only
// whole copy of it. A symbolic link is followed, so the link stays a link.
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
// A file whose permissions do not let the user write it is refused; one the user
// owns (or any, for root) is written only when the caller says so after asking.
// Hidden files a save leaves behind are recorded (SFTPKeptCopies) and go with the
// next complete save of the file or the next connection.
//
// Blocking: run it on the worker pool.
namespace RemoteFileSaver {

enum class Outcome {
    replaced,
    writtenInPlace,
    // Nothing written: the file's permissions mark it read-only for its owner, who
    // may still choose to write it (`writeReadOnly`).
    readOnly,
};

// A save that was not attempted; the file on the server is as it was.
class Refused : public OVError {
public:
    using OVError::OVError;
};

Outcome write(SFTPClient& client, const QString& path, const QByteArray& data, bool writeReadOnly = false);

// The name of the temporary file for `target` (hidden, in the same folder).
QString temporaryPath(const QString& target);

}  // namespace RemoteFileSaver
