// The looks a write in place (and a put back) takes at what other programs did to
// the file around it: whether a copy kept as a version is the file it was made of,
// and whether the file grew past what the write left before it is cut to length.
#include "OVSFTP/SFTPInPlaceParts.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace SFTPInPlaceParts {

namespace {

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
    SFTPWriter body;
    body.bytes(handle);
    return SFTPClient::parseAttrs(client.connection().request(SFTPPacketType::fstat, body.data), path);
}

std::optional<SFTPReadBack::Block> cutToLength(SFTPClient& client, const QByteArray& handle, const QString& path,
                                               uint64_t length, uint64_t before)
{
    const std::optional<uint64_t> size = fstat(client, handle, path).size;
    if (size && *size > std::max(length, before))
        return nothingAt(length, *size, client.chunkSize);
    if (!size || *size != length)
        setSize(client, handle, path, length);
    const std::optional<uint64_t> cut = fstat(client, handle, path).size;
    if (cut && *cut > length)
        return nothingAt(length, *cut, client.chunkSize);
    return std::nullopt;
}

Copied checkCopy(SFTPClient& client, const KeptCopy& copy, const QString& path, bool throughLink,
                 const SFTPAttributes& before, SFTPAttributes& after)
{
    after = client.attributes(path, throughLink);
    if (after.size != before.size || after.modificationTime != before.modificationTime)
        return Copied::changed;
    std::vector<SFTPReadBack::Block> blocks;
    for (const uint64_t offset : SFTPReadBack::spread(after.size.value_or(0), client.chunkSize))
        blocks.push_back({offset, uint32_t(std::min<uint64_t>(uint64_t(client.chunkSize), *after.size - offset)), {}});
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
