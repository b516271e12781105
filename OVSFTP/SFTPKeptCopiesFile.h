#pragma once

// The records of SFTPKeptCopies as files: one small JSON file each, written whole
// or not at all, read back only when every file it names is one a write makes.
// For SFTPKeptCopies.cpp only.

#include "OVSFTP/SFTPKeptCopies.h"

#include <QString>

#include <optional>

namespace SFTPKeptCopiesFile {

// The folder of the kept copies and one of its own folders, both ours; made when
// `create`.
bool ownFolders(const QString& inner, bool create);
QString recordPath(const QString& id);
// 0 once the record is written whole (and, when `durable`, on the disk with its
// name), else the error.
int write(const SFTPKeptCopies::Entry& entry, bool durable);
// The record, or nothing when it is missing, too large, not a record, or names a
// file no write makes.
std::optional<SFTPKeptCopies::Entry> read(const QString& id);

}  // namespace SFTPKeptCopiesFile
