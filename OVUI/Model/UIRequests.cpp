/*
 * Implements SidebarItem's session lookup, its drag text and its hash, the raw names of the
 * sidebar modes and the comparison of folder-name modes. A drag payload is written as a word and
 * an upper-case id and read back by splitting at the first colon after any leading colons.
 */
#include "OVUI/Model/UIRequests.h"

#include "OVPlatform/Core/UUIDText.h"

std::optional<QUuid> SidebarItem::sessionID() const
{
    if (kind == Kind::folder)
        return std::nullopt;
    return id;
}

QString SidebarItem::dragPayload() const
{
    // A favourite drags under "session:", so reading its payload back gives a session item, never
    // the favourite.
    const QString word = kind == Kind::folder ? QStringLiteral("folder:") : QStringLiteral("session:");
    return word + UUIDText::format(id);
}

std::optional<SidebarItem> SidebarItem::fromDragPayload(const QString& text)
{
    qsizetype start = 0;
    // Leading colons are skipped: "::folder:<UUID>" reads as "folder:<UUID>".
    while (start < text.size() && text.at(start) == u':')
        ++start;
    const qsizetype colon = text.indexOf(u':', start);
    // Rejected: a text of colons only, no colon after the word, or nothing after that colon.
    if (start >= text.size() || colon < 0 || colon + 1 >= text.size())
        return std::nullopt;
    const QStringView word = QStringView(text).mid(start, colon - start);
    const std::optional<QUuid> id = UUIDText::parse(QStringView(text).mid(colon + 1));
    if (!id)
        return std::nullopt;
    if (word == u"session")
        return session(*id);
    if (word == u"folder")
        return folder(*id);
    return std::nullopt;
}

size_t qHash(const SidebarItem& item, size_t seed) noexcept
{
    // The kind is hashed with the id, as operator== compares both, so a session row and a
    // favourite row of one session are distinct keys.
    return qHashMulti(seed, int(item.kind), item.id);
}

QString SidebarModes::rawValue(SidebarMode mode)
{
    return mode == SidebarMode::files ? QStringLiteral("files") : QStringLiteral("sessions");
}

std::optional<SidebarMode> SidebarModes::fromRawValue(const QString& raw)
{
    if (raw == u"sessions")
        return SidebarMode::sessions;
    if (raw == u"files")
        return SidebarMode::files;
    return std::nullopt;
}

bool FolderNameRequest::Mode::operator==(const Mode& other) const
{
    if (kind != other.kind)
        return false;
    // Only the field the kind uses is compared: two rename modes for the same folder are equal
    // whatever their parent holds.
    return kind == Kind::create ? parent == other.parent : folder == other.folder;
}
