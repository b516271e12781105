#pragma once

#include "OVPlatform/Core/OVError.h"
#include "OVPlatform/Core/RegularFile.h"

#include <QString>

// A failed file-system operation: the path, the system's error number and its
// message ("<path>: <message>").
class StorageError : public OVError {
public:
    StorageError(QString path, int errorNumber);
    // A failure told in our own words, worded again each time it is described.
    StorageError(QString path, int errorNumber, SharedWording description);
    template <TextWording Wording>
    StorageError(QString path, int errorNumber, Wording description)
        : StorageError(std::move(path), errorNumber, shareWording(std::move(description)))
    {
    }
    // The same failure in the user's language.
    explicit StorageError(const RegularFileError& error);

    const QString& path() const { return m_path; }
    int errorNumber() const { return m_errno; }

private:
    QString m_path;
    int m_errno;
};
