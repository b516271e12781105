#include "OVSFTP/SFTPPutBack.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPInPlaceParts.h"
#include "OVSFTP/SFTPLeftNotes.h"
#include "OVSFTP/SFTPLinks.h"
#include "OVSFTP/SFTPPutBackNotes.h"
#include "OVSFTP/SFTPPutBackParts.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <sys/stat.h>
#include <tuple>
#include <vector>

using namespace SFTPInPlaceParts;
using namespace SFTPPutBackNotes;
using namespace SFTPPutBackParts;

namespace {

KeptCopy keptCopyOf(const SFTPKeptCopies::Entry& entry)
{
    KeptCopy copy;
    copy.record = entry.id;
    copy.hidden = entry.hidden;
    copy.local = entry.local;
    return copy;
}

// The copy of the original: its size, and an open descriptor when it is kept here.
uint64_t copySize(SFTPClient& client, const SFTPKeptCopies::Entry& copy)
{
    if (!copy.hidden.isEmpty())
        return client.attributes(copy.hidden, false).size.value_or(0);
    struct stat info {};
    if (::lstat(QFile::encodeName(copy.local).constData(), &info) != 0)
        throw SFTPLocalFileError(errno, copy.local);
    return uint64_t(info.st_size);
}

// Whether the original's bytes pass through this client on their way back, and
// can be checked by reading the file back.
bool passesHere(const SFTPClient& client, const SFTPKeptCopies::Entry& copy)
{
    return copy.hidden.isEmpty() || !copiesOnServer(client);
}

QByteArray readRequest(const QByteArray& handle, uint64_t offset, int64_t length)
{
    SFTPWriter read;
    read.bytes(handle).u64(offset).u32(uint32_t(length));
    return read.data;
}

// The SHA-256 of the file's first `size` bytes as the server reads them back, with
// a window of READs in flight. Progress counts on from `counted`.
QByteArray readBack(SFTPClient& client, const QByteArray& handle, const QString& path, uint64_t size, uint64_t counted,
                    const SFTPProgress& progress, const std::function<void()>& check)
{
    SFTPConnection& connection = client.connection();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::deque<std::tuple<uint64_t, int64_t, std::shared_ptr<SFTPPendingReply>>> inFlight;
    uint64_t next = 0;
    uint64_t done = 0;
    for (;;) {
        while (next < size && int64_t(inFlight.size()) < client.window) {
            const int64_t length = int64_t(std::min<uint64_t>(uint64_t(client.chunkSize), size - next));
            inFlight.emplace_back(next, length,
                                  connection.send(SFTPPacketType::read, readRequest(handle, next, length)));
            next += uint64_t(length);
        }
        if (inFlight.empty())
            return hash.result();
        auto [offset, length, reply] = std::move(inFlight.front());
        inFlight.pop_front();
        SFTPResponse response = reply->wait();
        int64_t got = 0;
        for (;;) {
            const std::optional<QByteArrayView> data = SFTPClient::parseData(response, path);
            if (!data || data->isEmpty())
                throw SFTPError(
                    SFTPStatus::failure,
                    LLater(QStringLiteral("“%@” is shorter than its original after it was put back"), shownName(path)),
                    path);
            const int64_t taken = std::min<int64_t>(data->size(), length - got);
            hash.addData(data->first(taken));
            got += taken;
            if (got >= length)
                break;
            // A short reply: the rest of that piece before the next.
            response = connection.request(SFTPPacketType::read,
                                          readRequest(handle, offset + uint64_t(got), length - got));
        }
        done += uint64_t(length);
        if (progress)
            progress(counted + done);
        if (check)
            check();
    }
}

// What the file is now (followed through a link the user chose), or the reason
// nothing is written over it.
SFTPAttributes lookBeforeWriting(SFTPClient& client, const SFTPKeptCopies::Entry& entry,
                                 const SFTPFileUpdate::PutBackChoice& choice, bool& throughLink)
{
    const QString& path = entry.target;
    // As a save looks: the name itself first, and a link there is asked about.
    SFTPAttributes now = client.attributes(path, false);
    throughLink = false;
    if (now.isSymlink()) {
        std::optional<QString> target;
        try {
            target = SFTPLinks::target(client, path);
        } catch (const SFTPError& error) {
            if (connectionGone(client, error))
                throw;
        }
        if (!choice.throughLink || !target || *target != *choice.throughLink)
            throw SFTPLinkInPlaceError(path, target);
        now = client.attributes(path, true);
        throughLink = true;
    }
    if (now.permissions && !now.isRegularFile())
        throw SFTPError(SFTPStatus::failure, SFTPClient::notRegularFileText(path), path);
    return now;
}

// The server's time as the put back starts, in the record before any of the
// original goes out: the file's first byte is written over with itself, which
// changes nothing in it but its modification time, and that time is noted. A put
// back killed after it is then told from a file another program wrote since, as a
// stopped write is; one killed before it cannot be (the record says so).
std::optional<int64_t> markStart(SFTPClient& client, const QByteArray& handle, const SFTPKeptCopies::Entry& entry,
                                 SFTPKeptCopies::Entry::PuttingBack state, uint64_t size)
{
    SFTPConnection& connection = client.connection();
    const SFTPResponse response = connection.request(SFTPPacketType::read, readRequest(handle, 0, 1));
    const std::optional<QByteArrayView> first = SFTPClient::parseData(response, entry.target);
    if (!first || first->isEmpty())
        return std::nullopt;  // an empty file: nothing to write over with itself
    const QByteArray byte = first->first(1).toByteArray();
    SFTPWriter header;
    header.bytes(handle).u64(0).u32(uint32_t(byte.size()));
    SFTPClient::checkStatus(connection.send(SFTPPacketType::write, header.data, byte)->wait(), entry.target);
    const SFTPAttributes now = fstat(client, handle, entry.target);
    if (!now.size || !now.modificationTime)
        return std::nullopt;
    const QString unrecorded = SFTPKeptCopies::startPuttingBack(
        entry.id, state, {std::min(*now.size, size), std::max(*now.size, size), int64_t(*now.modificationTime)});
    if (!unrecorded.isEmpty())
        throw SFTPError(SFTPStatus::failure, unrecorded, entry.target);
    return int64_t(*now.modificationTime);
}

// A copy of a version a put back wrote over becomes the user's
// (SFTPKeptCopies::handOver).
HandedOver handOverPart(SFTPClient& client, const SFTPKeptCopies::Entry& part)
{
    HandedOver kept;
    QString& where = part.hidden.isEmpty() ? kept.place.local : kept.place.hidden;
    where = SFTPKeptCopies::handOver(client, part);
    // Every name of its own was taken, or the rename failed (a full disk): it stays
    // under its hidden name, and its record is gone with the rest.
    kept.hiddenStill = where == (part.hidden.isEmpty() ? part.local : part.hidden);
    return kept;
}

// Every copy kept as part of the record's put backs (of versions the file held
// before one of them, `first` among them): once the original is back whole, or the
// file is kept as it is, they are the user's, who removes them when they choose.
// Returns where each is, for the message that ends the put back.
std::vector<HandedOver> handOverPartsOf(SFTPClient& client, const SFTPKeptCopies::Entry& entry,
                                        const std::vector<QString>& first)
{
    std::vector<HandedOver> kept;
    for (const QString& id : first) {
        if (id.isEmpty())
            continue;
        if (const std::optional<SFTPKeptCopies::Entry> part = SFTPKeptCopies::find(id))
            kept.push_back(handOverPart(client, *part));
        SFTPKeptCopies::release(id);
    }
    // Of any server key: a put back over another connection to the server made some.
    for (const SFTPKeptCopies::Entry& part : SFTPKeptCopies::settleable(QString())) {
        if (part.partOf == entry.id)
            kept.push_back(handOverPart(client, part));
    }
    return kept;
}

// A put back that stops while the server still answers (a Cancel, a failed
// request): once its handle is closed every WRITE it sent has landed, so the file is
// noted as it really stands, and the next offer can tell it as this put back left
// it rather than only from a note taken before its last WRITEs.
// Where another program wrote it meanwhile, `blocks` (not what the file holds) keep
// the offer from taking it for what the put back left.
void noteWhereStopped(SFTPClient& client, const SFTPKeptCopies::Entry& entry, uint64_t maxSize,
                      const std::vector<SFTPReadBack::Block>& blocks)
{
    if (client.isClosed())
        return;
    try {
        const SFTPAttributes now = client.attributes(entry.target, false);
        if (now.isRegularFile() && now.size && now.modificationTime) {
            SFTPKeptCopies::Entry::Left left{*now.size, std::max(maxSize, *now.size), int64_t(*now.modificationTime)};
            left.blocks.assign(blocks.begin(),
                               blocks.begin()
                                   + qsizetype(std::min(blocks.size(), SFTPKeptCopies::Entry::kNotedBlocks)));
            left.otherWriter = !blocks.empty();
            SFTPKeptCopies::noteLeft(entry.id, left);
        }
    } catch (const OVError&) {
        // Not noted: the note before stays, and the offer cannot tell.
    }
}

// The record as it is now: the offer that names it may be from before a put back
// ran elsewhere (another window, another run of the application), which changed
// what the file is and what is kept. Nothing is done while another write holds it,
// nor once it is gone.
SFTPKeptCopies::Entry currentRecord(const SFTPKeptCopies::Entry& offered)
{
    if (SFTPKeptCopies::held(offered.id))
        throw SFTPError(SFTPStatus::failure, WordedBy{[name = shownName(offered.target), place = placeOf(offered)] {
                            return L(QStringLiteral("The original of “%1$@” is being put back elsewhere now, so "
                                                    "nothing was done here. Its whole copy is kept %2$@."),
                                     name, whereKept(place));
                        }},
                        offered.target);
    std::optional<SFTPKeptCopies::Entry> now = SFTPKeptCopies::find(offered.id);
    if (!now)
        throw SFTPError(
            SFTPStatus::failure,
            LLater(QStringLiteral("The record of the copy of the original of “%@” was settled elsewhere, so "
                                  "nothing was done here."),
                   shownName(offered.target)),
            offered.target);
    return *now;
}

// Whether the put back may go ahead, and over what; nothing is written here. A
// copy of the original someone changed since it was kept is refused, and so is a
// file that changed since the write stopped unless the user chose to go over it.
SFTPPutBackParts::Judged judgeBeforeWriting(SFTPClient& client, const SFTPKeptCopies::Entry& offered,
                                            const SFTPFileUpdate::PutBackChoice& choice)
{
    SFTPPutBackParts::Judged judged;
    judged.entry = currentRecord(offered);
    const SFTPKeptCopies::Entry& entry = judged.entry;
    const QString& path = entry.target;
    judged.now = lookBeforeWriting(client, entry, choice, judged.throughLink);
    // What the stopped write (or put back) left there needs no copy of its own,
    // but only once its bytes show it is that: size and whole-second times cannot
    // tell it from a file rewritten at its size within the same second. Anything
    // else is someone's version, or cannot be told from one, and is kept whole.
    judged.asLeft = !judged.throughLink
                    && SFTPStoppedWrites::offeredFirst(
                           SFTPStoppedWrites::judgeWithBytes(client, entry, judged.now, &judged.verified))
                           == SFTPStoppedWrites::Answer::putBack;
    // A copy someone cut short or wrote to since it was kept is not the original:
    // written back, it would take the place of what the file still holds of it.
    if (SFTPStoppedWrites::copyDamaged(client, entry, true))
        throw SFTPError(
            SFTPStatus::failure, WordedBy{[name = shownName(path), place = placeOf(entry)] {
                return L(QStringLiteral("The copy of the original of “%1$@” kept %2$@ was changed after it was kept, "
                                        "so it is no longer the original. Nothing was put back, and the copy was not "
                                        "removed."),
                         name, whereKept(place));
            }},
            path);
    if (!judged.asLeft && !choice.overNewer && !judged.throughLink)
        throw SFTPError(
            SFTPStatus::failure,
            LLater(QStringLiteral("“%@” changed on the server after the write over it stopped, so its original "
                                  "was not put back over it."),
                   shownName(path)));
    return judged;
}

// The original's bytes over the file from its copy, checked whole once written
// (its size, and its bytes read back when they passed through this client), and
// then given the original's times. `opened` tells whether anything may have been
// written.
void writeOriginal(SFTPClient& client, const SFTPPutBackParts::Judged& judged, uint64_t size, const KeptCopy& replaced,
                   const KeptCopy* asItIs, uint64_t counted, const SFTPProgress& progress,
                   const SFTPFileUpdate::PutBackChoice& choice, bool& opened)
{
    const QString& replacedRecord = replaced.record;
    const SFTPKeptCopies::Entry& entry = judged.entry;
    const QString& path = entry.target;
    const KeptCopy copy = keptCopyOf(entry);
    const auto cancelled = [&] { choice.cancel.throwIfCancelled(); };
    bool readable = true;  // the handle reads too
    QByteArray handle;
    try {
        try {
            handle = openHandle(client, path, SFTPOpenFlags::read | SFTPOpenFlags::write);
        } catch (const SFTPError& error) {
            // A file that may be written but not read is checked by its size alone.
            if (connectionGone(client, error))
                throw;
            readable = false;
            handle = openHandle(client, path, SFTPOpenFlags::write);
        }
        opened = true;
        std::optional<int64_t> markTime;
        std::optional<LastLook> look;
        if (readable) {
            markTime = markStart(client, handle, entry, {size, true, replacedRecord}, size);
            look = sendLastLook(client, handle, path, asItIs, judged);
        }
        SFTPLeftNotes notes(client, handle, entry.id, std::max(judged.now.size.value_or(0), size));
        const auto check = [&] {
            cancelled();
            notes.update();
        };
        QCryptographicHash sent(QCryptographicHash::Sha256);
        uint64_t at = 0;
        writeCopyOver(
            client, copy, handle, path, size, check,
            [&](uint64_t done) {
                notes.acknowledged(done);
                progress(done);
            },
            [&](const QByteArray& bytes) {
                sent.addData(bytes);
                notes.sent(at, bytes);
                at += uint64_t(bytes.size());
            });
        // A copy on the server whose bytes passed through here and are not those
        // it was made with is not the original (it was changed at its size and its
        // time set back): the put back stops, and the copy is told of as changed.
        if (entry.copyMade && !entry.copyMade->digest.isEmpty() && !copy.hidden.isEmpty() && passesHere(client, entry)
            && sent.result() != entry.copyMade->digest) {
            SFTPKeptCopies::markCopyChanged(entry.id);
            throw SFTPError(
                SFTPStatus::failure, WordedBy{[name = shownName(path), place = placeOf(entry)] {
                    return L(QStringLiteral("The copy of the original of “%1$@” kept %2$@ was changed after it was "
                                            "kept, so it is no longer the original."),
                             name, whereKept(place));
                }},
                path);
        }
        if (look)
            checkLastLook(client, *look, path, asItIs, judged, markTime);
        // Not cut over what another program added meanwhile (appended, say).
        if (const std::optional<SFTPReadBack::Block> added = cutToLength(client, handle, path, size,
                                                                         judged.now.size.value_or(0)))
            throw SFTPOtherWriterError(
                SFTPError(SFTPStatus::failure,
                          LLater(QStringLiteral("Another program changed “%@” on the server while its original was "
                                                "put back"),
                                 shownName(path)),
                          path),
                {*added});
        flush(client, handle, path);
        // Whole only once the server says so: its size, and the bytes read back
        // when they passed through here, or blocks spread over it where they did not.
        const SFTPAttributes after = fstat(client, handle, path);
        if (after.size != size)
            throw SFTPError(
                SFTPStatus::failure,
                LLater(QStringLiteral("“%@” is shorter than its original after it was put back"), shownName(path)),
                path);
        if (after.modificationTime)
            SFTPKeptCopies::noteLeft(entry.id, {size, size, int64_t(*after.modificationTime)});
        if (readable && passesHere(client, entry)
            && readBack(client, handle, path, size, counted + size, choice.progress, cancelled) != sent.result())
            throw SFTPError(SFTPStatus::failure,
                            LLater(QStringLiteral("“%@” does not read back as its original after it was put back"),
                                   shownName(path)),
                            path);
        if (readable && !passesHere(client, entry))
            checkWrittenOnServer(client, handle, path, copy, size);
        if (entry.originalTimes) {
            SFTPAttributes times;
            times.accessTime = entry.originalTimes->access;
            times.modificationTime = entry.originalTimes->modification;
            try {
                // Only the owner may set them; for others the file is whole but
                // for its times. The size as it is: it was looked at after the cut.
                setTimes(client, handle, path, times);
            } catch (const SFTPError& error) {
                if (connectionGone(client, error))
                    throw;
            }
        }
        SFTPClient::closeHandle(std::exchange(handle, QByteArray()), client.connection());
    } catch (...) {
        closeQuietly(client, handle);
        throw;
    }
}

}  // namespace

