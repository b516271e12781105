#pragma once

#include "OVPlatform/Core/OVError.h"

#include <QString>

// A failed file-system operation: the path, the system's error number and its
// message ("<path>: <message>").
class StorageError : public OVError {
public:
    StorageError(QString path, int errorNumber);
    StorageError(QString path, int errorNumber, QString description);

    const QString& path() const { return m_path; }
    int errorNumber() const { return m_errno; }

private:
    QString m_path;
    int m_errno;
};

// The system's message for an error number, independent of the C library locale.
QString systemErrorText(int errorNumber);
