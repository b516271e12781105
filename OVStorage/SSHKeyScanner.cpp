#include "OVStorage/SSHKeyScanner.h"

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

// Reads up to `limit` bytes of a regular file (symbolic links followed). The
// file is opened non-blocking and checked after opening, so a FIFO, socket or
// device swapped in is never waited on. No value on any failure; when
// `requireComplete` is set, a file longer than the limit also fails.
std::optional<QByteArray> readRegularFile(const QString& path, qsizetype limit, bool requireComplete)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes.resize(limit + (requireComplete ? 1 : 0));
        qsizetype filled = 0;
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            filled += n;
        }
        bytes.resize(filled);
        if (requireComplete && filled > limit)
            ok = false;
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return bytes;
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
    static const QSet<QString> names{QStringLiteral("config"),          QStringLiteral("known_hosts"),
                                     QStringLiteral("known_hosts.old"), QStringLiteral("authorized_keys"),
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
