#pragma once

#include "OVSFTP/SFTPClient.h"

#include <QByteArray>
#include <QString>

// Writes a whole remote file so that a dropped connection never leaves it cut
// short: the bytes go to a temporary file beside it (created private), which takes
// the original's permissions and is then renamed over it. A symbolic link is
// followed, so the link stays a link.
//
// Where that cannot keep the file as it was, the file is overwritten in place as
// a plain SFTP write does: the server refuses a new file in the folder, a rename
// or a permission change, or the new file would belong to another owner or group
// (someone else's file in a shared folder). A failed write of the temporary file
// is an error, never a reason to truncate the original.
//
// Blocking: run it on the worker pool.
namespace RemoteFileSaver {

struct Outcome {
    // False when the file was overwritten in place.
    bool replaced = true;
};

Outcome write(SFTPClient& client, const QString& path, const QByteArray& data);

// The name of the temporary file for `target` (hidden, in the same folder).
QString temporaryPath(const QString& target);

}  // namespace RemoteFileSaver
