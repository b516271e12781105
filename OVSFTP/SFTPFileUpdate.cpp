#include "OVSFTP/SFTPFileUpdate.h"

#include "OVL10n/L10n.h"
#include "OVSFTP/SFTPInPlaceParts.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPLeftNotes.h"
#include "OVSFTP/SFTPReadBack.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <limits>
#include <unistd.h>

// The pieces of a write in place that a put back shares (SFTPInPlaceParts.h), and
// the ones only this file uses.
namespace SFTPInPlaceParts {

const QString kCopyMarker = QStringLiteral(".orv-copy-");
constexpr uint32_t kAttributeSize = 0x00000001;
constexpr uint32_t kAttributeTimes = 0x00000008;

// The user chose not to wait for the copy of the original.
struct SkipCopy {};
// Another program wrote the file while this client wrote it.
struct OtherWriter {};
// The original cannot be read here (the user may write it, not read it), so no
// copy of it can be made, on the server or on this machine.
struct UnreadableOriginal {};

bool connectionGone(const SFTPClient& client, const SFTPError& error)
{
    return client.isClosed() || error.status == SFTPStatus::noConnection || error.status == SFTPStatus::connectionLost;
}

QByteArray openHandle(SFTPClient& client, const QString& path, uint32_t flags, std::optional<uint32_t> permissions)
{
    SFTPWriter open;
    open.string(path).u32(flags).attrs(permissions);
    return SFTPClient::parseHandle(client.connection().request(SFTPPacketType::open, open.data), path);
}

void closeQuietly(SFTPClient& client, const QByteArray& handle)
{
    if (handle.isEmpty() || client.isClosed())
        return;
    try {
        SFTPClient::closeHandle(handle, client.connection());
    } catch (const OVError&) {
    }
}

// FSETSTAT of the size, and of the times when given.
void setSize(SFTPClient& client, const QByteArray& handle, const QString& path, uint64_t size,
             const std::optional<SFTPAttributes>& times)
{
    SFTPWriter body;
    const bool withTimes = times && times->accessTime && times->modificationTime;
    body.bytes(handle).u32(kAttributeSize | (withTimes ? kAttributeTimes : 0)).u64(size);
    if (withTimes)
        body.u32(*times->accessTime).u32(*times->modificationTime);
    SFTPClient::checkStatus(client.connection().request(SFTPPacketType::fsetstat, body.data), path);
}

void tell(const std::shared_ptr<SFTPFileUpdate::InPlaceControl>& control, const QString& copy)
{
    if (control && control->keepingCopy)
        control->keepingCopy(copy);
}

// The copy is no longer needed: it goes, and its record once it is gone.
void discard(SFTPClient& client, const KeptCopy& copy)
{
    bool gone = true;
    if (!copy.hidden.isEmpty()) {
        try {
            client.removeFile(copy.hidden);
        } catch (const SFTPError& error) {
            gone = error.status == SFTPStatus::noSuchFile && !connectionGone(client, error);
        }
    }
    if (!copy.local.isEmpty())
        gone = (::unlink(QFile::encodeName(copy.local).constData()) == 0 || errno == ENOENT) && gone;
    if (gone)
        SFTPKeptCopies::forget(copy.record);
    else
        SFTPKeptCopies::release(copy.record);
}

// A copy cut off while it was made goes; where it cannot now (the server stopped
// answering), its record stays for the next connection to remove it.
void discardUnfinished(SFTPClient& client, const KeptCopy& copy)
{
    try {
        discard(client, copy);
    } catch (const OVError&) {
        SFTPKeptCopies::release(copy.record);
    }
}

// Nothing was written over the file: its copy is only in the way. Where it cannot
// go now, its record says so, and the next connection removes it instead of
// offering it back.
void discardUnwritten(SFTPClient& client, const KeptCopy& copy)
{
    SFTPKeptCopies::setKind(copy.record, SFTPKeptCopies::Kind::temporary);
    discardUnfinished(client, copy);
}

// Nothing has been written yet, and the file cannot be guarded as ever (`why`):
// without a copy of its original, or, with `recordOnly`, without a record of that
// copy here. The user decides whether it is written over all the same; without
// anyone to ask, it is not.
void writeOnlyWhenChosen(const LaterText& why, bool recordOnly, const CancellationToken& cancel,
                         const std::shared_ptr<SFTPFileUpdate::InPlaceControl>& control)
{
    if (control && (recordOnly ? control->skipRecord : control->skipCopy))
        return;  // already chosen
    const std::function<void(const SharedWording&)> ask = control ? (recordOnly ? control->noRecordPossible
                                                                                : control->noCopyPossible)
                                                                  : nullptr;
    if (!ask)
        throw SFTPError(SFTPStatus::failure, why);
    ask(shareWording(why));
    const bool chosen = recordOnly ? control->waitForWithoutRecord(cancel) : control->waitForWithoutCopy(cancel);
    ask(nullptr);
    if (!chosen)
        throw CancelledError();
}

// The same for a write whose record cannot be kept on this machine (`why`).
void writeWithoutRecordOnlyWhenChosen(const SFTPFileUpdate::InPlaceWrite& write, const QString& why,
                                      const std::shared_ptr<SFTPFileUpdate::InPlaceControl>& control)
{
    writeOnlyWhenChosen(LLater(QStringLiteral("No record of the write over “%1$@” can be kept on this computer (%2$@), "
                                              "so if the write stopped there, nothing would tell of the file or of the "
                                              "copy of its original later."),
                               ByteNames::display(SFTPClient::name(write.path)), why),
                        true, write.cancel, control);
}

std::optional<SFTPKeptCopies::Entry::Times> originalTimes(const SFTPAttributes& original)
{
    if (!original.accessTime || !original.modificationTime)
        return std::nullopt;
    return SFTPKeptCopies::Entry::Times{*original.accessTime, *original.modificationTime};
}

// The copy beside the original, private to the user; nothing when the folder takes
// no new file or the server cannot hold the copy.
KeptCopy copyBeside(SFTPClient& client, const SFTPFileUpdate::InPlaceWrite& write, const std::function<void()>& check,
                    const std::shared_ptr<SFTPFileUpdate::InPlaceControl>& control, const SFTPProgress& progress = {},
                    bool mayAsk = true, bool throughLink = false)
{
    // The original first: one that cannot be read here cannot be copied anywhere.
    QByteArray from;
    try {
        from = openHandle(client, write.path, SFTPOpenFlags::read);
    } catch (const SFTPError& error) {
        if (connectionGone(client, error))
            throw;
        if (error.status == SFTPStatus::permissionDenied)
            throw UnreadableOriginal();
        return {};
    }
    KeptCopy copy;
    copy.hidden = SFTPClient::hiddenSibling(write.path, kCopyMarker);
    SFTPKeptCopies::Entry entry;
    entry.server = client.serverKey();
    entry.target = write.path;
    entry.hidden = copy.hidden;
    entry.originalTimes = originalTimes(write.original);
    entry.originalSize = write.original.size;
    QString unrecorded;
    copy.record = SFTPKeptCopies::note(entry, &unrecorded);
    if (!unrecorded.isEmpty()) {
        // Asked before the copy is made: cut off while it is made, it would be left
        // on the server with nothing here to remove it later.
        try {
            writeWithoutRecordOnlyWhenChosen(write, unrecorded, mayAsk ? control : nullptr);
        } catch (...) {
            SFTPKeptCopies::forget(copy.record);
            closeQuietly(client, from);
            throw;
        }
    }
    QByteArray to;
    try {
        // Read too: the copy is checked over this handle (checkCopyAsMade).
        to = openHandle(client, copy.hidden,
                        SFTPOpenFlags::read | SFTPOpenFlags::write | SFTPOpenFlags::create | SFTPOpenFlags::exclusive,
                        0600);
    } catch (const SFTPError& error) {
        closeQuietly(client, from);
        if (connectionGone(client, error)) {
            // The server may have made the file before the connection went: the
            // record stays for the next connection to remove it.
            SFTPKeptCopies::release(copy.record);
            throw;
        }
        SFTPKeptCopies::forget(copy.record);
        return {};
    } catch (...) {
        closeQuietly(client, from);
        SFTPKeptCopies::release(copy.record);
        throw;
    }
    tell(control, copy.hidden);
    bool serverFailed = false;
    SFTPKeptCopies::Entry::CopyMade made;
    try {
        // The new file's time is the server's clock as the copy begins: a file last
        // written in that very second or later may be written again while it is
        // copied without its time showing it. Asked with the copy's first request.
        const std::function<SFTPAttributes()> begun = fstatLater(client, to, copy.hidden);
        // Where the bytes pass through here, their digest tells later whether the
        // copy is still the one made.
        QCryptographicHash digest(QCryptographicHash::Sha256);
        const bool passes = !copiesOnServer(client);
        copyBetween(client, from, write.path, to, copy.hidden, write.original.size.value_or(0), check, progress,
                    [&](const QByteArray& bytes) { digest.addData(bytes); });
        copy.begun = begun().modificationTime;
        const SFTPAttributes kept = checkCopyAsMade(client, copy, from, to, write.path, throughLink, write.original);
        // Short of the file's size: the file changed while it was copied. Not a
        // server that cannot hold the copy, to be kept here instead: nothing here
        // would be the file that was looked at either.
        if (kept.size != write.original.size)
            throw TornCopy();
        made.size = kept.size.value_or(0);
        made.time = int64_t(kept.modificationTime.value_or(0));
        if (passes)
            made.digest = digest.result();
    } catch (const SFTPError& error) {
        serverFailed = !connectionGone(client, error);
        if (!serverFailed) {
            SFTPKeptCopies::release(copy.record);
            throw;
        }
    } catch (...) {
        // Cancelled, or the server stopped answering.
        closeQuietly(client, from);
        closeQuietly(client, to);
        discardUnfinished(client, copy);
        throw;
    }
    if (serverFailed) {
        // No room on the server, say: this machine keeps the copy instead.
        closeQuietly(client, from);
        closeQuietly(client, to);
        discardUnfinished(client, copy);
        return {};
    }
    copy.unrecorded = SFTPKeptCopies::setKind(copy.record, SFTPKeptCopies::Kind::copy, made);
    return copy;
}

// The copy in the application's folder on this machine.
KeptCopy copyHere(SFTPClient& client, const SFTPFileUpdate::InPlaceWrite& write, const std::function<void()>& check,
                  const std::shared_ptr<SFTPFileUpdate::InPlaceControl>& control, const SFTPProgress& progress = {})
{
    const QString folder = SFTPKeptCopies::localCopyFolder();
    if (folder.isEmpty())
        throw SFTPError(SFTPStatus::failure,
                        LLater(QStringLiteral("No copy of the original can be kept on this computer (%@)"),
                               SFTPKeptCopies::folder()),
                        write.path);
    KeptCopy copy;
    // Not hidden here: the user may have to find it.
    copy.local = folder + QLatin1Char('/')
                 + SFTPClient::name(SFTPClient::hiddenSibling(write.path, kCopyMarker)).mid(1);
    SFTPKeptCopies::Entry entry;
    entry.server = client.serverKey();
    entry.target = write.path;
    entry.local = copy.local;
    entry.originalTimes = originalTimes(write.original);
    entry.originalSize = write.original.size;
    copy.record = SFTPKeptCopies::note(entry);
    tell(control, copy.local);
    SFTPKeptCopies::Entry::CopyMade made;
    try {
        client.download(
            write.path, copy.local,
            [&](uint64_t done) {
                check();
                if (progress)
                    progress(done);
            },
            write.cancel);
        SFTPKeptCopies::syncLocalCopy(copy.local);
        made = SFTPKeptCopies::localCopyMarks(copy.local, true);
    } catch (...) {
        ::unlink(QFile::encodeName(copy.local).constData());
        SFTPKeptCopies::forget(copy.record);
        throw;
    }
    copy.unrecorded = SFTPKeptCopies::setKind(copy.record, SFTPKeptCopies::Kind::copy, made);
    return copy;
}

KeptCopy copyOf(SFTPClient& client, const SFTPFileUpdate::InPlaceWrite& write, const std::function<void()>& check,
                bool throughLink)
{
    // Told to the one who runs it as a copy of the file as it is now, with its own
    // progress (write.progress).
    const std::shared_ptr<SFTPFileUpdate::InPlaceControl> control = SFTPFileUpdate::InPlaceScope::current();
    if (control)
        control->keepingCurrent = true;
    ScopeExit told([&control] {
        tell(control, QString());
        if (control)
            control->keepingCurrent = false;
    });
    try {
        KeptCopy copy = copyBeside(client, write, check, control, write.progress, false, throughLink);
        if (!copy.exists())
            copy = copyHere(client, write, check, control, write.progress);
        return copy;
    } catch (const UnreadableOriginal&) {
        throw SFTPError(SFTPStatus::permissionDenied,
                        LLater(QStringLiteral("“%@” can be written but not read on the server, so no copy of it can be "
                                              "kept."),
                               ByteNames::display(SFTPClient::name(write.path))),
                        write.path);
    }
}

// A whole copy of the original, beside it or else here, that passed the one check
// every copy kept as a version passes (checkCopy). One made within the second the
// file was last written is made again a second later, when a write during it would
// show in the file's time; one another program's write tore (or cut short) throws
// TornCopy: nothing is written then, as no copy here is the file that was looked at.
KeptCopy keepOriginal(SFTPClient& client, const SFTPFileUpdate::InPlaceWrite& write, const std::function<void()>& check,
                      const std::shared_ptr<SFTPFileUpdate::InPlaceControl>& control)
{
    constexpr int kTooSoon = 3;
    for (int tooSoon = 0;; ++tooSoon) {
        KeptCopy copy = copyBeside(client, write, check, control, {}, true);
        if (!copy.exists())
            copy = copyHere(client, write, check, control);
        SFTPAttributes after;
        Copied copied = Copied::changed;
        try {
            copied = checkCopy(client, copy, write.path, false, write.original, after);
        } catch (...) {
            discardUnwritten(client, copy);
            throw;
        }
        if (copied == Copied::whole)
            return copy;
        discardUnwritten(client, copy);
        if (copied == Copied::changed || tooSoon == kTooSoon)
            throw TornCopy();
        waitASecond(write.cancel);
    }
}

// Writes the original back from its copy as it was, its size and times included.
void restore(SFTPClient& client, const SFTPFileUpdate::InPlaceWrite& write, const KeptCopy& copy)
{
    const uint64_t size = write.original.size.value_or(0);
    const QByteArray to = openHandle(client, write.path, SFTPOpenFlags::write);
    try {
        writeCopyOver(client, copy, to, write.path, size, {});
        setSize(client, to, write.path, size);
        try {
            // Only the owner may set the times; for others the file is as it was but
            // for its modification time.
            setSize(client, to, write.path, size, write.original);
        } catch (const SFTPError& error) {
            if (connectionGone(client, error))
                throw;
        }
        flush(client, to, write.path);
    } catch (...) {
        closeQuietly(client, to);
        throw;
    }
    SFTPClient::closeHandle(to, client.connection());
}

}  // namespace SFTPInPlaceParts

