#include "OVStorage/LibraryLineage.h"

#include "OVPlatform/Core/FileReplacement.h"
#include "OVPlatform/Core/RegularFile.h"

namespace LibraryLineage {

namespace {

constexpr qsizetype hashLength = 32;  // SHA-256

}  // namespace

QString pathFor(const QString& libraryPath)
{
    return libraryPath + QStringLiteral(".lineage");
}

QList<QByteArray> read(const QString& libraryPath)
{
    std::optional<QByteArray> bytes;
    try {
        // Twice what `keep` lines take: a longer file is no record of ours.
        bytes = RegularFile::read(pathFor(libraryPath), 2 * keep * (2 * hashLength + 1));
    } catch (const RegularFileError&) {
        return {};
    }
    if (!bytes)
        return {};
    QList<QByteArray> lineage;
    for (const QByteArray& line : bytes->split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArray hash = QByteArray::fromHex(line);
        // One broken line makes the whole record unknown: nothing can be said to
        // descend from anything in it.
        if (line.size() != 2 * hashLength || hash.size() != hashLength || hash.toHex() != line.toLower())
            return {};
        lineage.append(hash);
    }
    return lineage;
}

bool descends(const QList<QByteArray>& lineage, const QByteArray& known, const QByteArray& current)
{
    if (known.isEmpty() || current.isEmpty())
        return false;
    if (known == current)
        return true;
    const qsizetype at = lineage.lastIndexOf(current);
    return at > 0 && lineage.first(at).contains(known);
}

QList<QByteArray> extended(const QList<QByteArray>& lineage, const std::optional<QByteArray>& current,
                           const QByteArray& next)
{
    QList<QByteArray> result;
    if (current) {
        const qsizetype at = lineage.lastIndexOf(*current);
        // Versions recorded after the current file never reached the disk (a save
        // that failed at its rename); a file the lineage does not know begins anew.
        result = at >= 0 ? lineage.first(at + 1) : QList<QByteArray>{*current};
    }
    result.append(next);
    if (result.size() > keep)
        result = result.last(keep);
    return result;
}

void write(const QString& libraryPath, const QList<QByteArray>& lineage)
{
    QByteArray bytes;
    for (const QByteArray& hash : lineage)
        bytes += hash.toHex() + '\n';
    FileReplacement::replace(pathFor(libraryPath), bytes);
}

}  // namespace LibraryLineage
