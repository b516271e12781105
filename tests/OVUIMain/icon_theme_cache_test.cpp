/*
 * Builds icon-theme cache files by hand and writes them into a temporary theme folder. It then
 * checks what IconThemeCache::open and directoriesOf make of them. buildCache lays out the
 * big-endian header, the directory names and directory list, each icon's image list and chain
 * entry, and finally the hash table, and patches the header offsets last; hashOf chooses each
 * name's bucket. The tests cover lookups over one bucket and over several, refusal of a missing
 * cache, of a cache from another major version, and of a stale one that makeStale dates before its
 * folders. They also cover damaged files, from which an opened cache must still give bounded
 * answers.
 */
#include "OVUI/Support/IconThemeCache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <map>
#include <utility>
#include <vector>

namespace {

// One image of an icon: an index into the directory list, and the kind bits (png, svg) it is
// stored as.
struct Image {
    quint16 directory;
    quint16 flags;
};

// Writes value big-endian over the four bytes at offset at, which must already exist. For example,
// 0x01020304 becomes the bytes 01 02 03 04.
void put32(QByteArray& data, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}

// Appends one big-endian word and returns the offset where it starts. Callers store that offset
// elsewhere as a pointer to the word.
quint32 append32(QByteArray& data, quint32 value)
{
    const auto at = quint32(data.size());
    data.append(4, '\0');
    put32(data, at, value);
    return at;
}

// Appends text and a terminating NUL, and returns the offset of the first character.
quint32 appendString(QByteArray& data, const QByteArray& text)
{
    const auto at = quint32(data.size());
    data.append(text).append('\0');
    return at;
}

// Computes h = h*31 + c over the name's bytes, written as (h<<5)-h. Each byte is taken as a signed
// char, so bytes above 0x7f add negative values. For example, "ab" gives 97*31 + 98 = 3105. The
// name must not be empty, because at(0) is read unconditionally.
quint32 hashOf(const QByteArray& name)
{
    quint32 hash = quint32(qint32(static_cast<signed char>(name.at(0))));
    for (qsizetype i = 1; i < name.size(); ++i)
        hash = (hash << 5) - hash + quint32(qint32(static_cast<signed char>(name.at(i))));
    return hash;
}

// An index in the layout gtk-update-icon-cache writes, built by hand: all names in
// as few buckets as asked, so lookups walk chains.
QByteArray buildCache(const QStringList& directories, const std::map<QByteArray, std::vector<Image>>& icons,
                      quint32 buckets)
{
    QByteArray data;
    // The 12-byte header holds the version in bytes 0–1, the hash-table offset at byte 4 and the
    // directory-list offset at byte 8. The two offsets are known only at the end.
    data.append(12, '\0');
    data[1] = 1;  // version 1.0
    std::vector<quint32> names;
    for (const QString& directory : directories)
        names.push_back(appendString(data, directory.toUtf8()));
    // The directory list is a count followed by the offset of each name, in the order of
    // directories. That order gives the indices Image::directory refers to.
    const quint32 directoryList = append32(data, quint32(directories.size()));
    for (quint32 offset : names)
        append32(data, offset);
    // Every bucket starts as an empty chain, marked by 0xffffffff.
    std::vector<quint32> heads(buckets, 0xffffffffu);
    // Icons are written in the map's sorted order. For each one come its name, then its image list
    // (a count, then per image directory<<16|flags and a zero word), then a chain entry of next,
    // name offset and image-list offset.
    for (const auto& [name, images] : icons) {
        const quint32 nameOffset = appendString(data, name);
        const quint32 imageList = append32(data, quint32(images.size()));
        for (const Image& image : images) {
            append32(data, (quint32(image.directory) << 16) | image.flags);
            append32(data, 0);
        }
        // The new entry takes the bucket's old head as its next and becomes the head. Within one
        // bucket, the last name written is therefore the first one walked.
        quint32& head = heads[hashOf(name) % buckets];
        const quint32 entry = append32(data, head);
        append32(data, nameOffset);
        append32(data, imageList);
        head = entry;
    }
    // The hash table, a bucket count followed by every chain head, goes last because the heads are
    // final only once all icons are in.
    const quint32 hashOffset = append32(data, buckets);
    for (quint32 head : heads)
        append32(data, head);
    // Only now are both offsets known, so they are patched into the header.
    put32(data, 4, hashOffset);
    put32(data, 8, directoryList);
    return data;
}

void write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// The folder dated after its cache, as when icons were added without updating it.
void makeStale(const QString& folder, const QString& cache)
{
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(cache).constData(), &info), 0);
    // The folder keeps the cache's access time, and its modification time is set ten seconds after
    // the cache's.
    const struct utimbuf times = {info.st_atime, info.st_mtime + 10};
    ASSERT_EQ(::utime(QFile::encodeName(folder).constData(), &times), 0);
}

