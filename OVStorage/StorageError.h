#pragma once

#include "OVPlatform/Core/OVError.h"
#include "OVPlatform/Core/RegularFile.h"

#include <QString>

// A failed file-system operation: the path, the system's error number and its
// message ("<path>: <message>").
class StorageError : public OVError {
public:
    StorageError(QString path, int errorNumber);
    StorageError(QString path, int errorNumber, QString description);
    // The same failure in the user's language.
    explicit StorageError(const RegularFileError& error);

    const QString& path() const { return m_path; }
    int errorNumber() const { return m_errno; }

private:
    QString m_path;
    int m_errno;
};
