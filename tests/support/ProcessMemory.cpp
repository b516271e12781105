/*
 * Reads this process's resident set size from /proc/self/status.
 */
#include "tests/support/ProcessMemory.h"

#include <QFile>

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

double residentMiB()
{
    return double(residentKiB()) / 1024;
}
