/*
 * Hashes a file's bytes with SHA-256 by feeding the open QFile to QCryptographicHash, returning
 * lowercase hex.
 */
#include "tests/support/FileChecksum.h"

#include <QCryptographicHash>
#include <QFile>

QByteArray sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}