SFTPLinkInPlaceError::SFTPLinkInPlaceError(const QString& path, std::optional<QString> target)
    : SFTPError(SFTPStatus::failure,
                target ? LLater(QStringLiteral("“%1$@” is now a link on the server, to “%2$@”: nothing was written "
                                               "through it."),
                                shownName(path), ByteNames::display(*target))
                       : LLater(QStringLiteral("“%@” is now a link on the server: nothing was written through it."),
                                shownName(path))),
      linkTarget(std::move(target))
{
}

namespace SFTPFileUpdate {

uint64_t putBackBytes(SFTPClient& client, const SFTPKeptCopies::Entry& copy)
{
    const uint64_t size = copySize(client, copy);
    return passesHere(client, copy) ? 2 * size : size;
}

uint64_t putBackBytes(SFTPClient& client, const SFTPKeptCopies::Entry& copy, const PutBackChoice& choice)
{
    uint64_t total = putBackBytes(client, copy);
    // And the copy of the file as it is now, when one is to be kept first.
    try {
        bool throughLink = false;
        const SFTPAttributes now = lookBeforeWriting(client, copy, choice, throughLink);
        bool verified = false;
        if (!throughLink)
            SFTPStoppedWrites::judgeWithBytes(client, copy, now, &verified);
        if (!verified)
            total += now.size.value_or(0);
    } catch (const SFTPError& error) {
        if (connectionGone(client, error))
            throw;
        // The put back itself says why it cannot go ahead.
    }
    return total;
}

SharedWording putBack(SFTPClient& client, const SFTPKeptCopies::Entry& offered, const PutBackChoice& asked)
{
    asked.cancel.throwIfCancelled();
    // The bar never goes back: a copy of the file made again (another program wrote
    // it meanwhile) holds it where it stood until the new copy gets past that point.
    // The measured total counts one copy; the row's text says while a copy is made.
    PutBackChoice choice = asked;
    auto shown = std::make_shared<uint64_t>(0);
    choice.progress = [shown, report = asked.progress](uint64_t done) {
        if (done <= *shown)
            return;
        *shown = done;
        if (report)
            report(done);
    };
    SFTPPutBackParts::Judged judged = judgeBeforeWriting(client, offered, choice);
    const SFTPKeptCopies::Entry& entry = judged.entry;
    const QString& path = entry.target;
    const uint64_t size = copySize(client, entry);

    // What is there is someone's version, or cannot be told from one: it is kept
    // whole before anything is written over it.
    KeptCopy replaced;
    uint64_t counted = 0;  // progress of the copy of the file as it is now
    if (!judged.asLeft || !judged.verified)
        replaced = SFTPPutBackParts::keepFileAsItIs(client, judged, choice, counted);
    const bool keptAsItIs = replaced.exists();
    const SFTPProgress progress = [&](uint64_t done) {
        if (choice.progress)
            choice.progress(counted + done);
    };

    // A copy an earlier put back kept of what it wrote over stays the record's
    // until this one ends, unless this one keeps a copy of the file as it is now.
    std::optional<KeptCopy> earlier;
    if (entry.puttingBack && !entry.puttingBack->replaced.isEmpty()) {
        if (const std::optional<SFTPKeptCopies::Entry> found = SFTPKeptCopies::find(entry.puttingBack->replaced))
            earlier = keptCopyOf(*found);
    }
    if (!replaced.exists() && earlier)
        replaced = *earlier;

    // The record says a put back runs, and what the file is before it, before its
    // first data goes out: one killed from here on is told of as a stopped put back.
    const uint64_t nowSize = judged.now.size.value_or(0);
    const SFTPKeptCopies::Entry::Left before{std::min(nowSize, size), std::max(nowSize, size),
                                             int64_t(judged.now.modificationTime.value_or(0))};
    const QString unrecorded = SFTPKeptCopies::startPuttingBack(entry.id, {size, false, replaced.record}, before);
    if (!unrecorded.isEmpty()) {
        SFTPKeptCopies::release(entry.id);
        if (replaced.exists() && replaced.record != (earlier ? earlier->record : QString()))
            discard(client, replaced);
        throw SFTPError(SFTPStatus::failure, unrecorded, path);
    }
    // That earlier copy is handed over only once this put back ends whole: until
    // then it may be the only whole copy of a version the file held.
    const bool earlierToo = earlier && earlier->record != replaced.record;

    bool opened = false;
    try {
        writeOriginal(client, judged, size, replaced, keptAsItIs ? &replaced : nullptr, counted, progress, choice,
                      opened);
    } catch (...) {
        std::vector<SFTPReadBack::Block> otherWriter;
        try {
            throw;
        } catch (const SFTPOtherWriterError& error) {
            otherWriter = error.blocks;
        } catch (...) {
        }
        if (!judged.throughLink && opened)
            noteWhereStopped(client, entry, std::max(nowSize, size), otherWriter);
        // The copy and its record stay, and the record says the put back stopped;
        // so do the copies kept of what it wrote over, no longer held by this run.
        SFTPKeptCopies::release(entry.id);
        if (replaced.exists())
            SFTPKeptCopies::release(replaced.record);
        std::vector<KeptCopy> kept{replaced};
        if (earlierToo)
            kept.push_back(*earlier);
        throw SFTPKeptCopyError(asSFTPError(std::current_exception(), path), stoppedNote(entry, kept));
    }
    // What it wrote over is the user's now; the original's copy goes last, so a
    // put back stopped before this is offered again with every copy.
    const std::vector<HandedOver> kept = handOverPartsOf(
        client, entry, {replaced.exists() ? replaced.record : QString(), earlierToo ? earlier->record : QString()});
    discard(client, keptCopyOf(entry));
    // Through a link, what was written over is the file the link leads to.
    return keptVersionsNote(
        judged.throughLink && choice.throughLink ? ByteNames::display(*choice.throughLink) : shownName(path), kept);
}

SharedWording keepCurrent(SFTPClient& client, const SFTPKeptCopies::Entry& offered)
{
    const SFTPKeptCopies::Entry entry = currentRecord(offered);
    std::optional<SFTPAttributes> now;
    try {
        now = client.attributes(entry.target, false);
    } catch (const SFTPError& error) {
        if (connectionGone(client, error))
            throw;
    }
    // Only a file another program wrote whole since lets the copy go: otherwise it
    // may be the only whole version.
    if (SFTPStoppedWrites::offeredFirst(SFTPStoppedWrites::judge(entry, now)) != SFTPStoppedWrites::Answer::keep)
        throw SFTPError(
            SFTPStatus::failure, WordedBy{[name = shownName(entry.target), place = placeOf(entry)] {
                return L(QStringLiteral("“%1$@” may still be incomplete, so the whole copy of its original was not "
                                        "removed: it is kept %2$@. Put the original back, or delete the copy "
                                        "yourself once the file is whole."),
                         name, whereKept(place));
            }});
    // The versions earlier put backs wrote over are the user's, as after a put back.
    const std::vector<HandedOver> kept = handOverPartsOf(client, entry,
                                                         {entry.puttingBack ? entry.puttingBack->replaced : QString()});
    discard(client, keptCopyOf(entry));
    return keptVersionsNote(shownName(entry.target), kept);
}

}  // namespace SFTPFileUpdate
