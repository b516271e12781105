#pragma once

// The bench's row of an upload over an existing file that must be written where it
// stands (another owner's file, writable by anyone): the client keeps a whole copy
// of it first and reads the written file back before it says done. Beside it,
// OpenSSH's sftp `put` over the same file, which truncates it and writes.

#include "OVSFTP/SFTPClient.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace InPlaceRow {

using Step = std::function<bool()>;

struct Setup {
    QString local;    // the new data
    QByteArray hash;  // its SHA-256
    QString folder;   // a folder of the server's user, on the server's side
    qint64 size = 0;  // of the data and of the file written over
    int runs = 3;
    // A step that runs `work` over a fresh connection of ours, and one that runs one
    // sftp batch command; each returns whether it succeeded.
    std::function<Step(const std::function<void(SFTPClient&)>& work)> ours;
    std::function<Step(const QString& command)> sftp;
};

// Every run: the file is made again as root's, mode 0666, holding other bytes of
// the same size (not timed); then each tool uploads over it in turn, the first tool
// alternating from run to run. Prints the medians and the ratio as the other rows do.
void compare(const char* workload, const Setup& setup);

}  // namespace InPlaceRow
