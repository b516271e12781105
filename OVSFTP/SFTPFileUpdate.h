#pragma once

// Changing a remote file where it stands, for writers that must keep the file
// itself (its inode: its other hard links, owner and group) instead of replacing
// it with a new one. Blocking like the client's operations: run on the worker pool.

#include "OVSFTP/SFTPClient.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace SFTPFileUpdate {

// Writes `data` over the existing file at `path` from its start (never creating
// it), and only once every WRITE is acknowledged cuts the file to the data's
// length; then flushes it to disk where the server offers fsync@openssh.com. A
// write cut short therefore leaves the new bytes followed by the old file's tail,
// never a file shorter than the original.
void overwrite(SFTPClient& client, const QString& path, QByteArrayView data);

// SETSTAT with the permissions alone.
void setPermissions(SFTPClient& client, const QString& path, uint32_t permissions);

// The number of hard links of the regular file at `path`. Version 3 attributes
// carry no link count; the long name a server gives each entry of a folder
// listing does when it is an `ls -l` line, as OpenSSH's sftp-server writes it.
// Nothing when the folder cannot be listed, the file is not among its first
// `entryLimit` entries, or its long name is not in that form.
std::optional<uint32_t> linkCount(SFTPClient& client, const QString& path, uint32_t entryLimit = 20000);

// The link count of an `ls -l` line: a type character and nine permission
// characters that agree with `permissions`, blanks, then the count. Nothing for
// any other text.
std::optional<uint32_t> linkCountFromLongName(QByteArrayView longName, uint32_t permissions);

}  // namespace SFTPFileUpdate
