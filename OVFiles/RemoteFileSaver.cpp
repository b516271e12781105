#include "OVFiles/RemoteFileSaver.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPLinks.h"

namespace {

using RemoteFileSaver::Outcome;

bool connectionFailed(const SFTPClient& client, const SFTPError& error)
{
    return client.isClosed() || error.status == SFTPStatus::noConnection || error.status == SFTPStatus::connectionLost;
}

// True when the file is gone (or never was).
bool removeQuietly(SFTPClient& client, const QString& path)
{
    if (client.isClosed())
        return false;
    try {
        client.removeFile(path);
        return true;
    } catch (const SFTPError& error) {
        // Best effort: a left-over hidden file is better than a failed save, and
        // the next connection removes it.
        return error.status == SFTPStatus::noSuchFile && !client.isClosed();
    } catch (const OVError&) {
        return false;
    }
}

// Opening for writing asks the server itself: it alone knows the user's groups.
void checkWritable(SFTPClient& client, const QString& path)
{
    SFTPWriter open;
    open.string(path).u32(SFTPOpenFlags::write).attrs(std::nullopt);
    const QByteArray handle = SFTPClient::parseHandle(client.connection().request(SFTPPacketType::open, open.data),
                                                      path);
    SFTPClient::closeHandle(handle, client.connection());
}

// Whether the server lets the user open the file for writing as it stands.
bool opensForWriting(SFTPClient& client, const QString& path)
{
    try {
        checkWritable(client, path);
        return true;
    } catch (const SFTPError& error) {
        if (error.status != SFTPStatus::permissionDenied)
            throw;
        return false;
    }
}

// Whether the server lets the user change the file's mode (its owner does, and
// root): asked by setting the mode it already has, which changes nothing.
bool mayChangeMode(SFTPClient& client, const QString& path, uint32_t permissions)
{
    try {
        SFTPFileUpdate::setPermissions(client, path, permissions);
        return true;
    } catch (const SFTPError& error) {
        if (error.status != SFTPStatus::permissionDenied)
            throw;
        return false;
    }
}

// Size, modification time and kind tell a file written since it was looked at.
bool changedSince(const SFTPAttributes& now, const SFTPAttributes& before)
{
    const auto kind = [](const SFTPAttributes& attributes) {
        return attributes.permissions ? std::optional<uint32_t>(*attributes.permissions & 0170000) : std::nullopt;
    };
    return now.size != before.size || now.modificationTime != before.modificationTime || kind(now) != kind(before);
}

LaterText changedDuringSaveText(const QString& path)
{
    return LLater(
        QStringLiteral("“%@” changed on the server during the save. Save again to decide what to do with it."),
        ByteNames::display(SFTPClient::name(path)));
}

RemoteFileSaver::Refused notPermitted(const QString& target)
{
    return RemoteFileSaver::Refused(LLater(QStringLiteral("You don’t have permission to write “%@”."),
                                           ByteNames::display(SFTPClient::name(target))));
}

// The file was deleted on the server since it was read: it is made again with the
// mode it had, not the server's default for a new file. It is made with that mode
// (and its owner's read and write, which the write needs), so it is never more open
// than it was, and only while the name is free: a file someone put there meanwhile
// is not written over unasked. The mode is set again after the write, since the
// server's umask narrows what a new file gets.
Outcome createAgain(SFTPClient& client, const QString& target, const QByteArray& data, std::optional<uint32_t> mode)
{
    const uint32_t permissions = mode.value_or(0644) & 07777;
    try {
        client.createFile(target, (permissions & 0777) | 0600);
    } catch (const SFTPError& error) {
        if (connectionFailed(client, error))
            throw;
        bool taken = false;
        try {
            taken = client.attributes(target, false).isRegularFile();
        } catch (const SFTPError&) {
        }
        if (!taken)
            throw;
        throw RemoteFileSaver::Refused(
            LLater(QStringLiteral("“%@” appeared on the server again during the save. Save again to decide what to do "
                                  "with it."),
                   ByteNames::display(SFTPClient::name(target))));
    }
    try {
        client.writeFile(target, data);
        if (mode)
            SFTPFileUpdate::setPermissions(client, target, permissions);
    } catch (const SFTPError& error) {
        // Nothing was there before the save: what it made goes with its failure.
        if (!connectionFailed(client, error))
            removeQuietly(client, target);
        throw;
    }
    return Outcome::created;
}

// Writes over the file itself, keeping its inode, with a whole copy of the
// original kept until the file is whole again (SFTPFileUpdate). `unlock` lends the
// owner write permission for the time of the write.
Outcome writeInPlace(SFTPClient& client, const QString& target, const SFTPAttributes& original, const QByteArray& data,
                     bool unlock)
{
    const uint32_t permissions = original.permissions.value_or(0) & 07777;
    bool unlocked = false;
    const auto relock = [&] {
        if (!unlocked || client.isClosed())
            return;
        try {
            SFTPFileUpdate::setPermissions(client, target, permissions);
        } catch (const OVError&) {
            // The file stays writable for its owner; its bytes are what matters.
        }
    };
    try {
        if (unlock) {
            SFTPFileUpdate::setPermissions(client, target, permissions | 0200);
            unlocked = true;
        }
        try {
            checkWritable(client, target);
        } catch (const SFTPError& error) {
            if (error.status != SFTPStatus::permissionDenied)
                throw;
            throw notPermitted(target);
        }
        SFTPFileUpdate::InPlaceWrite write;
        write.path = target;
        write.original = original;
        write.size = uint64_t(data.size());
        write.source = [&data](uint64_t offset, int64_t length) {
            return QByteArray::fromRawData(data.constData() + offset, qsizetype(length));
        };
        SFTPFileUpdate::writeInPlace(client, write);
    } catch (...) {
        relock();
        throw;
    }
    relock();
    return Outcome::writtenInPlace;
}

// The file, in a folder that takes no new file, written where it stands. The
// server's own answer decides whether the user may write it (a group that may
// write it counts); a mode that refuses is lent write permission only by one the
// server lets change it, and only after asking.
Outcome writeWhereItStands(SFTPClient& client, const QString& target, const SFTPAttributes& original,
                           const QByteArray& data, bool writeReadOnly)
{
    if (opensForWriting(client, target))
        return writeInPlace(client, target, original, data, false);
    const uint32_t permissions = original.permissions.value_or(0) & 07777;
    const bool markedReadOnly = original.permissions && (permissions & 0200) == 0;
    if (!markedReadOnly || !mayChangeMode(client, target, permissions))
        throw notPermitted(target);
    if (!writeReadOnly)
        return Outcome::readOnly;
    return writeInPlace(client, target, original, data, true);
}

}  // namespace

