#include "OVUI/Support/IconThemeCache.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Big-endian throughout. The header: major and minor version (16 bits each), the
// offset of the hash table and that of the folder list (32 bits each).
constexpr quint16 kMajorVersion = 1;
constexpr quint32 kNoEntry = 0xffffffffu;
// A theme has a few hundred folders and some thousands of names; anything far
// beyond is a damaged file, not a theme.
constexpr quint32 kMaxDirectories = 65536;
constexpr int kMaxChainSteps = 1 << 16;

quint32 nameHash(const QByteArray& name)
{
    // The hash the cache's writer uses: signed characters, h * 31 + c.
    quint32 hash = quint32(qint32(static_cast<signed char>(name.at(0))));
    for (qsizetype i = 1; i < name.size(); ++i)
        hash = (hash << 5) - hash + quint32(qint32(static_cast<signed char>(name.at(i))));
    return hash;
}

// Modification time in nanoseconds; stat directly, as the time is only compared.
bool modified(const QString& path, qint64& nanoseconds)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    nanoseconds = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

// The themes a theme's description names as those it inherits ("Inherits=a,b" in
// its [Icon Theme] section), from each of its folders. Only that first section is
// read, a line at a time and so far at most: some descriptions run to many KB of
// folder sections that matter here not at all.
QStringList inheritedThemes(const QString& theme)
{
    constexpr qint64 kLongestLine = 4096;
    constexpr int kMostLines = 512;
    QStringList inherited;
    for (const QString& base : QIcon::themeSearchPaths()) {
        QFile index(base + QLatin1Char('/') + theme + QStringLiteral("/index.theme"));
        if (!index.open(QIODevice::ReadOnly))
            continue;
        bool inSection = false;
        for (int lines = 0; lines < kMostLines && !index.atEnd(); ++lines) {
            const QByteArray line = index.readLine(kLongestLine).trimmed();
            if (line.startsWith('[')) {
                if (inSection)
                    break;
                inSection = line == "[Icon Theme]";
            } else if (const qsizetype equals = line.indexOf('=');
                       inSection && equals > 0 && line.left(equals).trimmed() == "Inherits") {
                for (const QByteArray& name : line.mid(equals + 1).split(',')) {
                    // A theme is a folder's name: nothing that leads elsewhere.
                    const QString parent = QString::fromUtf8(name.trimmed());
                    if (!parent.isEmpty() && !parent.contains(QLatin1Char('/')) && parent != QLatin1String("..")
                        && !inherited.contains(parent))
                        inherited.append(parent);
                }
            }
        }
    }
    return inherited;
}

}  // namespace

IconThemeCache::~IconThemeCache() = default;