using namespace SFTPInPlaceParts;

SFTPKeptCopyError::SFTPKeptCopyError(const SFTPError& cause, QString note_)
    : SFTPKeptCopyError(cause, fixedWording(std::move(note_)))
{
}

SFTPKeptCopyError::SFTPKeptCopyError(const SFTPError& cause, SharedWording note_)
    : SFTPError(cause), note(std::move(note_))
{
}

QString SFTPKeptCopyError::description() const
{
    return SFTPError::description() + QStringLiteral("\n\n") + (note ? (*note)() : QString());
}

namespace SFTPFileUpdate {

void writeInPlace(SFTPClient& client, const InPlaceWrite& write)
{
    const SFTPTransferScope transfer;
    const std::shared_ptr<InPlaceControl> control = InPlaceScope::current();
    const auto copying = [&] {
        write.cancel.throwIfCancelled();
        if (control && control->skipCopy)
            throw SkipCopy();
    };
    KeptCopy copy;
    try {
        copy = keepOriginal(client, write, copying, control);
    } catch (const SkipCopy&) {
        copy = {};
    } catch (const TornCopy&) {
        tell(control, QString());
        throw SFTPError(SFTPStatus::failure,
                        LLater(QStringLiteral("Another program changed “%@” on the server while a copy of its original "
                                              "was made, so no whole copy of it could be kept and nothing was written "
                                              "over it."),
                               ByteNames::display(SFTPClient::name(write.path))),
                        write.path);
    } catch (const UnreadableOriginal&) {
        tell(control, QString());
        writeOnlyWhenChosen(LLater(QStringLiteral("“%@” can be written but not read on the server, so no copy of its "
                                                  "original can be kept."),
                                   ByteNames::display(SFTPClient::name(write.path))),
                            false, write.cancel, control);
        copy = {};
    } catch (...) {
        tell(control, QString());
        throw;  // nothing was written
    }
    tell(control, QString());
    if (copy.exists() && copy.unrecorded.isEmpty()) {
        try {
            copy.unrecorded = SFTPLeftNotes::noteBeforeWrite(client, write.path, write.size, copy.record);
        } catch (...) {
            discardUnwritten(client, copy);
            throw;  // nothing was written
        }
    }
    if (copy.exists() && !copy.unrecorded.isEmpty()) {
        try {
            // The copy is whole but its record is not on this machine's disk: a write
            // killed now would be told of nowhere.
            writeWithoutRecordOnlyWhenChosen(write, copy.unrecorded, control);
        } catch (...) {
            discard(client, copy);
            throw;  // nothing was written
        }
    }

    QByteArray handle;
    bool opened = false;
    bool readable = true;                          // the handle reads too, so the write can be read back
    std::vector<SFTPReadBack::Block> otherWriter;  // blocks another program changed
    std::exception_ptr failure;
    try {
        try {
            handle = openHandle(client, write.path, SFTPOpenFlags::read | SFTPOpenFlags::write);
        } catch (const SFTPError& error) {
            // A file that may be written but not read is not read back.
            if (connectionGone(client, error))
                throw;
            readable = false;
            handle = openHandle(client, write.path, SFTPOpenFlags::write);
        }
        opened = true;
        SFTPLeftNotes notes(client, handle, copy.unrecorded.isEmpty() ? copy.record : QString(),
                            std::max(write.size, write.original.size.value_or(0)));
        SFTPReadBack::Sample sample(write.size, client.chunkSize);
        const Source source = [&](uint64_t offset, int64_t length) {
            QByteArray bytes = write.source(offset, length);
            notes.sent(offset, bytes);
            sample.seen(offset, bytes);
            return bytes;
        };
        const SFTPProgress progress = [&](uint64_t acknowledged) {
            notes.acknowledged(acknowledged);
            if (write.progress)
                write.progress(acknowledged);
        };
        const uint64_t written = writeFrom(client, handle, write.path, write.size, source, progress, [&] {
            write.cancel.throwIfCancelled();
            notes.update();
        });
        if (write.verify)
            write.verify(written);
        // Every WRITE is acknowledged, yet another program may have written the
        // file meanwhile: done only when blocks spread over the file read back as
        // they were sent. Until then it is not cut to its new length either.
        // The file's size is looked at with the blocks, for the cut below.
        std::optional<uint64_t> looked;
        if (readable) {
            const auto readBack = SFTPReadBack::readLater(client, handle, write.path, sample.blocks());
            const std::function<SFTPAttributes()> size = fstatLater(client, handle, write.path);
            otherWriter = SFTPReadBack::differing(sample.blocks(), readBack());
            if (!otherWriter.empty())
                throw OtherWriter();
            looked = size().size;
        } else {
            looked = fstat(client, handle, write.path).size;
        }
        // Cut to length only now: until every byte is in place the file keeps the
        // original's tail rather than ending early. Not over what another program
        // added meanwhile, which would be lost unseen.
        if (const std::optional<SFTPReadBack::Block> added = cutToLengthAfterLook(
                client, handle, write.path, written, write.original.size.value_or(0), looked)) {
            otherWriter = {*added};
            throw OtherWriter();
        }
        flushAndClose(client, handle, write.path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (copy.exists())
            discard(client, copy);
        // The file is whole: what earlier writes of it left goes too.
        SFTPKeptCopies::settle(client, write.path);
        return;
    }
    closeQuietly(client, handle);
    if (!opened) {
        // Nothing was written: the file is as it was.
        if (copy.exists())
            discardUnwritten(client, copy);
        std::rethrow_exception(failure);
    }
    if (!otherWriter.empty())
        keepAfterOtherWriter(client, write, copy, otherWriter);
    if (copy.exists() && !client.isClosed()) {
        try {
            restore(client, write, copy);
            discard(client, copy);
        } catch (const OVError&) {
            SFTPKeptCopies::release(copy.record);
            throw SFTPKeptCopyError(asSFTPError(std::current_exception(), write.path), keptCopyNote(write.path, copy));
        }
        std::rethrow_exception(failure);  // the file is as it was
    }
    SFTPKeptCopies::release(copy.record);
    throw SFTPKeptCopyError(asSFTPError(failure, write.path), keptCopyNote(write.path, copy));
}

void setPermissions(SFTPClient& client, const QString& path, uint32_t permissions)
{
    SFTPWriter body;
    body.string(path).attrs(permissions);
    SFTPClient::checkStatus(client.connection().request(SFTPPacketType::setstat, body.data), path);
}

}  // namespace SFTPFileUpdate
