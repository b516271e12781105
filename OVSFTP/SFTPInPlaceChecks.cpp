// The looks a write in place (and a put back) takes at what other programs did to
// the file around it: whether a copy kept as a version is the file it was made of,
// and whether the file grew past what the write left before it is cut to length.
// Each look goes out with the requests around it where the order of the server's
// answers keeps its meaning: on a slow link every round trip is felt.
#include "OVSFTP/SFTPInPlaceParts.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace SFTPInPlaceParts {

namespace {

constexpr uint32_t kAttributeSize = 0x00000001;
constexpr uint32_t kAttributeTimes = 0x00000008;

// The block from `offset` on that a write which left the file ending there expects
// to find empty.
SFTPReadBack::Block nothingAt(uint64_t offset, uint64_t upTo, int64_t piece)
{
    const uint64_t length = std::clamp<uint64_t>(upTo > offset ? upTo - offset : 1, 1, uint64_t(piece));
    return {offset, uint32_t(length), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256)};
}

}  // namespace

void setTimes(SFTPClient& client, const QByteArray& handle, const QString& path, const SFTPAttributes& times)
{
    if (!times.accessTime || !times.modificationTime)
        return;
    SFTPWriter body;
    body.bytes(handle).u32(kAttributeTimes).u32(*times.accessTime).u32(*times.modificationTime);
    SFTPClient::checkStatus(client.connection().request(SFTPPacketType::fsetstat, body.data), path);
}

SFTPAttributes fstat(SFTPClient& client, const QByteArray& handle, const QString& path)
{
    return fstatLater(client, handle, path)();
}

std::function<SFTPAttributes()> fstatLater(SFTPClient& client, const QByteArray& handle, const QString& path)
{
    SFTPWriter body;
    body.bytes(handle);
    std::shared_ptr<SFTPPendingReply> reply = client.connection().send(SFTPPacketType::fstat, body.data);
    return [reply = std::move(reply), path] { return SFTPClient::parseAttrs(reply->wait(), path); };
}

std::optional<SFTPReadBack::Block> cutToLength(SFTPClient& client, const QByteArray& handle, const QString& path,
                                               uint64_t length, uint64_t before)
{
    return cutToLengthAfterLook(client, handle, path, length, before, fstat(client, handle, path).size);
}

std::optional<SFTPReadBack::Block> cutToLengthAfterLook(SFTPClient& client, const QByteArray& handle,
                                                        const QString& path, uint64_t length, uint64_t before,
                                                        std::optional<uint64_t> looked)
{
    if (looked && *looked > std::max(length, before))
        return nothingAt(length, *looked, client.chunkSize);
    // The look after the cut goes out with it: the server answers in order.
    std::shared_ptr<SFTPPendingReply> cut;
    if (!looked || *looked != length) {
        SFTPWriter body;
        body.bytes(handle).u32(kAttributeSize).u64(length);
        cut = client.connection().send(SFTPPacketType::fsetstat, body.data);
    }
    const std::function<SFTPAttributes()> after = fstatLater(client, handle, path);
    if (cut)
        SFTPClient::checkStatus(cut->wait(), path);
    const std::optional<uint64_t> size = after().size;
    if (size && *size > length)
        return nothingAt(length, *size, client.chunkSize);
    return std::nullopt;
}

namespace {

std::vector<SFTPReadBack::Block> blocksOver(uint64_t size, int64_t piece)
{
    std::vector<SFTPReadBack::Block> blocks;
    for (const uint64_t offset : SFTPReadBack::spread(size, piece))
        blocks.push_back({offset, uint32_t(std::min<uint64_t>(uint64_t(piece), size - offset)), {}});
    return blocks;
}

// What the check of a copy found: the file's attributes now (`after`) against those
// as the copy began, and the blocks read in both.
Copied judge(const KeptCopy& copy, const SFTPAttributes& before, const SFTPAttributes& after,
             const std::vector<SFTPReadBack::Block>& inFile, const std::vector<SFTPReadBack::Block>& inCopy)
{
    if (after.size != before.size || after.modificationTime != before.modificationTime)
        return Copied::changed;
    if (!SFTPReadBack::differing(inFile, inCopy).empty())
        return Copied::changed;
    // A file whose time is ahead of the server's clock could only be written at that
    // time once the clock got there, after the copy.
    const std::optional<int64_t> last = before.modificationTime ? std::optional<int64_t>(*before.modificationTime)
                                                                : std::nullopt;
    if (copy.begun && copy.ended && last && *last >= *copy.begun && *last <= *copy.ended + 1)
        return Copied::tooSoon;
    return Copied::whole;
}

}  // namespace

