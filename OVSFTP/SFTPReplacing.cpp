// Replacing remote files without ever leaving them cut short: the new contents go
// to a hidden file beside the target, which takes the target's place only when
// complete.

#include "OVSFTP/SFTPClient.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPLinks.h"

#include <QFile>
#include <QRandomGenerator>

namespace {

const QString kTemporaryMarker = QStringLiteral(".orv-");
// The original, while a server without posix-rename makes room for the new file.
const QString kAsideMarker = QStringLiteral(".orv-old-");

// The start of `name` for a hidden sibling: at most 100 UTF-16 units and at most
// `byteBudget` bytes as a file name, cut between whole characters so no surrogate
// pair or UTF-8 sequence is split.
QString siblingNameBase(const QString& name, qsizetype byteBudget)
{
    constexpr qsizetype unitLimit = 100;
    qsizetype units = 0;
    qsizetype bytes = 0;
    while (units < name.size()) {
        const bool pair = name[units].isHighSurrogate() && units + 1 < name.size() && name[units + 1].isLowSurrogate();
        const qsizetype step = pair ? 2 : 1;
        const qsizetype stepBytes = QFile::encodeName(QStringView(name).mid(units, step).toString()).size();
        if (units + step > unitLimit || bytes + stepBytes > byteBudget)
            break;
        units += step;
        bytes += stepBytes;
    }
    return name.left(units);
}

// What the user saw at the path of the upload running on this thread
// (SFTPClient::TargetSeen).
thread_local bool seenNothing = false;
thread_local bool seenNoLink = false;

}  // namespace

SFTPAppearedError::SFTPAppearedError(const QString& path)
    : SFTPError(
        SFTPStatus::failure,
        LLater(QStringLiteral("“%@” appeared on the server after the upload was chosen, so it was not replaced. "
                              "Upload it again to choose what to do."),
               ByteNames::display(SFTPClient::name(path))))
{
}

SFTPAppearedError::SFTPAppearedError(const QString& path, const std::optional<QString>& linkTarget)
    : SFTPError(SFTPStatus::failure,
                linkTarget
                    ? LLater(QStringLiteral("“%1$@” was replaced on the server by a symbolic link to “%2$@” after "
                                            "the upload was chosen, so nothing was written through it. Upload it "
                                            "again to choose what to do."),
                             ByteNames::display(SFTPClient::name(path)), SFTPLinks::shownTarget(*linkTarget))
                    : LLater(QStringLiteral("“%@” was replaced on the server by a symbolic link after the upload "
                                            "was chosen, so nothing was written through it. Upload it again to "
                                            "choose what to do."),
                             ByteNames::display(SFTPClient::name(path))))
{
}

SFTPClient::TargetSeenScope::TargetSeenScope(TargetSeen seen) : m_previous{seenNothing, seenNoLink}
{
    seenNothing = seen.nothing;
    seenNoLink = seen.noLink;
}

SFTPClient::TargetSeenScope::~TargetSeenScope()
{
    seenNothing = m_previous.nothing;
    seenNoLink = m_previous.noLink;
}

void SFTPClient::checkTargetSeen(const QString& path, const SFTPAttributes& attrs)
{
    if (seenNothing)
        throw SFTPAppearedError(path);
    if (!seenNoLink || !attrs.isSymlink())
        return;
    std::optional<QString> target;
    try {
        target = SFTPLinks::target(*this, path);
    } catch (const SFTPError& error) {
        if (connectionGone(error))
            throw;
    }
    throw SFTPAppearedError(path, target);
}

void SFTPClient::placeNewFile(const QString& from, const QString& to, const QString& shownPath)
{
    try {
        renameWithoutReplacing(from, to);
    } catch (const SFTPError& error) {
        if (connectionGone(error))
            throw;
        // The rename's refusal of a taken name is a plain failure: a look tells it apart.
        bool taken = false;
        try {
            attributes(to, false);
            taken = true;
        } catch (const SFTPError&) {
        }
        if (taken)
            throw SFTPAppearedError(shownPath);
        throw;
    }
}

