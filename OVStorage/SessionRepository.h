#pragma once

#include "OVModels/ModelCoding.h"
#include "OVPlatform/Core/OVError.h"
#include "OVModels/SessionLibrary.h"
#include "OVStorage/LibraryMerge.h"

#include <QByteArray>
#include <QList>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

// Keeps the session library in one JSON file ("sessions.json"): pretty printed,
// keys sorted, "/" unescaped, dates in UTC with milliseconds. A save writes the
// whole new file beside the old one first; only then does the previous file
// become "<file>.bak" and the new one take its place, so a failed save (a full
// disk) leaves both as they were (FileReplacement). Only a file that reads as a
// library ever becomes the backup: one that cannot be decoded is copied aside as
// "<name>.corrupt-<stamp>.json", is never overwritten until such a copy exists,
// and is then replaced without touching the backup. When the file is missing or
// cannot be read, the backup is loaded instead and the user is told; a backup
// that cannot be decoded either is copied aside as well.
//
// Two copies of the application may share the file (a home folder on NFS, a copy
// with a /tmp of its own): a save takes the folder's lock (LibraryLock), and when
// the file is no longer the one this repository last read or wrote (its content's
// hash differs), the other copy's changes are merged in (LibraryMerge) and the
// merged library is written and returned, never written over them. Only a file
// that descends from that version (LibraryLineage) is merged against it: one
// written where the library had been deleted, or put there from elsewhere, is
// merged from nothing, keeping all that either holds. A file that
// was broken since (a new copy of a broken file stands beside it) was written by a
// copy that could not read what this one had saved: nothing either holds is then
// taken as deleted by the other. Copies of a repository share what they last read
// or wrote; load, save and the outside check may run on different threads.
//
// A symbolic link at the path is read through only when it leads to a library,
// and a save replaces the link, never what it points at; a link to anything else
// is refused. Synchronous.
class SessionRepository {
public:
    // The file exists and was read but holds no valid library.
    class LoadError : public OVError {
    public:
        LoadError(std::optional<QString> copyPath, ModelDecodingError underlying, SharedWording backupText = {});

        // Where the unreadable file was copied; none when no copy could be made.
        const std::optional<QString>& copyPath() const { return m_copyPath; }
        const ModelDecodingError& underlying() const { return m_underlying; }

    private:
        std::optional<QString> m_copyPath;
        ModelDecodingError m_underlying;
    };

    struct Loaded {
        SessionLibrary library;
        // What the user is told: the library came from the backup, and why, or
        // the backup could not be read either. Worded when shown; none when all is well.
        SharedWording notice;
        bool fromBackup = false;
        // The file at the path could not be read and no copy of it exists:
        // writing the library would destroy it.
        bool mustNotSave = false;
    };

    struct Saved {
        SessionLibrary library;  // as written: with what another copy saved meanwhile
        QList<LibraryMerge::Conflict> conflicts;
        // The file had been broken since this copy last read or wrote it, and what
        // it held is kept only in its copy: the user is told where. Worded when shown.
        SharedWording notice;
    };

    // A library another copy saved since this one last read or wrote the file.
    struct OutsideChange {
        SessionLibrary base;     // what this copy had last read or written
        SessionLibrary library;  // what is in the file now
        QByteArray baseHash;
        QByteArray hash;
        QStringList corruptCopies;  // beside the file when it was read
    };

    explicit SessionRepository(QString filePath);

    const QString& filePath() const { return m_filePath; }
    QString backupPath() const;  // "<file>.bak"

    // The stored library, an empty one (version 1) when neither the file nor its
    // backup exists, or the backup's when the file is missing or cannot be read.
    // Throws StorageError when the file cannot be read, LoadError when it cannot be
    // decoded, and the backup does not help either.
    Loaded open() const;
    // open()'s library.
    SessionLibrary load() const { return open().library; }

    // Throws StorageError (directory, reading the current file, a link to no
    // library, writing, a lock held too long) and LoadError when the current file
    // is undecodable and cannot be preserved first. Failures of the backup copy
    // never stop a save. A library the file already holds byte for byte is not
    // written again, so the backup stays the version before the last change.
    Saved save(const SessionLibrary& library) const;

    // What another copy saved since this one last read or wrote the file; none when
    // the file is as it was, is gone, or cannot be read (a save deals with those).
    // Does not change what this repository takes as read: adopt() does.
    std::optional<OutsideChange> outsideChange() const;
    // Takes the change as read, unless a save or load came in between (false).
    bool adopt(const OutsideChange& change) const;

    // The bytes of the file for a library, and back (ModelDecodingError).
    static QByteArray encode(const SessionLibrary& library);
    static SessionLibrary decode(const QByteArray& bytes, const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    struct Known;

    // The bytes at the path; none when nothing is there.
    std::optional<QByteArray> readCurrent() const;
    std::optional<QString> preserveCorrupt(const QByteArray& bytes) const;
    // The names of the copies of broken files beside the file.
    QStringList corruptCopies() const;
    // What this copy last read or wrote, as the base of a merge with the file
    // whose hash is `currentHash`; nothing when that file does not descend from
    // it. Called with m_known's mutex held.
    SessionLibrary knownBase(const QList<QByteArray>& lineage, const QByteArray& currentHash) const;
    // What another copy wrote is merged from `known`, unless a broken file was
    // copied aside since `knownCopies` (`copies` now): then from nothing, keeping
    // all of both.
    static SessionLibrary mergeBase(const SessionLibrary& known, const QStringList& knownCopies,
                                    const QStringList& copies);
    // The backup's library when it holds one; a broken backup is copied aside and
    // described in `problem`.
    std::optional<SessionLibrary> loadBackup(SharedWording& problem) const;
    void remember(const std::optional<QByteArray>& bytes, const SessionLibrary& library) const;

    QString m_filePath;
    std::shared_ptr<Known> m_known;
};