void makeStale(const QString& themeDirectory)
{
    makeStale(themeDirectory, themeDirectory + QStringLiteral("/icon-theme.cache"));
}

// Images refer to these folders by position: 0 is 16x16, 1 is 24x24 and 2 is scalable.
const QStringList kDirectories{QStringLiteral("16x16/places"), QStringLiteral("24x24/places"),
                               QStringLiteral("scalable/places")};

TEST(IconThemeCacheTest, NamesTheFoldersThatHoldAnIconOfTheAskedKinds)
{
    QTemporaryDir theme;
    ASSERT_TRUE(theme.isValid());
    const std::map<QByteArray, std::vector<Image>> icons{
        {"folder-symbolic.symbolic", {{0, IconThemeCache::png}, {1, IconThemeCache::png}}},
        {"folder-symbolic", {{2, IconThemeCache::svg}}},
        {"user-home-symbolic.symbolic", {{1, IconThemeCache::png}}},
        {"drive", {{0, IconThemeCache::png | IconThemeCache::svg}}},
    };
    // One bucket: every name shares a chain; many: most have one of their own.
    for (const quint32 buckets : {1u, 7u}) {
        SCOPED_TRACE(buckets);
        write(theme.filePath(QStringLiteral("icon-theme.cache")), buildCache(kDirectories, icons, buckets));
        const auto cache = IconThemeCache::open(theme.path());
        ASSERT_TRUE(cache);
        // Both of this name's png images match, and the folders come back in the order of its
        // image list.
        EXPECT_EQ(cache->directoriesOf(QStringLiteral("folder-symbolic.symbolic"), IconThemeCache::png),
                  (QStringList{QStringLiteral("16x16/places"), QStringLiteral("24x24/places")}));
        EXPECT_EQ(cache->directoriesOf(QStringLiteral("user-home-symbolic.symbolic"), IconThemeCache::png),
                  QStringList{QStringLiteral("24x24/places")});
        // Only the kinds asked for.
        EXPECT_TRUE(cache->directoriesOf(QStringLiteral("folder-symbolic"), IconThemeCache::png).isEmpty());
        EXPECT_EQ(cache->directoriesOf(QStringLiteral("folder-symbolic"), IconThemeCache::svg),
                  QStringList{QStringLiteral("scalable/places")});
        // This one record carries both kind bits; asking for png alone still finds its single
        // folder.
        EXPECT_EQ(cache->directoriesOf(QStringLiteral("drive"), IconThemeCache::png).size(), 1);
        // A name the theme lacks, and one that differs only by a suffix.
        EXPECT_TRUE(cache->directoriesOf(QStringLiteral("no-such-icon"), IconThemeCache::png).isEmpty());
        EXPECT_TRUE(
            cache->directoriesOf(QStringLiteral("folder-symbolic.symbolic.png"), IconThemeCache::png).isEmpty());
        EXPECT_TRUE(cache->directoriesOf(QString(), IconThemeCache::png).isEmpty());
    }
}