QString SFTPClient::hiddenSibling(const QString& path, const QString& marker)
{
    // "." + base + marker + up to 13 base-36 digits of a 64-bit number must stay
    // within the 255-byte limit of a file name, however many bytes each character
    // of the name takes.
    constexpr qsizetype nameMax = 255;
    const qsizetype reserved = 1 + QFile::encodeName(marker).size() + 13;
    const QString base = siblingNameBase(name(path), nameMax - reserved);
    return join(parent(path),
                QStringLiteral(".") + base + marker + QString::number(QRandomGenerator::global()->generate64(), 36));
}

void SFTPClient::setPermissions(const QString& path, uint32_t permissions)
{
    SFTPWriter body;
    body.string(path).attrs(permissions);
    checkStatus(m_connection->request(SFTPPacketType::setstat, body.data), path);
}

void SFTPClient::replaceFile(const QString& from, const QString& to)
{
    try {
        rename(from, to);
        return;
    } catch (const SFTPError& error) {
        // posix-rename replaces an existing file, so its refusal is final. A plain
        // RENAME of this protocol version refuses an existing target.
        if (connectionGone(error) || offersPosixRename())
            throw;
        bool replacingFile = false;
        try {
            replacingFile = attributes(to, false).isRegularFile();
        } catch (const SFTPError&) {
        }
        if (!replacingFile)
            throw;
    }
    // The original steps aside and leaves only once the new file stands in its place.
    // Between the two renames nothing has the file's name: the record lets the next
    // connection put the original back if this one drops there.
    const QString aside = hiddenSibling(to, kAsideMarker);
    SFTPKeptCopies::Entry entry;
    entry.server = serverKey();
    entry.kind = SFTPKeptCopies::Kind::aside;
    entry.target = to;
    entry.hidden = aside;
    entry.partner = from;
    const QString record = SFTPKeptCopies::note(entry);
    try {
        rename(to, aside);
    } catch (...) {
        SFTPKeptCopies::forget(record);
        throw;
    }
    try {
        rename(from, to);
    } catch (...) {
        try {
            rename(aside, to);
            SFTPKeptCopies::forget(record);
        } catch (const OVError&) {
            // The connection is gone: the original stays under the other name until
            // the next connection puts it back.
            SFTPKeptCopies::release(record);
            try {
                throw;
            } catch (const SFTPError& error) {
                throw SFTPKeptCopyError(
                    error,
                    LLater(QStringLiteral("Nothing has the name “%1$@” now: the original is “%2$@” and the new "
                                          "file “%3$@”. The next connection to the server puts the original back, "
                                          "or rename one of them yourself."),
                           name(to), aside, from));
            }
        }
        throw;
    }
    if (removeQuietly(aside))
        SFTPKeptCopies::forget(record);
    else
        SFTPKeptCopies::release(record);
}

bool SFTPClient::connectionGone(const SFTPError& error) const
{
    return isClosed() || error.status == SFTPStatus::noConnection || error.status == SFTPStatus::connectionLost;
}

bool SFTPClient::removeQuietly(const QString& path)
{
    if (isClosed())
        return false;
    try {
        removeFile(path);
        return true;
    } catch (const SFTPError& error) {
        // Best effort: a hidden file left over never stands in for the user's file.
        return error.status == SFTPStatus::noSuchFile && !isClosed();
    } catch (const OVError&) {
        return false;
    }
}

std::shared_ptr<SFTPPendingReply> SFTPClient::sendFileAttributes(const QByteArray& handle, const SFTPAttributes& attrs)
{
    constexpr uint32_t ownerFlag = 0x2;
    constexpr uint32_t permissionsFlag = 0x4;
    uint32_t flags = 0;
    if (attrs.uid && attrs.gid)
        flags |= ownerFlag;
    if (attrs.permissions)
        flags |= permissionsFlag;
    SFTPWriter body;
    body.bytes(handle).u32(flags);
    if (flags & ownerFlag)
        body.u32(*attrs.uid).u32(*attrs.gid);
    if (flags & permissionsFlag)
        body.u32(*attrs.permissions);
    return m_connection->send(SFTPPacketType::fsetstat, body.data);
}

