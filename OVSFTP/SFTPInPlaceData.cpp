#include "OVSFTP/SFTPInPlaceParts.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPTransferPace.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>
#include <fcntl.h>
#include <exception>
#include <unistd.h>

// Moving the bytes of a write in place (and of a put back) into the open file: a
// paced pipeline of WRITEs, and the copy of one open file into another.
namespace SFTPInPlaceParts {

namespace {

const QString kCopyData = QStringLiteral("copy-data");
const QString kFsync = QStringLiteral("fsync@openssh.com");
// What one copy-data request copies on the server: small enough that a
// cancellation or the user's choice not to wait is seen within a moment.
constexpr uint64_t kCopySlice = 8 << 20;

}  // namespace

// The bytes of `source` up to `size` over the open file from its start, with at
// most a window of WRITEs unacknowledged, of which it keeps what the link carries
// (SFTPTransferPace) and gives way to other requests as an upload does; returns how
// many bytes it wrote (fewer when the source ends early). `check` runs after each
// acknowledgement.
uint64_t writeFrom(SFTPClient& client, const QByteArray& handle, const QString& path, uint64_t size,
                   const Source& source, const SFTPProgress& progress, const std::function<void()>& check)
{
    const SFTPTransferScope transfer;
    SFTPConnection& connection = client.connection();
    struct InFlight {
        int64_t length;
        std::shared_ptr<SFTPPendingReply> reply;
        SFTPTransferPace::Clock::time_point sent;
    };
    std::deque<InFlight> inFlight;
    const int64_t chunk = client.chunkSize;
    // Its WRITEs are small: the 1 MiB an upload sends before its first
    // acknowledgement would be sixteen of them ahead of every other request.
    SFTPTransferPace pace(chunk, 4 * chunk, client.window * chunk);
    int64_t bytesInFlight = 0;
    uint64_t offset = 0;
    uint64_t acknowledged = 0;
    for (;;) {
        while (offset < size && int64_t(inFlight.size()) < client.window && pace.allows(bytesInFlight, chunk)
               && connection.giveWay(!inFlight.empty(), pace.settle(chunk), {})) {
            const int64_t length = int64_t(std::min<uint64_t>(uint64_t(chunk), size - offset));
            const QByteArray bytes = source(offset, length);
            if (bytes.isEmpty()) {
                size = offset;  // the data ended early
                break;
            }
            SFTPWriter header;
            header.bytes(handle).u64(offset).u32(uint32_t(bytes.size()));
            inFlight.push_back({bytes.size(), connection.send(SFTPPacketType::write, header.data, bytes),
                                SFTPTransferPace::Clock::now()});
            bytesInFlight += bytes.size();
            offset += uint64_t(bytes.size());
        }
        if (inFlight.empty())
            return offset;
        InFlight entry = std::move(inFlight.front());
        inFlight.pop_front();
        bytesInFlight -= entry.length;
        SFTPClient::checkStatus(entry.reply->wait(), path);
        pace.completed(entry.length, entry.sent);
        const int64_t length = entry.length;
        acknowledged += uint64_t(length);
        if (progress)
            progress(acknowledged);
        if (check)
            check();
    }
}

// The bytes [0, size) of one open file into another: on the server itself where
// it offers copy-data, otherwise through this client.
uint64_t copyBetween(SFTPClient& client, const QByteArray& from, const QString& fromPath, const QByteArray& to,
                     const QString& toPath, uint64_t size, const std::function<void()>& check,
                     const SFTPProgress& progress, const std::function<void(const QByteArray&)>& seen)
{
    SFTPConnection& connection = client.connection();
    if (copiesOnServer(client)) {
        for (uint64_t offset = 0; offset < size; offset += kCopySlice) {
            const uint64_t length = std::min(kCopySlice, size - offset);
            SFTPWriter body;
            body.string(kCopyData).bytes(from).u64(offset).u64(length);
            body.bytes(to).u64(offset);
            SFTPClient::checkStatus(connection.request(SFTPPacketType::extended, body.data), toPath);
            if (progress)
                progress(offset + length);
            if (check)
                check();
        }
        return size;
    }
    const Source source = [&](uint64_t offset, int64_t length) {
        QByteArray bytes;
        while (bytes.size() < length) {
            SFTPWriter read;
            read.bytes(from).u64(offset + uint64_t(bytes.size())).u32(uint32_t(length - bytes.size()));
            const SFTPResponse response = connection.request(SFTPPacketType::read, read.data);
            const std::optional<QByteArrayView> data = SFTPClient::parseData(response, fromPath);
            if (!data || data->isEmpty())
                break;
            bytes.append(data->data(), std::min<qsizetype>(data->size(), length - bytes.size()));
        }
        if (seen)
            seen(bytes);
        return bytes;
    };
    return writeFrom(client, to, toPath, size, source, progress, check);
}

void writeCopyOver(SFTPClient& client, const KeptCopy& copy, const QByteArray& to, const QString& path, uint64_t size,
                   const std::function<void()>& check, const SFTPProgress& progress,
                   const std::function<void(const QByteArray&)>& seen)
{
    uint64_t written = 0;
    if (!copy.hidden.isEmpty()) {
        const QByteArray from = openHandle(client, copy.hidden, SFTPOpenFlags::read);
        ScopeExit closeFrom([&client, &from] { closeQuietly(client, from); });
        written = copyBetween(client, from, copy.hidden, to, path, size, check, progress, seen);
    } else {
        const int fd = ::open(QFile::encodeName(copy.local).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw SFTPLocalFileError(errno, copy.local);
        ScopeExit closeLocal([fd] { ::close(fd); });
        const Source source = [&](uint64_t offset, int64_t length) {
            QByteArray bytes(length, Qt::Uninitialized);
            ssize_t n = -1;
            do {
                n = ::pread(fd, bytes.data(), size_t(length), off_t(offset));
            } while (n < 0 && errno == EINTR);
            if (n < 0)
                throw SFTPLocalFileError(errno, copy.local);
            bytes.truncate(n);
            if (seen)
                seen(bytes);
            return bytes;
        };
        written = writeFrom(client, to, path, size, source, progress, check);
    }
    if (written != size)
        throw SFTPError(SFTPStatus::failure, LLater(QStringLiteral("The copy of the original is incomplete")),
                        copy.hidden.isEmpty() ? copy.local : copy.hidden);
}

void flush(SFTPClient& client, const QByteArray& handle, const QString& path)
{
    SFTPConnection& connection = client.connection();
    if (!connection.extensions().contains(kFsync))
        return;
    SFTPWriter sync;
    sync.string(kFsync).bytes(handle);
    SFTPClient::checkStatus(connection.request(SFTPPacketType::extended, sync.data), path);
}

void flushAndClose(SFTPClient& client, QByteArray& handle, const QString& path)
{
    SFTPConnection& connection = client.connection();
    std::shared_ptr<SFTPPendingReply> synced;
    if (connection.extensions().contains(kFsync)) {
        SFTPWriter sync;
        sync.string(kFsync).bytes(handle);
        synced = connection.send(SFTPPacketType::extended, sync.data);
    }
    SFTPWriter body;
    body.bytes(std::exchange(handle, QByteArray()));
    const std::shared_ptr<SFTPPendingReply> closed = connection.send(SFTPPacketType::close, body.data);
    std::exception_ptr failed;
    try {
        if (synced)
            SFTPClient::checkStatus(synced->wait(), path);
    } catch (const SFTPError&) {
        failed = std::current_exception();  // the CLOSE's reply is waited for all the same
    }
    SFTPClient::checkStatus(closed->wait(), std::nullopt);
    if (failed)
        std::rethrow_exception(failed);
}

bool copiesOnServer(const SFTPClient& client)
{
    return client.connection().extensions().contains(kCopyData);
}

}  // namespace SFTPInPlaceParts
