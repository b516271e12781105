#pragma once

#include "OVModels/ModelCoding.h"
#include "OVPlatform/Core/OVError.h"
#include "OVModels/SessionLibrary.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// Keeps the session library in one JSON file ("sessions.json"): pretty printed,
// keys sorted, "/" unescaped, dates in UTC with milliseconds. A save writes the
// whole new file beside the old one first; only then does the previous file
// become "<file>.bak" and the new one take its place, so a failed save (a full
// disk) leaves both as they were (FileReplacement). A file that cannot be decoded
// is copied aside as "<name>.corrupt-<stamp>.json" and is never overwritten until
// such a copy exists. A symbolic link at the path is read through only when it
// leads to a library, and a save replaces the link, never what it points at; a
// link to anything else is refused. Synchronous; holds no state but the path.
class SessionRepository {
public:
    // The file exists and was read but holds no valid library.
    class LoadError : public OVError {
    public:
        LoadError(std::optional<QString> copyPath, ModelDecodingError underlying);

        // Where the unreadable file was copied; none when no copy could be made.
        const std::optional<QString>& copyPath() const { return m_copyPath; }
        const ModelDecodingError& underlying() const { return m_underlying; }

    private:
        std::optional<QString> m_copyPath;
        ModelDecodingError m_underlying;
    };

    explicit SessionRepository(QString filePath);

    const QString& filePath() const { return m_filePath; }
    QString backupPath() const;  // "<file>.bak"

    // The stored library, or an empty one (version 1) when the file does not exist.
    // Throws StorageError when the file cannot be read, LoadError when it cannot be
    // decoded.
    SessionLibrary load() const;

    // Throws StorageError (directory, reading the current file, a link to no
    // library, writing) and LoadError when the current file is undecodable and
    // cannot be preserved first. Failures of the backup copy never stop a save.
    void save(const SessionLibrary& library) const;

    // The bytes of the file for a library, and back (ModelDecodingError).
    static QByteArray encode(const SessionLibrary& library);
    static SessionLibrary decode(const QByteArray& bytes, const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    // The bytes at the path; none when nothing is there.
    std::optional<QByteArray> readCurrent() const;
    std::optional<QString> preserveCorrupt(const QByteArray& bytes) const;

    QString m_filePath;
};
