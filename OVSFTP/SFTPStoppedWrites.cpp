#include "OVSFTP/SFTPStoppedWrites.h"

#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPInPlaceParts.h"
#include "OVSFTP/SFTPLinks.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

// How long after the write's last note its requests still in flight then may
// change the file: the interval between notes, the second a modification time
// counts in, and room for the requests queued on the link. A file last modified
// later than that was written by someone else.
constexpr int64_t kLeftSettleSeconds = 10;

bool connectionGone(const SFTPClient& client, const SFTPError& error)
{
    return client.isClosed() || error.status == SFTPStatus::noConnection || error.status == SFTPStatus::connectionLost;
}

// Whether the copy is still there: nothing when that cannot be seen now. Whether
// it is still as it was made goes to `damaged` when it is.
std::optional<bool> copyThere(SFTPClient& client, const SFTPKeptCopies::Entry& copy, bool& damaged)
{
    if (!copy.hidden.isEmpty()) {
        try {
            damaged = SFTPStoppedWrites::copyDamaged(client, copy);
            return true;
        } catch (const SFTPError& error) {
            if (error.status == SFTPStatus::noSuchFile && !connectionGone(client, error))
                return false;
            return std::nullopt;
        } catch (const OVError&) {
            return std::nullopt;  // the server is not answering
        }
    }
    try {
        damaged = SFTPStoppedWrites::copyDamaged(client, copy);
        return true;
    } catch (const SFTPLocalFileError& error) {
        return error.error == ENOENT ? std::optional<bool>(false) : std::nullopt;
    } catch (const OVError&) {
        return std::nullopt;
    }
}

QByteArray readRequest(const QByteArray& handle, uint64_t offset, uint32_t length)
{
    SFTPWriter read;
    read.bytes(handle).u64(offset).u32(length);
    return read.data;
}

// Whether every block the record's last note names still holds the bytes the write
// put there; throws when the file cannot be read.
bool blocksHold(SFTPClient& client, const SFTPKeptCopies::Entry& copy)
{
    SFTPConnection& connection = client.connection();
    const QByteArray handle = SFTPInPlaceParts::openHandle(client, copy.target, SFTPOpenFlags::read);
    bool hold = true;
    try {
        for (const SFTPKeptCopies::Entry::Left::Block& block : copy.left->blocks) {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            uint32_t got = 0;
            while (got < block.length) {
                const std::optional<QByteArrayView> data = SFTPClient::parseData(
                    connection.request(SFTPPacketType::read,
                                       readRequest(handle, block.offset + got, block.length - got)),
                    copy.target);
                if (!data || data->isEmpty())
                    break;
                const uint32_t taken = uint32_t(std::min<qsizetype>(data->size(), block.length - got));
                hash.addData(data->first(taken));
                got += taken;
            }
            if (got != block.length || hash.result() != block.digest) {
                hold = false;
                break;
            }
        }
    } catch (...) {
        SFTPInPlaceParts::closeQuietly(client, handle);
        throw;
    }
    SFTPInPlaceParts::closeQuietly(client, handle);
    return hold;
}

}  // namespace

