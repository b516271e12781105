#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Replaces a file the user keeps (the session library, the settings) so that no
// failure loses what was there:
// - the new bytes go to a new hidden file beside it; every write is checked and
//   the file is flushed to the disk before anything else is touched;
// - only then does the current file become the backup, when one is asked for: a
//   hard link (or, where links fail, a checked copy) under a temporary name that
//   is renamed over the backup, so the old backup stays until the new one is
//   whole; a failed backup does not stop the replacement;
// - the new file is renamed over the entry at the path. A symbolic link there is
//   replaced itself, never written through to what it points at;
// - the folder is flushed, so the rename survives a crash.
// On failure the file and its backup are as they were and no temporary file is
// left behind. A replaced regular file's permissions carry over. Blocking.
namespace FileReplacement {

struct Failure {
    int errorNumber = 0;
};

std::optional<Failure> replace(const QString& path, const QByteArray& bytes, const QString& backupPath = {});

}  // namespace FileReplacement
