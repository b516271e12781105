#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;

// The index an icon theme keeps of its files (`icon-theme.cache`, written by
// gtk-update-icon-cache): for each icon name, the theme's folders that hold a
// file of that name. One lookup in it replaces a probe of every size and context
// folder of the theme, a few hundred file system calls for each symbol.
//
// The file is read as hostile input: every offset is checked against its size,
// and a chain that loops or leaves the file ends the lookup. A cache older than
// its theme's folder or than one of the folders it lists is not used (files were
// added or removed since it was made), nor one of another format version; the
// caller then looks at the folders.
class IconThemeCache {
public:
    // Kinds of file an entry has, as flags.
    enum Suffix : quint16 { xpm = 1, svg = 2, png = 4 };

    // The cache of the theme in `themeDirectory`, or null when there is none that
    // can be trusted.
    static std::unique_ptr<IconThemeCache> open(const QString& themeDirectory);

    enum class Presence { absent, present, unknown };
    // Whether an icon named `iconName` is among the files the toolkit's theme
    // lookup would search: in the current theme, the themes it inherits, the
    // fallback theme and hicolor, in each folder themes are searched in, or loose
    // in the fallback folders. `absent` only when every such theme folder has a
    // cache that can be trusted and that names no such icon; `unknown` when one
    // has none, and only the toolkit's loader can tell.
    static Presence presenceInThemes(const QString& iconName);

    // The theme's folders (relative, such as "16x16/places") that hold `iconName`
    // with one of the `suffixes`; empty when the theme has no such file.
    QStringList directoriesOf(const QString& iconName, quint16 suffixes) const;

    ~IconThemeCache();

private:
    IconThemeCache() = default;

    bool parse(const QString& themeDirectory, qint64 cacheTime);
    bool readAt(quint64 offset, char* into, qsizetype length) const;
    bool read32(quint64 offset, quint32& value) const;
    bool read16(quint64 offset, quint16& value) const;
    QByteArray string(quint64 offset) const;

    std::unique_ptr<QFile> m_file;
    quint64 m_size = 0;
    quint32 m_hashOffset = 0;
    quint32 m_bucketCount = 0;
    QStringList m_directories;
};