namespace SFTPStoppedWrites {

namespace {

// The file against the record's last note alone.
Found judgeNote(const SFTPKeptCopies::Entry& copy, const SFTPAttributes& now)
{
    if (!copy.left || !now.size || !now.modificationTime)
        return Found::unclear;
    const SFTPKeptCopies::Entry::Left& left = *copy.left;
    const uint64_t size = *now.size;
    const int64_t time = *now.modificationTime;
    // Until it is whole the write never makes the file shorter than it found it,
    // nor longer than the larger of the two versions.
    if (size < left.size || size > left.maxSize || time < left.time)
        return Found::changed;
    if (left.beforeWrite) {
        // Only the file as it was before the write: later times may be the write's
        // own data landing, or a new version's.
        return size == left.size && time == left.time ? Found::asLeft : Found::unclear;
    }
    if (time > left.time + kLeftSettleSeconds)
        return Found::changed;
    // Within the second of the last note the file was as the write left it. After
    // it, the requests the write still had in flight and a new version written
    // since leave the same marks: a size in range and a time a few seconds on.
    return time == left.time ? Found::asLeft : Found::unclear;
}

}  // namespace

Found judge(const SFTPKeptCopies::Entry& copy, const std::optional<SFTPAttributes>& now)
{
    if (!now)
        return Found::unclear;  // a failed look tells nothing
    if (now->isSymlink())
        return Found::link;
    if (now->permissions && !now->isRegularFile()) {
        // A folder or another thing took the name: nothing to put back over, and
        // nothing known whole to keep.
        return Found::unclear;
    }
    const Found found = judgeNote(copy, *now);
    if (!copy.puttingBack)
        return found;
    if (found == Found::asLeft)
        return Found::putBackAsLeft;
    // A put back that stopped before it noted anything after its first data: its
    // own writes may be what changed the file.
    if (found == Found::changed && !copy.puttingBack->noted)
        return Found::unclear;
    return found;
}

Found judgeWithBytes(SFTPClient& client, const SFTPKeptCopies::Entry& copy, const std::optional<SFTPAttributes>& now,
                     bool* verified)
{
    if (verified)
        *verified = false;
    const Found found = judge(copy, now);
    if ((found != Found::asLeft && found != Found::putBackAsLeft) || !copy.left || copy.left->blocks.empty())
        return found;
    try {
        if (!blocksHold(client, copy))
            return Found::unclear;  // someone's bytes where the write's were
    } catch (const SFTPError& error) {
        if (connectionGone(client, error))
            throw;
        return Found::unclear;  // not to be read: nothing shows the bytes are the write's
    }
    if (verified)
        *verified = true;
    return found;
}

Found look(SFTPClient& client, const SFTPKeptCopies::Entry& copy, std::optional<QString>* linkTarget)
{
    bool damaged = false;
    const std::optional<bool> there = copyThere(client, copy, damaged);
    if (there && !*there)
        return Found::copyGone;
    if (there && damaged)
        return Found::copyDamaged;
    std::optional<SFTPAttributes> now;
    try {
        now = client.attributes(copy.target, false);
    } catch (const OVError&) {
        // Gone, or not to be seen now: nothing tells what it holds.
    }
    Found found = Found::unclear;
    try {
        found = judgeWithBytes(client, copy, now);
    } catch (const OVError&) {
        // The server stopped answering while the bytes were read: nothing told.
    }
    if (found == Found::link && linkTarget) {
        try {
            *linkTarget = SFTPLinks::target(client, copy.target);
        } catch (const OVError&) {
            // Not to be read now: the question names no target, and offers
            // nothing through the link.
        }
    }
    return found;
}

Answer offeredFirst(Found found)
{
    switch (found) {
    case Found::asLeft:
    case Found::putBackAsLeft:
        return Answer::putBack;
    case Found::changed:
        return Answer::keep;
    case Found::copyGone:
        return Answer::forget;
    case Found::unclear:
    case Found::link:
    case Found::copyDamaged:
        return Answer::notNow;
    }
    return Answer::notNow;
}

bool copyDamaged(SFTPClient& client, const SFTPKeptCopies::Entry& copy, bool digest)
{
    const std::optional<SFTPKeptCopies::Entry::CopyMade>& made = copy.copyMade;
    if (!copy.hidden.isEmpty()) {
        const SFTPAttributes now = client.attributes(copy.hidden, false);
        if (copy.originalSize && now.size != copy.originalSize)
            return true;
        // Its bytes are checked as they pass on their way back (SFTPPutBack).
        return made
               && (made->changed || now.size != made->size || int64_t(now.modificationTime.value_or(0)) != made->time);
    }
    const SFTPKeptCopies::Entry::CopyMade now = SFTPKeptCopies::localCopyMarks(
        copy.local, digest && made && !made->digest.isEmpty());
    if (copy.originalSize && now.size != *copy.originalSize)
        return true;
    if (!made)
        return false;
    return made->changed || now.size != made->size || now.time != made->time || now.changeNanos != made->changeNanos
           || (!now.digest.isEmpty() && now.digest != made->digest);
}

void forgetGoneCopy(SFTPClient& client, const SFTPKeptCopies::Entry& copy)
{
    bool gone = false;
    if (!copy.hidden.isEmpty()) {
        try {
            client.attributes(copy.hidden, false);
        } catch (const SFTPError& error) {
            if (error.status != SFTPStatus::noSuchFile || connectionGone(client, error))
                throw;
            gone = true;
        }
    } else {
        struct stat info {};
        if (::lstat(QFile::encodeName(copy.local).constData(), &info) != 0) {
            if (errno != ENOENT)
                throw SFTPLocalFileError(errno, copy.local);
            gone = true;
        }
    }
    if (!gone)
        throw SFTPError(
            SFTPStatus::failure,
            LLater(QStringLiteral("The copy of the original of “%@” is there again, so its record was kept."),
                   ByteNames::display(SFTPClient::name(copy.target))));
    SFTPKeptCopies::forget(copy.id);
}

}  // namespace SFTPStoppedWrites

// Judged here with the rest.
bool SFTPFileUpdate::changedSinceStopped(const SFTPKeptCopies::Entry& copy, const SFTPAttributes& now)
{
    return SFTPStoppedWrites::judge(copy, now) == SFTPStoppedWrites::Found::changed;
}
