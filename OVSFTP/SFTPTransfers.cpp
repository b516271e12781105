#include "OVSFTP/SFTPClient.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nLocale.h"
#include "OVPlatform/Core/ByteNames.h"

#include "OVPlatform/Core/FileDescriptor.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPText.h"
#include "OVSFTP/SFTPTransferPace.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An upload sends the local file as it was when the upload began. One changed
// meanwhile (cut short, grown, written over) would arrive as neither its old nor
// its new self, so the upload fails instead of putting that in place. Read once
// more after the last byte is acknowledged, through the descriptor that was read.
void checkLocalUnchanged(int fd, const struct stat& start, uint64_t sent, const QString& localPath)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        throw SFTPLocalFileError(errno, localPath);
    if (sent == uint64_t(start.st_size) && now.st_size == start.st_size && now.st_mtim.tv_sec == start.st_mtim.tv_sec
        && now.st_mtim.tv_nsec == start.st_mtim.tv_nsec)
        return;
    throw SFTPError(
        SFTPStatus::failure,
        LLater(QStringLiteral("The file changed on this computer during the upload (%1$@ bytes when it began, "
                              "%2$@ now)"),
               L10nLocale::current().toString(qulonglong(start.st_size)),
               L10nLocale::current().toString(qulonglong(now.st_size))),
        localPath);
}

}  // namespace

namespace {

// The size is worded with the text, so it follows the language too ("1 MB", "1 МБ").
struct TooLargeText {
    uint64_t size;
    QString text() const { return L(QStringLiteral("File is too large (%@)"), L10nLocale::byteSize(size)); }
};

}  // namespace

SFTPTooLargeError::SFTPTooLargeError(uint64_t size_, uint64_t limit_, const QString& path_)
    : SFTPError(SFTPStatus::failure, TooLargeText{size_}, path_), size(size_), limit(limit_)
{
}

// ---- single requests ----------------------------------------------------------

QByteArray SFTPClient::openFile(const QString& path, uint32_t flags, std::optional<uint32_t> permissions,
                                const SFTPWait& wait)
{
    SFTPWriter body;
    body.string(path).u32(flags).attrs(permissions);
    return parseHandle(m_connection->request(SFTPPacketType::open, body.data, wait), path);
}

SFTPAttributes SFTPClient::fstat(const QByteArray& handle, const QString& path, const SFTPWait& wait)
{
    SFTPWriter body;
    body.bytes(handle);
    return parseAttrs(m_connection->request(SFTPPacketType::fstat, body.data, wait), path);
}

// ---- pipelines ----------------------------------------------------------------

int64_t SFTPClient::firstReadLength(uint64_t size) const
{
    return size > 0 ? int64_t(std::min<uint64_t>(uint64_t(chunkSize), size)) : chunkSize;
}

std::shared_ptr<SFTPPendingReply> SFTPClient::sendRead(const QByteArray& handle, uint64_t offset, int64_t length,
                                                       std::shared_ptr<SFTPReadTarget> target)
{
    SFTPWriter body;
    body.bytes(handle).u64(offset).u32(uint32_t(length));
    return m_connection->send(SFTPPacketType::read, body.data, {}, std::move(target));
}

