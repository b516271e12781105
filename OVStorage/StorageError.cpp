#include "OVStorage/StorageError.h"

#include <cstring>

QString systemErrorText(int errorNumber)
{
    // strerrordesc_np gives the untranslated text without touching shared state.
    if (const char* text = strerrordesc_np(errorNumber))
        return QString::fromUtf8(text);
    return QStringLiteral("Error %1").arg(errorNumber);
}

StorageError::StorageError(QString path, int errorNumber)
    : StorageError(path, errorNumber, path + QStringLiteral(": ") + systemErrorText(errorNumber))
{
}

StorageError::StorageError(QString path, int errorNumber, QString description)
    : OVError(std::move(description)), m_path(std::move(path)), m_errno(errorNumber)
{
}
