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
//
// A regular file the user may write but not replace (its folder takes no new
// files, or it is mounted on its own) is written where it stands instead: its old
// contents become the backup first, room for the new ones is taken before a byte
// changes, and a write that fails puts the old contents back. Only a crash in the
// middle of that write leaves it part new, with the backup whole.
namespace FileReplacement {

struct Failure {
    int errorNumber = 0;
};

std::optional<Failure> replace(const QString& path, const QByteArray& bytes, const QString& backupPath = {});

// Removes the temporary files that replacements of `path` killed before their
// end left beside it (new contents never renamed in, backups on their way), and
// those of companions named after it ("<name>.bak"). Only for a caller that
// knows no replacement of the path runs meanwhile (it holds the file's lock).
void removeLeftovers(const QString& path);

// Whether a replacement of `path` that failed with `refusal` (an errno) can write
// the file where it stands instead: the folder takes no new files or the name
// cannot be replaced, and what is there is a regular file (not a link) that opens
// for writing.
bool writableInPlace(const QString& path, int refusal);

// Writes what `source` holds, from its start, over the regular file at `path`
// where it stands, for a file that may be written but not replaced. Room for the
// new contents is taken, and what goes past the old end written, before the old
// contents change, so a full disk leaves the file as it was; an I/O error past
// that leaves it part new. A link at `path` is refused, never followed.
std::optional<Failure> overwrite(const QString& path, int source);

}  // namespace FileReplacement
