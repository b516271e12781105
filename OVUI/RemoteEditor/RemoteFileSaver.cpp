/*
 * Writes new bytes over a file on an SFTP server, preferring to write a hidden sibling and rename
 * it over the target, so that a write that fails part-way leaves the original whole. Where that
 * route cannot keep the file's owner, group or kind, it writes the target directly instead. The
 * returned Outcome is true only when the rename route was used. A lost connection is rethrown at
 * each step rather than answered by a fallback.
 */
#include "OVUI/RemoteEditor/RemoteFileSaver.h"

namespace {

bool connectionFailed(const SFTPClient& client, const SFTPError& error)
{
    // A closed client, or either of these statuses, means the session itself is gone, so no other
    // route would succeed.
    return client.isClosed() || error.status == SFTPStatus::noConnection || error.status == SFTPStatus::connectionLost;
}

void setPermissions(SFTPClient& client, const QString& path, uint32_t permissions)
{
    SFTPWriter body;
    body.string(path).attrs(permissions);
    SFTPClient::checkStatus(client.connection().request(SFTPPacketType::setstat, body.data), path);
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

RemoteFileSaver::Outcome writeInPlace(SFTPClient& client, const QString& path, const QByteArray& data)
{
    client.writeFile(path, data);
    return {false};
}

}  // namespace

namespace RemoteFileSaver {

QString temporaryPath(const QString& target)
{
    return SFTPClient::hiddenSibling(target, QStringLiteral(".orv-"));
}

Outcome write(SFTPClient& client, const QString& path, const QByteArray& data)
{
    QString target = path;
    SFTPAttributes original;
    try {
        // A link is resolved first, so the rename replaces the file it leads to and leaves the
        // link in place.
        if (client.attributes(path, false).isSymlink())
            target = client.realPath(path);
        original = client.attributes(target, true);
    } catch (const SFTPError& error) {
        if (connectionFailed(client, error) || error.status != SFTPStatus::noSuchFile)
            throw;
        // Gone from the server since it was opened: written anew, as a plain save.
        return writeInPlace(client, path, data);
    }
    // A FIFO, a device or a directory is written directly, since a rename would put a plain file
    // in its place.
    if (!original.isRegularFile())
        return writeInPlace(client, target, data);

    const QString temporary = temporaryPath(target);
    try {
        client.createFile(temporary, 0600);
    } catch (const SFTPError& error) {
        if (connectionFailed(client, error))
            throw;
        return writeInPlace(client, target, data);  // no new files allowed in that folder
    }

    try {
        const SFTPAttributes made = client.attributes(temporary, false);
        // A temporary owned by another user or group would hand its ownership to the file once
        // renamed in.
        if (made.uid != original.uid || made.gid != original.gid) {
            removeQuietly(client, temporary);
            return writeInPlace(client, target, data);
        }
    } catch (const SFTPError&) {
        removeQuietly(client, temporary);
        throw;
    }

    try {
        client.writeFile(temporary, data);
    } catch (const OVError&) {
        // The original is untouched; the user sees the failure and can retry.
        removeQuietly(client, temporary);
        throw;
    }

    try {
        // Only mode bits are copied: for example 0100644 gives 0644, replacing the temporary's
        // 0600.
        if (original.permissions)
            setPermissions(client, temporary, *original.permissions & 07777);
        client.rename(temporary, target);
    } catch (const SFTPError& error) {
        removeQuietly(client, temporary);
        if (connectionFailed(client, error))
            throw;
        return writeInPlace(client, target, data);
    }
    return {true};
}

}  // namespace RemoteFileSaver
