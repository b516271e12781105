#include "OVStorage/StorageError.h"

#include "OVL10n/L10n.h"

StorageError::StorageError(QString path, int errorNumber)
    : StorageError(path, errorNumber, path + QStringLiteral(": ") + systemErrorText(errorNumber))
{
}

StorageError::StorageError(QString path, int errorNumber, QString description)
    : OVError(std::move(description)), m_path(std::move(path)), m_errno(errorNumber)
{
}

StorageError::StorageError(const RegularFileError& error)
    : StorageError(error.path(), error.errorNumber(),
                   error.isNotRegular() ? L("%@ is not a regular file", error.path()) : error.description())
{
}
