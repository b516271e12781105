// What the server states it takes (limits@openssh.com), and the READ and WRITE
// windows of transfers that follow from it.

#include "OVSFTP/SFTPClient.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

const QString kLimits = QStringLiteral("limits@openssh.com");

// The data length one request or reply may carry under a limits@openssh.com reply:
// the stated length (`field` 1 for READs, 2 for WRITEs) within the stated packet
// length, or nothing when neither is stated (or the reply is no such reply).
std::optional<int64_t> lengthFromLimits(const SFTPResponse& response, int field)
{
    if (response.type != SFTPPacketType::extendedReply)
        return std::nullopt;
    try {
        SFTPReader reader(response.payload);
        const uint64_t packetLength = reader.u64();
        const uint64_t readLength = reader.u64();
        const uint64_t writeLength = reader.u64();
        const uint64_t stated = field == 1 ? readLength : writeLength;
        // 0 states no limit. A packet also holds its header (and a WRITE the handle,
        // at most 256 bytes): a stated packet limit leaves room for them.
        constexpr uint64_t headerRoom = 1024;
        if (packetLength == 0 && stated == 0)
            return std::nullopt;
        uint64_t length = stated > 0 ? stated : std::numeric_limits<uint64_t>::max();
        if (packetLength > 0)
            length = std::min(length, packetLength > headerRoom ? packetLength - headerRoom : 0);
        return int64_t(std::clamp<uint64_t>(length, uint64_t(SFTPClient::minimumWriteLength),
                                            uint64_t(SFTPClient::maximumWriteLength)));
    } catch (const SFTPError&) {
        return std::nullopt;  // too short to be a limits reply
    }
}

}  // namespace

std::optional<int64_t> SFTPClient::writeLengthFromLimits(const SFTPResponse& response)
{
    return lengthFromLimits(response, 2);
}

std::optional<int64_t> SFTPClient::readLengthFromLimits(const SFTPResponse& response)
{
    return lengthFromLimits(response, 1);
}

SFTPClient::WriteWindow SFTPClient::uploadWindow(std::chrono::nanoseconds roundTrip) const
{
    const double seconds = std::chrono::duration<double>(std::max(roundTrip, std::chrono::nanoseconds(0))).count();
    const double wanted = std::min(seconds * double(uploadBytesPerRoundTripSecond), double(uploadMaximumBytesInFlight));
    const int64_t bytes = std::max(int64_t(wanted), uploadMinimumBytesInFlight);
    // Each WRITE costs a reply, a wake-up here and in ssh, and a request the server
    // handles: as large as the server takes, even on a fast link, where a window of
    // a few large WRITEs costs both sides less than many small ones and runs as
    // fast. A sixteenth of a larger window, and whole pages, so the server's writes
    // start on page boundaries.
    constexpr int64_t page = 4096;
    const int64_t largest = std::max({bytes / 16, uploadMinimumBytesInFlight / 4, chunkSize});
    const int64_t chunk = std::min(largest, uploadChunkSize()) / page * page;
    const int64_t requests = std::min((bytes + chunk - 1) / chunk, uploadWritesInFlight);
    return {chunk, requests, std::max(bytes, chunk)};
}

int64_t SFTPClient::uploadChunkSize() const
{
    const int64_t known = m_uploadChunkSize.load();
    return known > 0 ? known : chunkSize;
}

SFTPClient::ReadWindow SFTPClient::downloadReadWindow(std::chrono::nanoseconds roundTrip) const
{
    constexpr int64_t page = 4096;
    const int64_t known = m_downloadChunkSize.load();
    const int64_t chunk = known > 0 ? known / page * page : chunkSize;
    // Unknown (nothing was timed yet) counts as far: the most a far link needs.
    const double seconds =
        roundTrip == std::chrono::nanoseconds::max()
            ? 1.0
            : std::chrono::duration<double>(std::max(roundTrip, std::chrono::nanoseconds(0))).count();
    const int64_t bytes = std::clamp(int64_t(seconds * double(uploadBytesPerRoundTripSecond)),
                                     downloadMinimumBytesInFlight, downloadBytesInFlight);
    // Two at least, so the server has the next one at hand when it sends a reply.
    const int64_t requests = std::clamp<int64_t>(bytes / chunk, 2, downloadWindow);
    return {chunk, requests};
}

std::shared_ptr<SFTPPendingReply> SFTPClient::askLimits()
{
    {
        std::lock_guard lock(m_limitsMutex);
        if (std::exchange(m_limitsAsked, true))
            return {};
    }
    if (!m_connection->extensions().contains(kLimits)) {
        m_uploadChunkSize.store(chunkSize);
        m_downloadChunkSize.store(chunkSize);
        return {};
    }
    SFTPWriter body;
    body.string(kLimits);
    return m_connection->send(SFTPPacketType::extended, body.data);
}

void SFTPClient::takeLimits(const std::shared_ptr<SFTPPendingReply>& reply, const CancellationToken& cancel)
{
    if (!reply)
        return;
    int64_t writeLength = chunkSize;
    int64_t readLength = chunkSize;
    try {
        const SFTPResponse response = reply->wait(cancel);
        writeLength = writeLengthFromLimits(response).value_or(chunkSize);
        readLength = readLengthFromLimits(response).value_or(chunkSize);
    } catch (const CancelledError&) {
        // The transfer was stopped before the answer came: a later one asks again.
        std::lock_guard lock(m_limitsMutex);
        m_limitsAsked = false;
        return;
    } catch (...) {
        // A refusal or a lost connection: the request that needs the connection says so.
    }
    m_uploadChunkSize.store(writeLength);
    m_downloadChunkSize.store(readLength);
}
