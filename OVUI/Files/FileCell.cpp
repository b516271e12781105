/*
 * Works out what one file tree row shows for a node: its size text, a tool tip of newline-joined
 * lines, and its icon. The icon comes from the desktop theme by the MIME type guessed from the
 * name alone, then the type's generic icon, then a symbol. Made icons go into a process-wide cache
 * under iconKey, so later rows of the same kind and extension reuse them.
 */
#include "OVUI/Files/FileCell.h"

#include "OVUI/Support/SymbolIcons.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>

namespace FileCell {

namespace {

QString lowerExtension(const QString& name)
{
    // A dot at 0 counts as no extension, so ".bashrc" gives empty; "Notes.TXT" gives "txt", and
    // "archive." gives empty through an empty mid.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

QIcon themeIcon(const QMimeType& type, const QString& fallbackSymbol)
{
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = SymbolIcons::icon(fallbackSymbol);
    return icon;
}

}  // namespace

// Both folders and the ".." row get no size.
QString detail(const FileNode& node)
{
    if (node.isParentLink || node.isDirectory())
        return QString();
    return L10nLocale::byteSize(node.info().size());
}

QString toolTipText(const FileNode& node)
{
    if (node.isParentLink)
        return L(QStringLiteral("Parent folder"));
    const SFTPFileInfo info = node.info();
    const SFTPAttributes& attributes = info.attributes;
    QStringList lines{ByteNames::display(info.name)};
    if (info.isSymlink())
        lines << L(QStringLiteral("Symbolic link"));
    if (!info.isDirectory())
        lines << L10nLocale::byteSize(info.size());
    // Only added when the attributes carry a modification date.
    if (const std::optional<QDateTime> modified = attributes.modificationDate())
        lines << L(QStringLiteral("Modified %@"), L10nLocale::current().toString(*modified, QLocale::ShortFormat));
    const QString permissions = attributes.permissionString();
    if (!permissions.isEmpty()) {
        QString line = permissions;
        // The uid is appended only when present, after two spaces, on the permission line.
        if (attributes.uid)
            line += QStringLiteral("  uid ") + QString::number(*attributes.uid);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString iconKey(const FileNode& node)
{
    const SFTPFileInfo info = node.info();
    const QString extension = lowerExtension(info.name);
    const SFTPAttributes& attributes = info.attributes;
    // Without permissions the kind is unknown, so only the extension keys the entry.
    if (!attributes.permissions)
        return extension;
    if (attributes.isDirectory())
        return QStringLiteral("/");
    // A link to a file keeps its extension, so "run.sh" as a link keys "link.sh", apart from a
    // plain "sh" file.
    if (attributes.isSymlink())
        return info.linkTargetIsDirectory ? QStringLiteral("/link") : QStringLiteral("link.") + extension;
    return extension;
}

QIcon icon(const FileNode& node)
{
    if (node.isParentLink)
        return SymbolIcons::icon(QStringLiteral("arrow.turn.left.up"));
    // Process-wide: a folder of a thousand ".log" files asks the theme once.
    static QHash<QString, QIcon> cache;
    const QString key = iconKey(node);
    // A hit skips the theme and MIME lookups.
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    static const QMimeDatabase database;
    QIcon made;
    if (node.isDirectory()) {
        // Folders use the directory MIME type and fall back to the "folder" symbol.
        made = themeIcon(database.mimeTypeForName(QStringLiteral("inode/directory")), QStringLiteral("folder"));
    } else {
        // By the name alone: the content is on the server.
        const QMimeType type = database.mimeTypeForFile(node.name(), QMimeDatabase::MatchExtension);
        made = themeIcon(type, QStringLiteral("doc"));
    }
    cache.insert(key, made);
    return made;
}

}  // namespace FileCell
