#pragma once

#include "OVSFTP/SFTPClient.h"

#include <QString>

// Symbolic links on the server, read as they stand. Blocking like the client's
// operations: run on the worker pool.
namespace SFTPLinks {

// What the link at `path` holds, as the server reports it (READLINK): not
// resolved, perhaps relative, perhaps leading nowhere. Outside text: shown only
// through ByteNames::display.
QString target(SFTPClient& client, const QString& path, const SFTPWait& wait = {});

}  // namespace SFTPLinks
