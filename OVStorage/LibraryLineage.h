#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Which versions of the library file follow from which. Every save records the
// hash of the file it writes after the hash of the file it replaced, in
// "<file>.lineage" beside the library (one hex SHA-256 a line, oldest first, the
// last `keep` versions). A copy of the application that last read or wrote one
// version may merge a later file against that version only when the later one
// descends from it. A file written where none was (the library was deleted), or
// put there by anything else (a sync tool, a restored copy), starts a lineage of
// its own: what a copy knew is then no version it came from, and sessions it
// lacks were never deleted from it.
//
// Only written under the library's lock. A lineage that cannot be read or
// written makes later merges keep everything both sides hold, never lose any.
namespace LibraryLineage {

inline constexpr int keep = 64;

QString pathFor(const QString& libraryPath);

// The recorded hashes, oldest first; empty when there is no record or it cannot
// be read.
QList<QByteArray> read(const QString& libraryPath);

// Whether the file whose content hash is `current` was written, in one or more
// saves, from the version whose hash is `known`.
bool descends(const QList<QByteArray>& lineage, const QByteArray& known, const QByteArray& current);

// The lineage once `next` is written over `current` (none: there was no file).
QList<QByteArray> extended(const QList<QByteArray>& lineage, const std::optional<QByteArray>& current,
                           const QByteArray& next);

// Replaces the record; a failure is ignored (see above).
void write(const QString& libraryPath, const QList<QByteArray>& lineage);

}  // namespace LibraryLineage
