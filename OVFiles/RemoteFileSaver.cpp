#include "OVFiles/RemoteFileSaver.h"

#include "OVL10n/L10n.h"
#include "OVSFTP/SFTPFileUpdate.h"

namespace {

using RemoteFileSaver::Outcome;

// The largest original that is copied aside before it is written over; the editor
// opens files of at most 16 MiB, which may have grown on the server since.
constexpr uint64_t kCopyLimit = 64 << 20;

bool connectionFailed(const SFTPClient& client, const SFTPError& error)
{
    return client.isClosed() || error.status == SFTPStatus::noConnection || error.status == SFTPStatus::connectionLost;
}

void removeQuietly(SFTPClient& client, const QString& path)
{
    if (client.isClosed())
        return;
    try {
        client.removeFile(path);
    } catch (const OVError&) {
        // Best effort: a left-over hidden file is better than a failed save.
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

// Makes `copy` (a private file beside the original) a whole copy of the original.
void keepCopy(SFTPClient& client, const QString& target, const QString& copy)
{
    const QByteArray bytes = client.readFile(target, kCopyLimit).first;
    client.writeFile(copy, bytes);
    if (client.attributes(copy, false).size != uint64_t(bytes.size()))
        throw SFTPError(SFTPStatus::failure, L(QStringLiteral("The copy of the original is incomplete")), copy);
}

// Writes over the file itself, keeping its inode, after `copy` holds the whole
// original. `unlock` lends the owner write permission for the time of the write.
Outcome writeInPlace(SFTPClient& client, const QString& target, const SFTPAttributes& original, const QByteArray& data,
                     const QString& copy, bool unlock)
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
            throw RemoteFileSaver::Refused(
                L(QStringLiteral("You don’t have permission to write “%@”."), SFTPClient::name(target)));
        }
        keepCopy(client, target, copy);
    } catch (const OVError&) {
        relock();
        removeQuietly(client, copy);
        throw;
    }
    try {
        SFTPFileUpdate::overwrite(client, target, data);
    } catch (...) {
        relock();
        throw OVError(describeError(std::current_exception()) + QStringLiteral("\n\n")
                      + L(QStringLiteral("The file may now hold the start of your text followed by the rest of the "
                                         "original. The original is kept whole in “%@”."),
                          copy));
    }
    relock();
    removeQuietly(client, copy);
    return Outcome::writtenInPlace;
}

}  // namespace

namespace RemoteFileSaver {

QString temporaryPath(const QString& target)
{
    return SFTPClient::hiddenSibling(target, QStringLiteral(".orv-"));
}

Outcome write(SFTPClient& client, const QString& path, const QByteArray& data, bool writeReadOnly)
{
    QString target = path;
    SFTPAttributes original;
    try {
        if (client.attributes(path, false).isSymlink())
            target = client.realPath(path);
        original = client.attributes(target, true);
    } catch (const SFTPError& error) {
        if (connectionFailed(client, error) || error.status != SFTPStatus::noSuchFile)
            throw;
        // Gone from the server since it was opened: written anew, as a plain save.
        client.writeFile(path, data);
        return Outcome::writtenInPlace;
    }
    if (!original.isRegularFile()) {
        client.writeFile(target, data);
        return Outcome::writtenInPlace;
    }

    const QString temporary = temporaryPath(target);
    try {
        client.createFile(temporary, 0600);
    } catch (const SFTPError& error) {
        if (connectionFailed(client, error))
            throw;
        const QString name = SFTPClient::name(target);
        if (error.status == SFTPStatus::permissionDenied)
            throw Refused(L(QStringLiteral("“%@” was not saved: its folder is read-only, so no copy of the original "
                                           "can be kept while the file is written over, and a failed write could "
                                           "leave it incomplete."),
                            name));
        throw Refused(L(QStringLiteral("“%1$@” was not saved: no copy of the original can be kept beside it (%2$@), "
                                       "and a failed write could leave it incomplete."),
                        name, error.description()));
    }

    // The temporary file is the user's own: it tells who the user is.
    SFTPAttributes made;
    try {
        made = client.attributes(temporary, false);
    } catch (const SFTPError&) {
        removeQuietly(client, temporary);
        throw;
    }
    const uint32_t permissions = original.permissions.value_or(0) & 07777;
    // The owner (and root) could change the permissions, so for them a file without
    // the owner's write permission is a choice to confirm, not a wall.
    const bool mayChangeMode = made.uid && (made.uid == original.uid || *made.uid == 0);
    const bool markedReadOnly = original.permissions && (permissions & 0200) == 0 && mayChangeMode;
    if (markedReadOnly && !writeReadOnly) {
        removeQuietly(client, temporary);
        return Outcome::readOnly;
    }

    // A new file would be the user's, with the user's group, and would leave the
    // file's other names with the old text: those are written in place.
    const bool sameOwner = made.uid == original.uid && made.gid == original.gid;
    std::optional<uint32_t> links;
    try {
        if (sameOwner)
            links = SFTPFileUpdate::linkCount(client, target);
    } catch (const SFTPError&) {
        removeQuietly(client, temporary);
        throw;
    }
    if (!sameOwner || links != 1u)
        return writeInPlace(client, target, original, data, temporary, markedReadOnly);

    try {
        client.writeFile(temporary, data);
    } catch (const OVError&) {
        // The original is untouched; the user sees the failure and can retry.
        removeQuietly(client, temporary);
        throw;
    }
    try {
        if (original.permissions)
            SFTPFileUpdate::setPermissions(client, temporary, permissions);
        client.rename(temporary, target);
    } catch (const SFTPError& error) {
        if (connectionFailed(client, error)) {
            removeQuietly(client, temporary);
            throw;
        }
        // The server will not let it be replaced: written in place, with the
        // temporary file (private again) as the copy of the original.
        try {
            SFTPFileUpdate::setPermissions(client, temporary, 0600);
        } catch (const SFTPError&) {
            removeQuietly(client, temporary);
            throw;
        }
        return writeInPlace(client, target, original, data, temporary, markedReadOnly);
    }
    return Outcome::replaced;
}

}  // namespace RemoteFileSaver
