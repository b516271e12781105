#include "OVSFTP/SFTPStoppedWrites.h"

#include "OVSFTP/SFTPFileUpdate.h"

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

// Whether the copy is still there: nothing when that cannot be seen now.
std::optional<bool> copyThere(SFTPClient& client, const SFTPKeptCopies::Entry& copy)
{
    if (!copy.hidden.isEmpty()) {
        try {
            client.attributes(copy.hidden, false);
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
    if (::lstat(QFile::encodeName(copy.local).constData(), &info) == 0)
        return true;
    return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
}

}  // namespace

namespace SFTPStoppedWrites {

Found judge(const SFTPKeptCopies::Entry& copy, const SFTPAttributes& now)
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

Found look(SFTPClient& client, const SFTPKeptCopies::Entry& copy)
{
    const std::optional<bool> there = copyThere(client, copy);
    if (there && !*there)
        return Found::copyGone;
    SFTPAttributes now;
    try {
        now = client.attributes(copy.target, false);
    } catch (const OVError&) {
        // Gone, or not to be seen now: nothing tells what it holds.
        return Found::unclear;
    }
    return judge(copy, now);
}

Answer offeredFirst(Found found)
{
    switch (found) {
    case Found::asLeft:
        return Answer::putBack;
    case Found::changed:
        return Answer::keep;
    case Found::copyGone:
        return Answer::forget;
    case Found::unclear:
        return Answer::notNow;
    }
    return Answer::notNow;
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

// The put-back's own check, judged here with the rest.
bool SFTPFileUpdate::changedSinceStopped(const SFTPKeptCopies::Entry& copy, const SFTPAttributes& now)
{
    return SFTPStoppedWrites::judge(copy, now) == SFTPStoppedWrites::Found::changed;
}
