#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a file the application keeps, refusing anything but a regular file
// (a link to one is followed). A FIFO or device at such a path would block the
// reader or feed it endless bytes, so it is never opened as one: the check comes
// before the open, the open does not block, and the opened descriptor is checked
// again in case the entry was swapped in between.
namespace RegularFile {

inline constexpr qsizetype wholeFile = -1;

// The content, or its first `limit` bytes; no value when nothing exists at the
// path. Throws StorageError when the entry is no regular file or cannot be read.
std::optional<QByteArray> read(const QString& path, qsizetype limit = wholeFile);

}  // namespace RegularFile
