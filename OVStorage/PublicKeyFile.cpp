/*
 * Reads the type and comment of an OpenSSH public key file. read loads at most sizeLimit + 1
 * bytes, gives no fields for a missing, unreadable, oversized or non-UTF-8 file, and passes the
 * decoded text to parse.
 */
#include "OVStorage/PublicKeyFile.h"

#include "OVPlatform/Core/RegularFile.h"
#include "OVPlatform/Core/TextTrim.h"
#include "OVStorage/Utf8Validation.h"

#include <QList>

namespace PublicKeyFile {

PublicKeyFields parse(QStringView text)
{
    QStringView line;
    // The first non-empty line, with a trailing CR removed, is used. When every line is empty,
    // line ends empty and no fields are found.
    for (const QStringView candidate : text.split(u'\n')) {
        line = candidate.endsWith(u'\r') ? candidate.chopped(1) : candidate;
        if (!line.isEmpty())
            break;
    }
    PublicKeyFields fields;
    qsizetype pos = 0;
    // Scans two space-separated fields, the type and then the key data. For "ssh-ed25519 AAAA me",
    // the type is "ssh-ed25519", pos stops at the space before "me", and the comment is "me".
    for (int field = 0; field < 2; ++field) {
        while (pos < line.size() && line[pos] == u' ')
            ++pos;
        // A line with nothing after the type or the key data returns here, so it has no comment.
        if (pos == line.size())
            return fields;
        const qsizetype start = pos;
        while (pos < line.size() && line[pos] != u' ')
            ++pos;
        if (field == 0)
            fields.type = line.mid(start, pos - start).toString();
    }
    // The space that ends the key data opens the comment, even an empty one.
    if (pos < line.size())
        fields.comment = TextTrim::spacesAndTabs(line.mid(pos + 1).toString());
    return fields;
}

PublicKeyFields read(const QString& path)
{
    std::optional<QByteArray> bytes;
    try {
        // Reading one byte past the limit tells an oversized file apart from one of exactly
        // sizeLimit bytes.
        bytes = RegularFile::read(path, sizeLimit + 1);
    } catch (const RegularFileError&) {
        return {};
    }
    if (!bytes || bytes->size() > sizeLimit || !isValidUtf8(*bytes))
        return {};
    return parse(QString::fromUtf8(*bytes));
}

}  // namespace PublicKeyFile