uint64_t SFTPClient::readPipelined(const QByteArray& handle, uint64_t size, const QString& path, const Sink& sink,
                                   const SFTPProgress& progress, const CancellationToken& cancel, ReadWindow window,
                                   PrefetchedRead first, const LocalTarget& local, uint64_t limit,
                                   std::chrono::milliseconds answerTimeout)
{
    const SFTPWait wait{cancel, answerTimeout};
    const SFTPTransferScope transfer;
    struct InFlight {
        uint64_t offset;
        int64_t length;
        std::shared_ptr<SFTPPendingReply> reply;
        std::shared_ptr<SFTPReadTarget> target;
        SFTPTransferPace::Clock::time_point sent = SFTPTransferPace::Clock::now();
    };
    // Requests still in flight when this returns or throws are abandoned: their
    // replies are matched by id and dropped. Their data must then no longer reach
    // the local file, whose descriptor the caller closes (and the system may hand
    // out again) once this returns.
    std::deque<InFlight> inFlight;
    ScopeExit disarm([&inFlight] {
        for (InFlight& entry : inFlight) {
            if (entry.target)
                entry.target->disarm();
        }
    });
    uint64_t nextOffset = 0;
    uint64_t delivered = 0;
    int64_t asked = 0;  // bytes of the READs in flight
    // As for uploads: the window is the most that may be asked for at once; what
    // is, follows what the link has shown it carries.
    SFTPTransferPace pace(window.chunk, std::max(uploadMinimumBytesInFlight, 2 * window.chunk),
                          window.requests * window.chunk);
    const auto mayIssue = [&] { return m_connection->giveWay(!inFlight.empty(), pace.settle(window.chunk), cancel); };

    auto issue = [&](uint64_t offset, int64_t length) { return sendRead(handle, offset, length); };
    auto issueInto = [&](uint64_t offset, int64_t length) {
        InFlight entry{offset, length, nullptr, nullptr};
        if (local.fd >= 0)
            entry.target = std::make_shared<SFTPReadTarget>(local.fd, offset, uint32_t(length));
        entry.reply = sendRead(handle, offset, length, entry.target);
        return entry;
    };
    // A server may answer with more than was asked; only the asked range is used,
    // so a file is never corrupted by overlapping data.
    auto deliver = [&](uint64_t offset, QByteArrayView bytes, int64_t wanted) {
        if (bytes.size() > wanted)
            bytes.truncate(qsizetype(wanted));
        sink(offset, bytes);
        delivered += uint64_t(bytes.size());
        if (progress)
            progress(delivered);
    };

    cancel.throwIfCancelled();
    // A READ sent ahead (while an earlier file of a tree was still being fetched)
    // stands for the first request of the window when it asked for what that
    // request would ask for; otherwise its reply is simply dropped.
    if (first.reply && first.length == firstReadLength(size)) {
        inFlight.push_back({0, first.length, std::move(first.reply), nullptr});
        nextOffset = uint64_t(first.length);
        asked = first.length;
    }
    for (;;) {
        if (size > 0) {
            while (int64_t(inFlight.size()) < window.requests && nextOffset < size) {
                const int64_t length = int64_t(std::min<uint64_t>(uint64_t(window.chunk), size - nextOffset));
                if (!pace.allows(asked, length) || !mayIssue())
                    break;
                inFlight.push_back(issueInto(nextOffset, length));
                nextOffset += uint64_t(length);
                asked += length;
            }
        } else if (inFlight.empty() && mayIssue()) {
            // Size unknown: one request at a time, until end of file.
            inFlight.push_back({nextOffset, window.chunk, issue(nextOffset, window.chunk), nullptr});
            nextOffset += uint64_t(window.chunk);
            asked += window.chunk;
        }
        if (inFlight.empty())
            return delivered;

        // Left in the queue until handled, so that a failure still disarms it.
        const InFlight entry = inFlight.front();
        const SFTPResponse response = entry.reply->wait(wait);
        int64_t received = 0;
        if (entry.target && entry.target->used) {
            // The connection wrote the data into the file itself.
            if (entry.target->error != 0)
                throw SFTPLocalFileError(entry.target->error, local.path);
            received = std::min<int64_t>(int64_t(entry.target->written), entry.length);
            delivered += uint64_t(received);
            if (progress)
                progress(delivered);
        } else {
            const std::optional<QByteArrayView> bytes = parseData(response, path);
            if (!bytes)
                return delivered;  // end of file, possibly before the planned size
            received = std::min<int64_t>(bytes->size(), entry.length);
            deliver(entry.offset, *bytes, entry.length);
        }
        inFlight.pop_front();
        asked -= entry.length;
        pace.heardLinkRoundTrip(m_connection->linkRoundTrip());
        pace.completed(received, entry.sent, std::max(entry.sent, entry.reply->answeredAt()));

        // A short reply: fetch the rest of this chunk before consuming the next one.
        uint64_t cursor = entry.offset + uint64_t(received);
        const uint64_t end = entry.offset + uint64_t(entry.length);
        while (cursor < end) {
            const int64_t length = int64_t(end - cursor);
            const auto sent = SFTPTransferPace::Clock::now();
            const SFTPResponse restResponse = issue(cursor, length)->wait(wait);
            const std::optional<QByteArrayView> rest = parseData(restResponse, path);
            if (!rest || rest->isEmpty())
                return delivered;
            deliver(cursor, *rest, length);
            const int64_t got = std::min<int64_t>(rest->size(), length);
            pace.completed(got, sent);
            cursor += uint64_t(got);
        }
        if (delivered > limit)
            return delivered;
        cancel.throwIfCancelled();
    }
}