std::unique_ptr<IconThemeCache> IconThemeCache::open(const QString& themeDirectory)
{
    const QString path = themeDirectory + QStringLiteral("/icon-theme.cache");
    qint64 cacheTime = 0;
    qint64 folderTime = 0;
    if (!modified(path, cacheTime) || !modified(themeDirectory, folderTime) || cacheTime < folderTime)
        return nullptr;
    std::unique_ptr<IconThemeCache> cache(new IconThemeCache);
    cache->m_file = std::make_unique<QFile>(path);
    if (!cache->m_file->open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = cache->m_file->size();
    if (size < 12)
        return nullptr;
    // Read where a lookup leads, neither loaded nor mapped whole: a lookup needs a
    // few dozen bytes of a file of some hundred KiB, and a mapping would keep every
    // page the kernel maps around the ones read resident for the rest of the run.
    cache->m_size = quint64(size);
    if (!cache->parse(themeDirectory, cacheTime))
        return nullptr;
    return cache;
}

IconThemeCache::Presence IconThemeCache::presenceInThemes(const QString& iconName)
{
    // A handful in practice; a chain of descriptions that goes on is not a theme.
    constexpr qsizetype kMostThemes = 16;
    QStringList themes{QIcon::themeName()};
    for (qsizetype i = 0; i < themes.size() && themes.size() < kMostThemes; ++i)
        if (!themes.at(i).isEmpty())
            for (const QString& parent : inheritedThemes(themes.at(i)))
                if (!themes.contains(parent))
                    themes.append(parent);
    // A superset of what the toolkit visits does no harm: an answer of `absent`
    // only needs none of them to have the icon.
    for (const QString& last : {QIcon::fallbackThemeName(), QStringLiteral("hicolor")})
        if (!themes.contains(last))
            themes.append(last);
    themes.removeAll(QString());

    Presence presence = Presence::absent;
    for (const QString& theme : themes) {
        for (const QString& base : QIcon::themeSearchPaths()) {
            const QString directory = base + QLatin1Char('/') + theme;
            if (!QFileInfo(directory).isDir())
                continue;
            const std::unique_ptr<IconThemeCache> cache = open(directory);
            if (!cache)
                presence = Presence::unknown;
            else if (!cache->directoriesOf(iconName, xpm | svg | png).isEmpty())
                return Presence::present;
        }
    }
    for (const QString& base : QIcon::fallbackSearchPaths())
        for (const char* suffix : {".png", ".svg", ".xpm"})
            if (QFileInfo::exists(base + QLatin1Char('/') + iconName + QLatin1String(suffix)))
                return Presence::present;
    return presence;
}

bool IconThemeCache::readAt(quint64 offset, char* into, qsizetype length) const
{
    if (offset > m_size || m_size - offset < quint64(length))
        return false;
    qsizetype done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_file->handle(), into + done, size_t(length - done), off_t(offset) + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

bool IconThemeCache::read32(quint64 offset, quint32& value) const
{
    uchar p[4];
    if (!readAt(offset, reinterpret_cast<char*>(p), 4))
        return false;
    value = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    return true;
}

bool IconThemeCache::read16(quint64 offset, quint16& value) const
{
    uchar p[2];
    if (!readAt(offset, reinterpret_cast<char*>(p), 2))
        return false;
    value = quint16((quint16(p[0]) << 8) | quint16(p[1]));
    return true;
}

// A zero-terminated string inside the file, or empty when it runs off its end or
// is longer than any name or folder of a theme.
QByteArray IconThemeCache::string(quint64 offset) const
{
    constexpr qsizetype kLongest = 1024;
    if (offset >= m_size)
        return QByteArray();
    char buffer[kLongest];
    const auto length = qsizetype(qMin<quint64>(m_size - offset, kLongest));
    if (!readAt(offset, buffer, length))
        return QByteArray();
    const qsizetype end = qstrnlen(buffer, length);
    if (end >= length)
        return QByteArray();
    return QByteArray(buffer, end);
}

bool IconThemeCache::parse(const QString& themeDirectory, qint64 cacheTime)
{
    quint16 major = 0;
    quint32 directoryListOffset = 0;
    if (!read16(0, major) || major != kMajorVersion || !read32(4, m_hashOffset) || !read32(8, directoryListOffset)
        || !read32(m_hashOffset, m_bucketCount) || m_bucketCount == 0)
        return false;
    if (m_size - m_hashOffset - 4 < quint64(m_bucketCount) * 4)
        return false;
    quint32 directoryCount = 0;
    if (!read32(directoryListOffset, directoryCount) || directoryCount > kMaxDirectories)
        return false;
    m_directories.reserve(qsizetype(directoryCount));
    for (quint32 i = 0; i < directoryCount; ++i) {
        quint32 nameOffset = 0;
        if (!read32(quint64(directoryListOffset) + 4 + quint64(i) * 4, nameOffset))
            return false;
        const QByteArray name = string(nameOffset);
        // A folder that climbs out of the theme is not one of its own.
        if (name.isEmpty() || name.startsWith('/') || name.contains(".."))
            return false;
        m_directories.append(QFile::decodeName(name));
        // A file added to a folder dates the folder, not the theme's: such a cache
        // would hide the file.
        qint64 folderTime = 0;
        if (modified(themeDirectory + QLatin1Char('/') + m_directories.last(), folderTime) && folderTime > cacheTime)
            return false;
    }
    return true;
}

QStringList IconThemeCache::directoriesOf(const QString& iconName, quint16 suffixes) const
{
    const QByteArray name = QFile::encodeName(iconName);
    QStringList found;
    if (name.isEmpty())
        return found;
    quint32 entry = kNoEntry;
    if (!read32(quint64(m_hashOffset) + 4 + quint64(nameHash(name) % m_bucketCount) * 4, entry))
        return found;
    // Each entry: the next in the chain, the offset of its name, that of its image list.
    for (int steps = 0; entry != kNoEntry && steps < kMaxChainSteps; ++steps) {
        quint32 next = kNoEntry, nameOffset = 0, imageList = 0;
        if (!read32(entry, next) || !read32(quint64(entry) + 4, nameOffset) || !read32(quint64(entry) + 8, imageList))
            return found;
        if (string(nameOffset) == name) {
            // The image list: a count, then per image its folder's index, its
            // suffix flags and the offset of optional data.
            quint32 count = 0;
            if (!read32(imageList, count) || count > quint32(m_directories.size()))
                return found;
            for (quint32 i = 0; i < count; ++i) {
                quint16 directory = 0, flags = 0;
                const quint64 image = quint64(imageList) + 4 + quint64(i) * 8;
                if (!read16(image, directory) || !read16(image + 2, flags))
                    return found;
                if ((flags & suffixes) && directory < m_directories.size())
                    found.append(m_directories.at(directory));
            }
            return found;
        }
        entry = next;
    }
    return found;
}
