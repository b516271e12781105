/*
 * Compares a remote file with what passed through this client by SHA-256 digests of a few blocks.
 * spread picks the offsets, and Sample digests the pieces at them as they pass. read, readLater or
 * readLocal digest the same blocks of an open remote handle or a local file. differing names the
 * expected blocks that disagree.
 */
#include "OVSFTP/SFTPReadBack.h"

#include "OVPlatform/Core/ScopeExit.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace SFTPReadBack {

namespace {

QByteArray readRequest(const QByteArray& handle, uint64_t offset, uint32_t length)
{
    SFTPWriter read;
    read.bytes(handle).u64(offset).u32(length);
    return read.data;
}

}  // namespace

std::vector<uint64_t> spread(uint64_t size, int64_t piece, size_t count)
{
    std::vector<uint64_t> offsets;
    // An empty file, no piece size or a zero count gives no offsets.
    if (size == 0 || piece <= 0 || count == 0)
        return offsets;
    // Pieces rounded up: 10 bytes in pieces of 4 make 3.
    const uint64_t pieces = (size + uint64_t(piece) - 1) / uint64_t(piece);
    // At most count minus one are spread evenly, leaving room for the second-to-last piece; a
    // count under 3 acts as 3.
    const uint64_t evenly = std::min<uint64_t>(pieces, std::max<size_t>(count, 3) - 1);
    // For 100 pieces and count 10, the nine are pieces 0, 12, 24, 37, 49, 61, 74, 86 and 99; piece
    // 98 is added after.
    for (uint64_t i = 0; i < evenly; ++i)
        offsets.push_back((evenly > 1 ? i * (pieces - 1) / (evenly - 1) : 0) * uint64_t(piece));
    // The last two: the ones a write's notes also hold.
    if (pieces >= 2)
        offsets.push_back((pieces - 2) * uint64_t(piece));
    // Sorted and unique, as Sample::seen's binary search needs: for 3 pieces of 4 bytes, the added
    // 4 is already there, leaving 0, 4, 8.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

Sample::Sample(uint64_t size, int64_t piece) : m_offsets(spread(size, piece)) {}

void Sample::seen(uint64_t offset, QByteArrayView bytes)
{
    // A block's length is the bytes seen, so a last piece shorter than piece gives a shorter
    // block.
    if (bytes.isEmpty() || !std::binary_search(m_offsets.begin(), m_offsets.end(), offset))
        return;
    for (const Block& block : m_blocks) {
        if (block.offset == offset)
            return;  // sent again: the first is what the file was given first
    }
    m_blocks.push_back({offset, uint32_t(bytes.size()), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)});
}

std::vector<Block> read(SFTPClient& client, const QByteArray& handle, const QString& path,
                        const std::vector<Block>& blocks)
{
    return readLater(client, handle, path, blocks)();
}

std::function<std::vector<Block>()> readLater(SFTPClient& client, const QByteArray& handle, const QString& path,
                                              const std::vector<Block>& blocks)
{
    SFTPConnection& connection = client.connection();
    std::deque<std::shared_ptr<SFTPPendingReply>> replies;
    for (const Block& block : blocks)
        replies.push_back(connection.send(SFTPPacketType::read, readRequest(handle, block.offset, block.length)));
    // The connection is held by reference and must outlive the call. The replies are used up as
    // they are waited for, in the order sent, so the function runs once.
    return [&connection, handle, path, blocks, replies = std::move(replies)]() mutable {
        std::vector<Block> found;
        for (const Block& block : blocks) {
            SFTPResponse response = replies.front()->wait();
            replies.pop_front();
            QCryptographicHash hash(QCryptographicHash::Sha256);
            uint32_t got = 0;
            for (;;) {
                const std::optional<QByteArrayView> data = SFTPClient::parseData(response, path);
                // No data ends the block early: its length becomes the bytes got, and its digest
                // covers only them.
                if (!data || data->isEmpty())
                    break;  // the file ends before the block does
                const uint32_t taken = uint32_t(std::min<qsizetype>(data->size(), block.length - got));
                hash.addData(data->first(taken));
                got += taken;
                if (got >= block.length)
                    break;
                // A short reply: the rest of the block.
                response = connection.request(SFTPPacketType::read,
                                              readRequest(handle, block.offset + got, block.length - got));
            }
            found.push_back({block.offset, got, hash.result()});
        }
        return found;
    };
}

std::vector<Block> readLocal(const QString& path, const std::vector<Block>& blocks)
{
    // O_NOFOLLOW makes opening a symbolic link fail, which throws like any failed open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw SFTPLocalFileError(errno, path);
    ScopeExit closing([fd] { ::close(fd); });
    std::vector<Block> found;
    for (const Block& block : blocks) {
        QByteArray bytes(qsizetype(block.length), Qt::Uninitialized);
        ssize_t n = -1;
        do {
            // Retried when a signal interrupts it. Each block gets one read, truncated to what it
            // returned.
            n = ::pread(fd, bytes.data(), size_t(block.length), off_t(block.offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            throw SFTPLocalFileError(errno, path);
        bytes.truncate(n);
        found.push_back({block.offset, uint32_t(n), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)});
    }
    return found;
}

std::vector<Block> differing(const std::vector<Block>& expected, const std::vector<Block>& found)
{
    std::vector<Block> differ;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Compared by position: each block missing from found counts as differing.
        if (i >= found.size() || found[i] != expected[i])
            differ.push_back(expected[i]);
    }
    return differ;
}

}  // namespace SFTPReadBack
