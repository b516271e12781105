/*
 * Looks at symbolic links on the server through the client's blocking requests. look checks the
 * path itself, then for a link its READLINK target, then what it leads to, and keeps apart "gone",
 * "link to nowhere" and a failed request. shownTarget makes a target from the server fit to show.
 */
#include "OVSFTP/SFTPLinks.h"

#include "OVSFTP/SFTPWire.h"

#include "OVPlatform/Core/ByteNames.h"

namespace SFTPLinks {

QString target(SFTPClient& client, const QString& path, const SFTPWait& wait)
{
    SFTPWriter body;
    body.string(path);
    const auto names = SFTPClient::parseNames(client.connection().request(SFTPPacketType::readlink, body.data, wait),
                                              path, 1);
    // A READLINK reply without a name is refused, so target never returns an empty name for a
    // missing one.
    if (names.empty())
        throw SFTPError(SFTPStatus::badMessage, QStringLiteral("empty READLINK reply"));
    return names.front().name;
}

QString shownTarget(const QString& target)
{
    constexpr qsizetype limit = 160;
    const QString shown = ByteNames::display(target);
    if (shown.size() <= limit)
        return shown;
    // If the last kept unit is a high surrogate, the cut comes one earlier so no half pair is
    // left. Example: 200 characters with a high surrogate at 159 keep 159 plus the ellipsis.
    const qsizetype cut = shown.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
    return shown.left(cut) + QStringLiteral("…");
}

Look look(SFTPClient& client, const QString& path, const SFTPWait& wait)
{
    Look look;
    try {
        look.path = client.attributes(path, false, wait);
    } catch (const SFTPError& error) {
        // A closed connection says "no such file" of nothing.
        if (error.status != SFTPStatus::noSuchFile || client.isClosed())
            throw;
        // An empty Look is returned, so isGone() is true.
        return look;
    }
    if (!look.path->isSymlink()) {
        look.file = look.path;
        return look;
    }
    look.linkTarget = target(client, path, wait);
    try {
        look.file = client.attributes(path, true, wait);
    } catch (const SFTPError& error) {
        // Only no-such-file on an open client counts as a link leading nowhere, which leaves
        // `file` empty; anything else is thrown.
        if (error.status != SFTPStatus::noSuchFile || client.isClosed())
            throw;
    }
    return look;
}

}  // namespace SFTPLinks