bool SFTPClient::takeOwner(const QByteArray& handle, const SFTPAttributes& original, const QString& path)
{
    if (!original.uid || !original.gid)
        return true;
    try {
        checkStatus(sendFileAttributes(handle, {std::nullopt, original.uid, original.gid})->wait(), path);
        return true;
    } catch (const SFTPError& error) {
        if (connectionGone(error))
            throw;
        return false;  // someone else's file: only the superuser may give it away
    }
}

// ---- uploads --------------------------------------------------------------------

SFTPClient::UploadPlan SFTPClient::planUpload(const QString& remotePath)
{
    UploadPlan plan;
    plan.path = remotePath;
    plan.target = remotePath;
    SFTPAttributes attrs;
    try {
        attrs = attributes(remotePath, false);
    } catch (const SFTPError& error) {
        if (error.status != SFTPStatus::noSuchFile || isClosed())
            throw;
        plan.wasMissing = true;
        plan.temporary = hiddenSibling(remotePath, kTemporaryMarker);
        return plan;
    }
    // Whatever it is (a file, a link, a folder), the user never saw it there; nor a
    // link where the user saw a file.
    checkTargetSeen(remotePath, attrs);
    if (attrs.isSymlink()) {
        // The link stays a link; its target gets the new contents.
        try {
            plan.target = realPath(remotePath);
            attrs = attributes(plan.target, false);
        } catch (const SFTPError& error) {
            if (connectionGone(error))
                throw;
            plan.target = remotePath;
            return plan;  // a link that leads nowhere is written through, which creates its target
        }
    }
    if (attrs.isDirectory()) {
        // A folder refuses the write.
        plan.target = remotePath;
        return plan;
    }
    if (!attrs.isRegularFile()) {
        // A FIFO would hold the server's OPEN (and every request after it) until
        // something reads it; a device or a socket is no file to replace either.
        throw SFTPError(SFTPStatus::failure, notRegularFileText(remotePath));
    }
    // A file that refuses to be written refuses to be replaced, as it would in place.
    try {
        closeInBackground(openFile(plan.target, SFTPOpenFlags::write, std::nullopt));
    } catch (SFTPError& error) {
        if (error.path)
            error.path = remotePath;
        throw;
    }
    plan.original = attrs;
    plan.temporary = hiddenSibling(plan.target, kTemporaryMarker);
    return plan;
}

QByteArray SFTPClient::openUpload(UploadPlan& plan, uint32_t permissions, std::chrono::nanoseconds& roundTrip)
{
    const uint32_t flags = SFTPOpenFlags::write | SFTPOpenFlags::create;
    if (!plan.temporary.isEmpty()) {
        SFTPKeptCopies::Entry entry;
        entry.server = serverKey();
        entry.target = plan.target;
        entry.hidden = plan.temporary;
        plan.record = SFTPKeptCopies::note(entry);
        QByteArray handle;
        bool made = false;
        try {
            // A file that replaces another stays private until it takes the
            // original's mode; a new one gets its mode at once, as in place.
            const auto opening = std::chrono::steady_clock::now();
            handle = openFile(plan.temporary, flags | SFTPOpenFlags::exclusive, plan.original ? 0600u : permissions);
            roundTrip = std::chrono::steady_clock::now() - opening;
            made = true;
            if (!plan.original || takeOwner(handle, *plan.original, plan.path))
                return handle;
            closeHandle(std::exchange(handle, QByteArray()), *m_connection);
        } catch (const SFTPError& error) {
            if (connectionGone(error)) {
                SFTPKeptCopies::release(plan.record);
                throw;
            }
            // No new files in that folder (or no hidden ones): written in place.
        }
        if (!handle.isEmpty())
            closeInBackground(handle);
        if (!made || removeQuietly(plan.temporary))
            SFTPKeptCopies::forget(plan.record);
        else
            SFTPKeptCopies::release(plan.record);
        plan.record.clear();
        plan.temporary.clear();
    }
    if (plan.original) {
        // The file is there and must stay itself: it is written where it stands,
        // with a whole copy of it kept until it is whole again.
        plan.inPlace = true;
        return QByteArray();
    }
    // Nothing there that could be lost (no file, or not a regular one). A name that
    // was free is only ever made, never opened over a file that took it since.
    const auto opening = std::chrono::steady_clock::now();
    QByteArray handle;
    try {
        handle = openFile(plan.path, flags | (plan.wasMissing ? SFTPOpenFlags::exclusive : SFTPOpenFlags::truncate),
                          permissions);
    } catch (const SFTPError& error) {
        if (!plan.wasMissing || connectionGone(error))
            throw;
        bool taken = false;
        try {
            taken = exists(plan.path);
        } catch (const SFTPError&) {
        }
        if (taken)
            throw SFTPAppearedError(plan.path);
        throw;
    }
    roundTrip = std::chrono::steady_clock::now() - opening;
    return handle;
}