void SFTPClient::writePipelined(const QByteArray& handle, uint64_t size, const QString& path, const Source& source,
                                const SFTPProgress& progress, const CancellationToken& cancel, WriteWindow window,
                                std::shared_ptr<SFTPPendingReply>& closing)
{
    if (size == 0)
        return;
    cancel.throwIfCancelled();

    const SFTPTransferScope transfer;
    struct InFlight {
        int64_t length;
        std::shared_ptr<SFTPPendingReply> reply;
        SFTPTransferPace::Clock::time_point sent;
    };
    std::deque<InFlight> inFlight;
    int64_t bytesInFlight = 0;
    uint64_t nextOffset = 0;
    uint64_t acknowledged = 0;
    // The window is the most that may be in flight; what is, follows what the link
    // has shown it carries, so requests made meanwhile do not queue behind minutes
    // of data. Until the first acknowledgement the upload sends no more than a
    // fast link needs.
    SFTPTransferPace pace(window.chunk, std::max(uploadMinimumBytesInFlight, 2 * window.chunk), window.bytes);

    for (;;) {
        while (nextOffset < size
               && (inFlight.empty()
                   || (int64_t(inFlight.size()) < window.requests && pace.allows(bytesInFlight, window.chunk)))
               && m_connection->giveWay(!inFlight.empty(), pace.settle(window.chunk), cancel)) {
            const int64_t length = int64_t(std::min<uint64_t>(uint64_t(window.chunk), size - nextOffset));
            const QByteArray bytes = source(nextOffset, length);
            if (bytes.isEmpty())
                break;  // the local file ended early
            inFlight.push_back({bytes.size(), sendWrite(handle, nextOffset, bytes), SFTPTransferPace::Clock::now()});
            bytesInFlight += bytes.size();
            nextOffset += uint64_t(bytes.size());
            // The last WRITE is out: the CLOSE follows it at once rather than one
            // round trip later. The server handles requests in order, so it closes
            // only after every WRITE, and the acknowledgements are still awaited
            // (and reported) one by one below. For a small file this saves a third
            // of the round trips.
            if (nextOffset >= size && !closing)
                closing = sendClose(handle);
        }
        if (inFlight.empty())
            return;
        InFlight entry = std::move(inFlight.front());
        inFlight.pop_front();
        bytesInFlight -= entry.length;
        checkStatus(entry.reply->wait(cancel), path);
        pace.heardLinkRoundTrip(m_connection->linkRoundTrip());
        pace.completed(entry.length, entry.sent, std::max(entry.sent, entry.reply->answeredAt()));
        acknowledged += uint64_t(entry.length);
        if (progress)
            progress(acknowledged);
        if (nextOffset < size || !inFlight.empty())
            cancel.throwIfCancelled();
        else
            return;
    }
}

std::shared_ptr<SFTPPendingReply> SFTPClient::sendWrite(const QByteArray& handle, uint64_t offset, QByteArrayView bytes)
{
    // The data goes out straight from the caller's buffer, after the header.
    SFTPWriter header;
    header.bytes(handle).u64(offset).u32(uint32_t(bytes.size()));
    return m_connection->send(SFTPPacketType::write, header.data, bytes);
}

std::shared_ptr<SFTPPendingReply> SFTPClient::sendClose(const QByteArray& handle)
{
    SFTPWriter body;
    body.bytes(handle);
    return m_connection->send(SFTPPacketType::close, body.data);
}

