#pragma once

#include "OVPlatform/Core/Cancellation.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// One local folder's entries for the upload chooser, read with opendir/readdir so
// that every name is the file system's bytes: a name that is not UTF-8 is listed
// too (as ByteNames::decode gives it) and names exactly its own file. Qt's
// directory iterators leave such names out.

struct LocalFolderEntry {
    QString name;              // ByteNames::decode of the name's bytes
    uint64_t size = 0;         // of the file, or of a link's target
    qint64 modifiedMSecs = 0;  // since the epoch
    uint32_t nameRank = 0;     // position in name order among the listing's entries
    bool isFolder = false;     // a folder, or a link to one
    bool isLink = false;

    bool isHidden() const { return name.startsWith(QLatin1Char('.')); }
};

struct LocalFolderListing {
    // A folder can hold millions of entries; a chooser holds this many at most,
    // hidden ones included: about 12 MB with short names (at most about 60 MB
    // with the longest a file system allows), and as much again while they are
    // sorted. A name typed into the chooser still reaches the others.
    static constexpr size_t entryLimit = 100000;

    std::vector<LocalFolderEntry> entries;  // in name order (nameRank == index)
    // The folder holds more entries than were read: the ones listed are the
    // first `limit` the file system returned.
    bool truncated = false;
    // errno when the folder could not be opened; then there are no entries.
    int error = 0;

    // Blocking: run it on the worker pool. `folder` is a path as
    // ByteNames::decode gives it. Throws CancelledError once `cancel` is
    // cancelled.
    static LocalFolderListing read(const QString& folder, const CancellationToken& cancel = {},
                                   size_t limit = entryLimit);
};
