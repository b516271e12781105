/*
 * Finds private key files in a directory and lists them in sorted name order. Hidden names, .pub
 * names and the ignored names are skipped. A file is kept when its first headerLimit bytes look
 * like a private key header. Each kept key gets its type and comment from the .pub file beside it.
 * All reads go through RegularFile, so only regular files are opened.
 */
#include "OVStorage/SSHKeyScanner.h"

#include "OVPlatform/Core/RegularFile.h"
#include "OVStorage/PublicKeyFile.h"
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

// The most of a private key's start that is read.
constexpr qsizetype headerLimit = 64;

// The first `limit` bytes of a regular file (links followed); no value on any
// failure.
std::optional<QByteArray> readHead(const QString& path, qsizetype limit)
{
    try {
        return RegularFile::read(path, limit);
    } catch (const RegularFileError&) {
        return std::nullopt;
    }
}

// The head must be valid UTF-8, start with "-----BEGIN" and contain "PRIVATE KEY". "-----BEGIN
// OPENSSH PRIVATE KEY-----" is 35 bytes, so it fits within headerLimit.
bool isPrivateKeyStart(const QByteArray& head)
{
    if (head.isEmpty() || !isValidUtf8(head))
        return false;
    return head.startsWith("-----BEGIN") && head.contains("PRIVATE KEY");
}

}  // namespace

// The text after the last '/', or the whole path when it has none.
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
            // A readdir failure discards the whole listing instead of returning part of it.
            listed = errno == 0;
            break;
        }
        // "." and ".." are listed too; they start with '.' and are skipped below.
        names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    if (!listed)
        return {};

    std::sort(names.begin(), names.end());  // plain UTF-16 order: "id_ecdsa" < "id_ed25519"

    QList<SSHKeyInfo> keys;
    // Avoids a doubled slash when the directory already ends in '/'.
    const QString prefix = directory.endsWith(u'/') ? directory : directory + u'/';
    for (const QString& name : std::as_const(names)) {
        if (name.startsWith(u'.') || name.endsWith(QStringLiteral(".pub")) || ignoredNames().contains(name))
            continue;
        const QString path = prefix + name;
        const std::optional<QByteArray> head = readHead(path, headerLimit);
        // Skips missing, non-regular or unreadable entries, and files that do not start like a
        // key.
        if (!head || !isPrivateKeyStart(*head))
            continue;
        SSHKeyInfo info{path, std::nullopt, std::nullopt};
        // The type and comment stay empty when the .pub file is absent or cannot be read.
        const PublicKeyFields fields = PublicKeyFile::read(path + QStringLiteral(".pub"));
        info.type = fields.type;
        info.comment = fields.comment;
        keys.append(info);
    }
    return keys;
}

}  // namespace SSHKeyScanner
