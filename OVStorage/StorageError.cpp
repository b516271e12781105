/*
 * Builds a StorageError from a path, a system error number and the wording shown for it, either
 * fixed text or wording made again each time the error is described.
 */
#include "OVStorage/StorageError.h"

#include "OVL10n/L10n.h"

StorageError::StorageError(QString path, int errorNumber)
    : StorageError(path, errorNumber, fixedWording(path + QStringLiteral(": ") + systemErrorText(errorNumber)))
{
}

StorageError::StorageError(QString path, int errorNumber, SharedWording description)
    : OVError(std::move(description)), m_path(std::move(path)), m_errno(errorNumber)
{
}

// A path that is not a regular file gets wording translated when shown; any other failure keeps
// the error's own text.
StorageError::StorageError(const RegularFileError& error)
    : StorageError(error.path(), error.errorNumber(),
                   error.isNotRegular() ? shareWording(LLater(QStringLiteral("%@ is not a regular file"), error.path()))
                                        : fixedWording(error.description()))
{
}