void SFTPClient::closeAfterWrite(const QByteArray& handle, std::exception_ptr failure,
                                 std::shared_ptr<SFTPPendingReply> closing)
{
    // A CLOSE already sent behind the last WRITE is the only one after a failure:
    // the handle is gone on the server by then, and its value may already name a
    // file another operation on this connection has opened.
    if (!closing)
        closing = sendClose(handle);
    try {
        checkStatus(closing->wait(), std::nullopt);
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
            try {
                closeHandle(handle, *m_connection);
            } catch (...) {
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// ---- whole files --------------------------------------------------------------

std::pair<QByteArray, SFTPAttributes> SFTPClient::readFile(const QString& path, uint64_t limit, const SFTPWait& wait)
{
    const QByteArray handle = openFile(path, SFTPOpenFlags::read, std::nullopt, wait);
    ScopeExit closer([this, handle] { closeInBackground(handle); });

    const SFTPAttributes attrs = fstat(handle, path, wait);
    if (attrs.size && *attrs.size > limit)
        throw SFTPTooLargeError(*attrs.size, limit, path);

    QByteArray contents;
    if (attrs.size)
        contents.reserve(qsizetype(*attrs.size));
    // The reported size is only a hint: /proc files report 0, FIFOs and devices
    // report nothing, and a file may grow while it is read. The limit holds for
    // what actually arrives.
    const Sink sink = [&](uint64_t, QByteArrayView bytes) {
        const uint64_t total = uint64_t(contents.size()) + uint64_t(bytes.size());
        if (total > limit)
            throw SFTPTooLargeError(total, limit, path);
        contents.append(bytes.data(), bytes.size());
    };
    readPipelined(handle, attrs.size.value_or(0), path, sink, {}, wait.cancel, {chunkSize, window}, {}, LocalTarget{},
                  std::numeric_limits<uint64_t>::max(), wait.answerTimeout);
    return {contents, attrs};
}

void SFTPClient::writeFile(const QString& path, const QByteArray& data, const CancellationToken& cancel)
{
    const QByteArray handle = openFile(path, SFTPOpenFlags::write | SFTPOpenFlags::create | SFTPOpenFlags::truncate,
                                       0644);
    std::exception_ptr failure;
    std::shared_ptr<SFTPPendingReply> closing;
    try {
        const Source source = [&](uint64_t offset, int64_t length) {
            return QByteArray::fromRawData(data.constData() + offset, qsizetype(length));
        };
        writePipelined(handle, uint64_t(data.size()), path, source, {}, cancel, {chunkSize, window, chunkSize * window},
                       closing);
    } catch (...) {
        failure = std::current_exception();
    }
    closeAfterWrite(handle, failure, closing);
}

void SFTPClient::upload(const QString& localPath, const QString& remotePath, const SFTPProgress& progress,
                        const CancellationToken& cancel)
{
    const SFTPTransferScope transfer;
    const QByteArray local = ByteNames::encode(localPath);
    struct stat info {};
    if (::stat(local.constData(), &info) != 0)
        throw SFTPLocalFileError(errno, localPath);

    const FileDescriptor file(::open(local.constData(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen())
        throw SFTPLocalFileError(errno, localPath);
    // The file as it is read from here on: what the end of the upload compares with.
    if (::fstat(file.get(), &info) != 0)
        throw SFTPLocalFileError(errno, localPath);
    const uint64_t size = uint64_t(info.st_size);
    const uint32_t permissions = uint32_t(info.st_mode) & 0777;

    // Reading ahead helps a file that is not in the cache yet; one on tmpfs ignores it.
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The limits are asked for beside the first requests, at no round trip's cost.
    const std::shared_ptr<SFTPPendingReply> limits = askLimits();
    UploadPlan plan;
    QByteArray handle;
    std::chrono::nanoseconds roundTrip{0};
    try {
        plan = planUpload(remotePath);
        handle = openUpload(plan, permissions, roundTrip);
    } catch (...) {
        takeLimits(limits, cancel);
        throw;
    }
    takeLimits(limits, cancel);
    // One buffer for every chunk: a WRITE's data is in the socket by the time the
    // next chunk is read, so the copy handed out is gone and nothing detaches.
    QByteArray buffer;
    uint64_t sent = 0;
    const Source source = [&](uint64_t offset, int64_t length) {
        buffer.resize(qsizetype(length));
        qsizetype filled = 0;
        while (filled < buffer.size()) {
            const ssize_t n = ::pread(file.get(), buffer.data() + filled, size_t(buffer.size() - filled),
                                      off_t(offset + uint64_t(filled)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw SFTPLocalFileError(errno, localPath);
            }
            if (n == 0)
                break;
            filled += n;
        }
        buffer.truncate(filled);
        sent += uint64_t(filled);
        return buffer;
    };
    if (plan.inPlace) {
        SFTPFileUpdate::InPlaceWrite write;
        write.path = plan.target;
        write.original = *plan.original;
        write.size = size;
        write.source = source;
        write.progress = progress;
        write.cancel = cancel;
        write.verify = [&](uint64_t) { checkLocalUnchanged(file.get(), info, sent, localPath); };
        try {
            SFTPFileUpdate::writeInPlace(*this, write);
        } catch (SFTPError& error) {
            if (error.path == plan.target)
                error.path = plan.path;
            throw;
        }
        return;
    }
    const WriteWindow window = uploadWindow(roundTrip);
    std::exception_ptr failure;
    std::shared_ptr<SFTPPendingReply> closing;
    try {
        writePipelined(handle, size, remotePath, source, progress, cancel, window, closing);
        checkLocalUnchanged(file.get(), info, sent, localPath);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        closeAfterWrite(handle, failure, closing);
        finishUpload(plan);
    } catch (...) {
        abandonUpload(plan);
    }
    // The file is whole: what earlier uploads of it left behind goes. A Cancel
    // that comes now ends only that clean-up: the upload itself is done.
    try {
        SFTPKeptCopies::settle(*this, plan.target);
    } catch (const CancelledError&) {
    }
}