TEST(IconThemeCacheTest, AStaleMissingOrForeignCacheIsNotUsed)
{
    QTemporaryDir theme;
    ASSERT_TRUE(theme.isValid());
    // The theme folder has no cache file yet, so nothing is opened.
    EXPECT_FALSE(IconThemeCache::open(theme.path()));
    const std::map<QByteArray, std::vector<Image>> icons{{"folder", {{0, IconThemeCache::png}}}};
    QByteArray data = buildCache(kDirectories, icons, 3);
    write(theme.filePath(QStringLiteral("icon-theme.cache")), data);
    ASSERT_TRUE(IconThemeCache::open(theme.path()));

    data[1] = 0;
    data[0] = 2;  // another major version
    write(theme.filePath(QStringLiteral("icon-theme.cache")), data);
    EXPECT_FALSE(IconThemeCache::open(theme.path()));

    // A good cache is written again before it is dated, so only staleness differs from the case
    // that was accepted.
    write(theme.filePath(QStringLiteral("icon-theme.cache")), buildCache(kDirectories, icons, 3));
    makeStale(theme.path());
    EXPECT_FALSE(IconThemeCache::open(theme.path()));

    // A file added to one of the folders it lists dates that folder, not the theme's.
    ASSERT_TRUE(QDir(theme.path()).mkpath(kDirectories.at(1)));
    // Rewritten after mkpath, so the cache is newer than the new folder and is accepted again.
    write(theme.filePath(QStringLiteral("icon-theme.cache")), buildCache(kDirectories, icons, 3));
    ASSERT_TRUE(IconThemeCache::open(theme.path()));
    // Only the listed 24x24/places folder is dated after the cache; the theme folder keeps its own
    // time.
    makeStale(theme.filePath(kDirectories.at(1)), theme.filePath(QStringLiteral("icon-theme.cache")));
    EXPECT_FALSE(IconThemeCache::open(theme.path()));
}

TEST(IconThemeCacheTest, ADamagedCacheNeverReadsOutsideTheFile)
{
    QTemporaryDir theme;
    ASSERT_TRUE(theme.isValid());
    const QString path = theme.filePath(QStringLiteral("icon-theme.cache"));
    const std::map<QByteArray, std::vector<Image>> icons{
        {"folder", {{0, IconThemeCache::png}, {2, IconThemeCache::png}}},
        {"drive", {{1, IconThemeCache::png}}},
    };
    // With a single bucket, both names sit on one chain and every entry is reached through it.
    const QByteArray good = buildCache(kDirectories, icons, 1);
    std::vector<std::pair<const char*, QByteArray>> damaged;
    // Cut short at every length: offsets then point past the end.
    for (qsizetype length = 0; length < good.size(); ++length)
        damaged.emplace_back("truncated", good.left(length));
    // Every 32-bit word in turn made to point far outside, to itself, or to 0.
    for (qsizetype at = 4; at + 4 <= good.size(); at += 4)
        for (const quint32 value : {0xfffffff0u, quint32(at), 0u}) {
            QByteArray bytes = good;
            put32(bytes, at, value);
            damaged.emplace_back("word replaced", bytes);
        }
    // A chain that leads back to its start.
    {
        QByteArray bytes = good;
        // Reads the hash-table offset back from the header, big-endian. The first bucket's head
        // lies just after the bucket count, four bytes on.
        const quint32 hashOffset = (quint32(uchar(bytes[4])) << 24) | (quint32(uchar(bytes[5])) << 16)
                                   | (quint32(uchar(bytes[6])) << 8) | quint32(uchar(bytes[7]));
        const qsizetype head = hashOffset + 4;
        const quint32 first = (quint32(uchar(bytes[head])) << 24) | (quint32(uchar(bytes[head + 1])) << 16)
                              | (quint32(uchar(bytes[head + 2])) << 8) | quint32(uchar(bytes[head + 3]));
        // The first entry's next word is given that entry's own offset, so walking the chain would
        // return to it forever.
        put32(bytes, first, first);
        damaged.emplace_back("looping chain", bytes);
    }
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        write(path, bytes);
        const auto cache = IconThemeCache::open(theme.path());
        // A damaged file may be refused outright; only the files that do open are checked.
        if (!cache)
            continue;
        // No more folders than the theme has, none of them empty.
        for (const QString& name : {QStringLiteral("folder"), QStringLiteral("drive"), QStringLiteral("absent")}) {
            const QStringList found = cache->directoriesOf(name, IconThemeCache::png);
            EXPECT_LE(found.size(), kDirectories.size());
            EXPECT_FALSE(found.contains(QString()));
        }
    }
}

}  // namespace
