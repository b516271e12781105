#pragma once

#include "OVPlatform/Core/OVError.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A file that could not be read as a regular file: the path, the system's error
// number (EINVAL when the entry is no regular file) and an untranslated text;
// callers that show it to the user give their own wording.
class RegularFileError : public OVError {
public:
    RegularFileError(QString path, int errorNumber, bool notRegular);

    const QString& path() const { return m_path; }
    int errorNumber() const { return m_errno; }
    // The entry exists but is a FIFO, device, socket or folder.
    bool isNotRegular() const { return m_notRegular; }

private:
    QString m_path;
    int m_errno;
    bool m_notRegular;
};

// Reads a file from disk, refusing anything but a regular file (a link to one is
// followed). A FIFO or device at such a path would block the reader or feed it
// endless bytes, so it is never opened as one: the check comes before the open,
// the open does not block, and the opened descriptor is checked again in case
// the entry was swapped in between.
namespace RegularFile {

inline constexpr qsizetype wholeFile = -1;

// The content, or its first `limit` bytes; no value when nothing exists at the
// path. Throws RegularFileError when the entry is no regular file or cannot be
// read.
std::optional<QByteArray> read(const QString& path, qsizetype limit = wholeFile);

}  // namespace RegularFile