namespace RemoteFileSaver {

QString temporaryPath(const QString& target)
{
    return SFTPClient::hiddenSibling(target, QStringLiteral(".orv-"));
}

Outcome write(SFTPClient& client, const QString& path, const QByteArray& data, bool writeReadOnly, const SFTPWait& wait,
              std::optional<uint32_t> modeIfCreated, const std::optional<QString>& throughLink)
{
    const SFTPWaitScope scope(wait);
    QString target = path;
    SFTPAttributes original;
    try {
        const bool isLink = client.attributes(path, false).isSymlink();
        // A link put at the path, or one changed, since the caller looked would
        // have the text written where the user never agreed to (a link to a file
        // yet to exist makes it there).
        if (isLink != throughLink.has_value() || (isLink && SFTPLinks::target(client, path) != *throughLink))
            throw Refused(changedDuringSaveText(path));
        if (isLink)
            target = client.realPath(path);
        original = client.attributes(target, true);
    } catch (const SFTPError& error) {
        if (connectionFailed(client, error) || error.status != SFTPStatus::noSuchFile)
            throw;
        // Gone from the server since it was opened (through a link: the file the link
        // leads to, made again where it leads).
        return createAgain(client, target, data, modeIfCreated);
    }
    // Opening a FIFO would block the server (a single-threaded one for good), and a
    // device or a folder is no file to save text in.
    if (!original.isRegularFile())
        throw Refused(SFTPClient::notRegularFileText(path));

    const uint32_t permissions = original.permissions.value_or(0) & 07777;
    const QString temporary = temporaryPath(target);
    SFTPKeptCopies::Entry entry;
    entry.server = client.serverKey();
    entry.target = target;
    entry.hidden = temporary;
    const QString record = SFTPKeptCopies::note(entry);
    // Removes the temporary file, and its record once it is gone.
    const auto dropTemporary = [&] {
        if (removeQuietly(client, temporary))
            SFTPKeptCopies::forget(record);
        else
            SFTPKeptCopies::release(record);
    };
    try {
        client.createFile(temporary, 0600);
    } catch (const SFTPError& error) {
        SFTPKeptCopies::forget(record);
        if (connectionFailed(client, error))
            throw;
        // A folder that takes no new file (one the user may not write): the file is
        // written where it stands, with its copy kept on this machine.
        return writeWhereItStands(client, target, original, data, writeReadOnly);
    } catch (...) {
        // Stopped, or not answered: the server may still make the file, so the
        // record waits for the next connection.
        SFTPKeptCopies::release(record);
        throw;
    }

    // The temporary file is the user's own: it tells who the user is.
    SFTPAttributes made;
    try {
        made = client.attributes(temporary, false);
    } catch (const OVError&) {
        dropTemporary();
        throw;
    }
    // The owner (and root) could change the permissions, so for them a file without
    // the owner's write permission is a choice to confirm, not a wall.
    const bool mayChangeMode = made.uid && (made.uid == original.uid || *made.uid == 0);
    const bool markedReadOnly = original.permissions && (permissions & 0200) == 0 && mayChangeMode;
    if (markedReadOnly && !writeReadOnly) {
        dropTemporary();
        return Outcome::readOnly;
    }

    // A new file would be the user's, with the user's group, and would leave the
    // file's other names with the old text: those are written in place.
    const bool sameOwner = made.uid == original.uid && made.gid == original.gid;
    std::optional<uint32_t> links;
    try {
        if (sameOwner)
            links = SFTPFileUpdate::linkCount(client, target);
    } catch (const OVError&) {
        dropTemporary();
        throw;
    }
    if (!sameOwner || links != 1u) {
        dropTemporary();
        return writeInPlace(client, target, original, data, markedReadOnly);
    }

    try {
        client.writeFile(temporary, data);
    } catch (const OVError&) {
        // The original is untouched; the user sees the failure and can retry.
        dropTemporary();
        throw;
    }
    // The file as the save found it is the one the user agreed to replace. One
    // written (or removed) since, over a slow link seconds ago, is someone else's
    // text the user was never asked about: it stays. A look that fails tells
    // nothing, so nothing is replaced then either.
    try {
        if (changedSince(client.attributes(target, true), original)) {
            dropTemporary();
            throw Refused(changedDuringSaveText(path));
        }
    } catch (const SFTPError& error) {
        dropTemporary();
        if (error.status == SFTPStatus::noSuchFile && !connectionFailed(client, error))
            throw Refused(changedDuringSaveText(path));
        throw;
    } catch (const Refused&) {
        throw;
    } catch (const OVError&) {
        dropTemporary();
        throw;
    }
    try {
        if (original.permissions)
            SFTPFileUpdate::setPermissions(client, temporary, permissions);
        client.rename(temporary, target);
    } catch (const SFTPError& error) {
        dropTemporary();
        if (connectionFailed(client, error))
            throw;
        // The server will not let it be replaced: written where it stands.
        return writeInPlace(client, target, original, data, markedReadOnly);
    } catch (const OVError&) {
        dropTemporary();
        throw;
    }
    SFTPKeptCopies::forget(record);
    // The file is whole: what earlier saves of it left goes.
    SFTPKeptCopies::settle(client, target);
    return Outcome::replaced;
}

}  // namespace RemoteFileSaver