void SFTPClient::finishUpload(UploadPlan& plan)
{
    if (plan.temporary.isEmpty())
        return;
    try {
        if (plan.original && plan.original->permissions)
            setPermissions(plan.temporary, *plan.original->permissions & 07777);
        // The rename is the point of no return: once it is sent the server may
        // have done it, and a Cancel that ended the wait for its answer would call
        // the upload cancelled over a file it replaced. A Cancel before it still
        // stops the upload here; after it, the upload ends as the server did.
        const SFTPWait* outer = SFTPWaitScope::current();
        if (outer)
            outer->cancel.throwIfCancelled();
        const SFTPWaitScope committing(
            SFTPWait{CancellationToken(), outer ? outer->answerTimeout : std::chrono::milliseconds(0)});
        if (plan.wasMissing)
            placeNewFile(plan.temporary, plan.target, plan.path);
        else
            replaceFile(plan.temporary, plan.target);
    } catch (SFTPError& error) {
        // The user knows the file by its own name, not by the temporary one.
        if (error.path)
            error.path = plan.path;
        throw;
    }
    plan.temporary.clear();
    SFTPKeptCopies::forget(std::exchange(plan.record, QString()));
}

void SFTPClient::abandonUpload(const UploadPlan& plan)
{
    if (!plan.temporary.isEmpty()) {
        if (removeQuietly(plan.temporary)) {
            SFTPKeptCopies::forget(plan.record);
            // The new file was made there, yet nothing is there now: when its folder
            // went too, it was renamed (or removed) meanwhile, and a renamed folder
            // still holds the file, which the record's path no longer finds.
            const QString folder = parent(plan.temporary);
            bool folderGone = false;
            try {
                attributes(folder, false);
            } catch (const SFTPError& error) {
                folderGone = error.status == SFTPStatus::noSuchFile && !isClosed();
            } catch (const OVError&) {
            }
            if (folderGone) {
                try {
                    throw;
                } catch (const SFTPKeptCopyError&) {
                    // Already says what is left where.
                } catch (const SFTPError& error) {
                    throw SFTPKeptCopyError(
                        error,
                        LLater(QStringLiteral("The folder “%1$@” was renamed or removed while “%2$@” was uploaded "
                                              "into it. If it was renamed, the unfinished new file “%3$@” is still "
                                              "in it: delete it yourself."),
                               folder, name(plan.path), name(plan.temporary)));
                } catch (...) {
                }
            }
        } else {
            SFTPKeptCopies::release(plan.record);  // the next connection removes it
            try {
                throw;
            } catch (const SFTPKeptCopyError&) {
                throw;  // already says what is left where
            } catch (const SFTPError& error) {
                throw SFTPKeptCopyError(
                    error,
                    LLater(QStringLiteral("“%1$@” is as it was. The unfinished new file “%2$@” is left beside it: "
                                          "the next connection to the server removes it, or delete it yourself."),
                           name(plan.path), plan.temporary));
            }
        }
    } else if (plan.wasMissing) {
        removeQuietly(plan.path);  // nothing was there: no part of a file is left under its name
    }
    throw;
}