Copied checkCopy(SFTPClient& client, const KeptCopy& copy, const QString& path, bool throughLink,
                 const SFTPAttributes& before, SFTPAttributes& after)
{
    if (copy.checked) {
        after = copy.checkedFile;
        return *copy.checked;
    }
    after = client.attributes(path, throughLink);
    if (after.size != before.size || after.modificationTime != before.modificationTime)
        return Copied::changed;
    const std::vector<SFTPReadBack::Block> blocks = blocksOver(after.size.value_or(0), client.chunkSize);
    const auto readOpen = [&](const QString& remote) {
        const QByteArray handle = openHandle(client, remote, SFTPOpenFlags::read);
        try {
            std::vector<SFTPReadBack::Block> read = SFTPReadBack::read(client, handle, remote, blocks);
            closeQuietly(client, handle);
            return read;
        } catch (...) {
            closeQuietly(client, handle);
            throw;
        }
    };
    const std::vector<SFTPReadBack::Block> inFile = readOpen(path);
    const std::vector<SFTPReadBack::Block> inCopy = copy.hidden.isEmpty() ? SFTPReadBack::readLocal(copy.local, blocks)
                                                                          : readOpen(copy.hidden);
    return judge(copy, before, after, inFile, inCopy);
}

SFTPAttributes checkCopyAsMade(SFTPClient& client, KeptCopy& copy, QByteArray& from, QByteArray& to,
                               const QString& path, bool throughLink, const SFTPAttributes& before)
{
    SFTPConnection& connection = client.connection();
    const std::vector<SFTPReadBack::Block> blocks = blocksOver(before.size.value_or(0), client.chunkSize);
    const std::function<SFTPAttributes()> kept = fstatLater(client, to, copy.hidden);
    SFTPWriter stat;
    stat.string(path);
    const std::shared_ptr<SFTPPendingReply> file = connection.send(
        throughLink ? SFTPPacketType::stat : SFTPPacketType::lstat, stat.data);
    const auto inFile = SFTPReadBack::readLater(client, from, path, blocks);
    const auto inCopy = SFTPReadBack::readLater(client, to, copy.hidden, blocks);
    // Every reply is waited for before the first failure is thrown, and both handles
    // are closed after the reads (a short reply asks again for the rest).
    std::exception_ptr failed;
    const auto taking = [&failed](const auto& step) {
        try {
            step();
        } catch (const SFTPError&) {
            if (!failed)
                failed = std::current_exception();
        }
    };
    SFTPAttributes copyNow;
    SFTPAttributes fileNow;
    std::vector<SFTPReadBack::Block> readInFile;
    std::vector<SFTPReadBack::Block> readInCopy;
    taking([&] { copyNow = kept(); });
    taking([&] {
        try {
            fileNow = SFTPClient::parseAttrs(file->wait(), path);
        } catch (const SFTPError& error) {
            if (error.status != SFTPStatus::noSuchFile)
                throw;
            // Removed, or renamed away, while it was copied: no size is the one it had.
        }
    });
    taking([&] { readInFile = inFile(); });
    taking([&] { readInCopy = inCopy(); });
    std::vector<std::shared_ptr<SFTPPendingReply>> closed;
    for (QByteArray* handle : {&from, &to}) {
        SFTPWriter body;
        body.bytes(std::exchange(*handle, QByteArray()));
        closed.push_back(connection.send(SFTPPacketType::close, body.data));
    }
    for (const std::shared_ptr<SFTPPendingReply>& reply : closed)
        taking([&] { SFTPClient::checkStatus(reply->wait(), std::nullopt); });
    if (failed)
        std::rethrow_exception(failed);
    if (copyNow.modificationTime)
        copy.ended = int64_t(*copyNow.modificationTime);
    copy.checked = judge(copy, before, fileNow, readInFile, readInCopy);
    copy.checkedFile = fileNow;
    return copyNow;
}

void waitASecond(const CancellationToken& cancel)
{
    std::mutex mutex;
    std::condition_variable woken;
    const CancellationRegistration wake(cancel, [&] {
        {
            std::lock_guard lock(mutex);
        }
        woken.notify_all();
    });
    std::unique_lock lock(mutex);
    woken.wait_for(lock, std::chrono::milliseconds(1100), [&] { return cancel.isCancelled(); });
    cancel.throwIfCancelled();
}

}  // namespace SFTPInPlaceParts
