#include "OVStorage/SSHKeyScanner.h"

#include "OVStorage/RegularFile.h"
#include "OVStorage/StorageError.h"
#include "OVStorage/Utf8Validation.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most a private key's start or a public key file may take; a public key is
// a few kilobytes at most.
constexpr qsizetype headerLimit = 64;
constexpr qsizetype publicKeyLimit = 64 * 1024;

// Up to `limit` bytes of a regular file (links followed); no value on any
// failure. With `requireComplete`, a file longer than the limit fails too.
std::optional<QByteArray> readRegularFile(const QString& path, qsizetype limit, bool requireComplete)
{
    try {
        std::optional<QByteArray> bytes = RegularFile::read(path, limit + (requireComplete ? 1 : 0));
        if (bytes && requireComplete && bytes->size() > limit)
            return std::nullopt;
        return bytes;
    } catch (const StorageError&) {
        return std::nullopt;
    }
}

bool isPrivateKeyStart(const QByteArray& head)
{
    if (head.isEmpty() || !isValidUtf8(head))
        return false;
    return head.startsWith("-----BEGIN") && head.contains("PRIVATE KEY");
}

// Type and comment from "<type> <key data> <comment...>", split at U+0020 only.
void readPublicKey(const QString& path, SSHKeyInfo& info)
{
    const std::optional<QByteArray> bytes = readRegularFile(path, publicKeyLimit, true);
    if (!bytes || !isValidUtf8(*bytes))
        return;
    const QString text = QString::fromUtf8(*bytes);
    QStringList fields;
    qsizetype pos = 0;
    while (pos < text.size() && fields.size() < 2) {
        while (pos < text.size() && text[pos] == u' ')
            ++pos;
        if (pos == text.size())
            break;
        const qsizetype start = pos;
        while (pos < text.size() && text[pos] != u' ')
            ++pos;
        fields.append(text.mid(start, pos - start));
        if (pos < text.size())
            ++pos;  // the space that ends this field
    }
    if (fields.size() == 2 && pos < text.size()) {
        // The third field is the whole rest, spaces inside included.
        fields.append(text.mid(pos));
    }
    if (!fields.isEmpty())
        info.type = fields[0];
    if (fields.size() == 3)
        info.comment = fields[2].trimmed();
}

}  // namespace

QString SSHKeyInfo::fileName() const
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

namespace SSHKeyScanner {

QString defaultDirectory()
{
    return QDir::homePath() + QStringLiteral("/.ssh");
}

const QSet<QString>& ignoredNames()
{
    static const QSet<QString> names{QStringLiteral("config"),           QStringLiteral("known_hosts"),
                                     QStringLiteral("known_hosts.old"),  QStringLiteral("authorized_keys"),
                                     QStringLiteral("authorized_keys2"), QStringLiteral("environment")};
    return names;
}

QList<SSHKeyInfo> scan(const QString& directory)
{
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        return {};
    QStringList names;
    bool listed = true;
    for (;;) {
        errno = 0;  // readdir tells the end from a failure only through errno
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            listed = errno == 0;
            break;
        }
        names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    if (!listed)
        return {};

    std::sort(names.begin(), names.end());  // plain UTF-16 order: "id_ecdsa" < "id_ed25519"

    QList<SSHKeyInfo> keys;
    const QString prefix = directory.endsWith(u'/') ? directory : directory + u'/';
    for (const QString& name : std::as_const(names)) {
        if (name.startsWith(u'.') || name.endsWith(QStringLiteral(".pub")) || ignoredNames().contains(name))
            continue;
        const QString path = prefix + name;
        const std::optional<QByteArray> head = readRegularFile(path, headerLimit, false);
        if (!head || !isPrivateKeyStart(*head))
            continue;
        SSHKeyInfo info{path, std::nullopt, std::nullopt};
        readPublicKey(path + QStringLiteral(".pub"), info);
        keys.append(info);
    }
    return keys;
}

}  // namespace SSHKeyScanner
