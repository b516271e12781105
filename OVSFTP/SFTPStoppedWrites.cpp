#include "OVSFTP/SFTPStoppedWrites.h"

#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPLinks.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QFile>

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

// Whether the copy is still there: nothing when that cannot be seen now. Its size
// goes to `size` when it is.
std::optional<bool> copyThere(SFTPClient& client, const SFTPKeptCopies::Entry& copy, std::optional<uint64_t>& size)
{
    if (!copy.hidden.isEmpty()) {
        try {
            size = client.attributes(copy.hidden, false).size;
            return true;
        } catch (const SFTPError& error) {
            if (error.status == SFTPStatus::noSuchFile && !connectionGone(client, error))
                return false;
            return std::nullopt;
        } catch (const OVError&) {
            return std::nullopt;  // the server is not answering
        }
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(copy.local).constData(), &info) == 0) {
        size = uint64_t(info.st_size);
        return true;
    }
    return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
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

Found look(SFTPClient& client, const SFTPKeptCopies::Entry& copy, std::optional<QString>* linkTarget)
{
    std::optional<uint64_t> size;
    const std::optional<bool> there = copyThere(client, copy, size);
    if (there && !*there)
        return Found::copyGone;
    if (copy.originalSize && size && *size != *copy.originalSize)
        return Found::copyDamaged;
    std::optional<SFTPAttributes> now;
    try {
        now = client.attributes(copy.target, false);
    } catch (const OVError&) {
        // Gone, or not to be seen now: nothing tells what it holds.
    }
    const Found found = judge(copy, now);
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

bool copyDamaged(SFTPClient& client, const SFTPKeptCopies::Entry& copy)
{
    if (!copy.originalSize)
        return false;
    if (!copy.hidden.isEmpty())
        return client.attributes(copy.hidden, false).size != copy.originalSize;
    struct stat info {};
    if (::lstat(QFile::encodeName(copy.local).constData(), &info) != 0)
        throw SFTPLocalFileError(errno, copy.local);
    return uint64_t(info.st_size) != *copy.originalSize;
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
        throw SFTPError(SFTPStatus::failure,
                        L(QStringLiteral("The copy of the original of “%@” is there again, so its record was kept."),
                          ByteNames::display(SFTPClient::name(copy.target))));
    SFTPKeptCopies::forget(copy.id);
}

}  // namespace SFTPStoppedWrites

// Judged here with the rest.
bool SFTPFileUpdate::changedSinceStopped(const SFTPKeptCopies::Entry& copy, const SFTPAttributes& now)
{
    return SFTPStoppedWrites::judge(copy, now) == SFTPStoppedWrites::Found::changed;
}
