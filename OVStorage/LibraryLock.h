#pragma once

#include <QString>

#include <chrono>

// Keeps two copies of the application from reading, merging and writing the
// session library at the same moment: an exclusive flock on "<file>.lock" beside
// the library, held for one save. flock rather than a lock file that is made and
// removed (QLockFile): the kernel, and on NFS the lock manager, lets it go
// however its holder ends, so a copy that crashed or a machine that went down
// leaves no stale lock to guess about by age or process id; the file itself stays
// and is never removed. On Linux an flock on NFS is a whole-file POSIX lock that
// every client sees. Where the file system has no locks at all (an NFS mount
// with "nolock", a folder that refuses the lock file) the save goes on without
// one: the check of the file against the version this copy last read still keeps
// it from writing over another copy's changes, with only the moment between that
// check and the rename unguarded.
class LibraryLock {
public:
    // Waits up to `patience` for a lock another copy holds; throws StorageError
    // when it is still held then.
    explicit LibraryLock(const QString& libraryPath, std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    // False when the folder or its file system offers no lock.
    bool isHeld() const { return m_fd >= 0; }

    static QString lockPath(const QString& libraryPath) { return libraryPath + QStringLiteral(".lock"); }

private:
    int m_fd = -1;
};
