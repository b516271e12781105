#pragma once

#include "OVPlatform/Core/OVError.h"
#include "OVSFTP/SFTPClient.h"

#include <QByteArray>
#include <QString>

// Writes a whole remote file so that a dropped connection never costs the only
// whole copy of it. A symbolic link is followed, so the link stays a link.
//
// Every save first makes a private file beside the original. Normally the new
// bytes go there; it takes the original's permissions and is renamed over it, so
// the file is replaced only when whole.
//
// Where replacing would change more than the bytes (the file has other hard links,
// or belongs to another owner or group, or its link count cannot be read), the
// file is written in place instead, after the private file has become a whole copy
// of the original. The in-place write cuts the file to its new length only after
// every byte is acknowledged. When it succeeds the copy goes; when it fails the
// copy stays and the error names it.
//
// Nothing is written when no file can be made beside the original (a read-only
// folder): without a copy an interrupted in-place write could leave it
// incomplete. A file whose permissions do not let the user write it is refused
// too; one the user owns (or any, for root) is written only when the caller says
// so after asking.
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
