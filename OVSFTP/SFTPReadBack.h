#pragma once

// Telling whether a file on the server still holds what passed through this client
// without reading it whole: digests of a few blocks spread over it, taken as the
// bytes went out, then read back together. Blocking, on the worker pool; for
// OVSFTP's own files only.

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace SFTPReadBack {

using Block = SFTPKeptCopies::Entry::Left::Block;

// The offsets of at most `count` blocks of `piece` bytes spread evenly over a file
// of `size` bytes, its first and its last two among them, in ascending order.
std::vector<uint64_t> spread(uint64_t size, int64_t piece, size_t count = 10);

// The digests of the blocks at the offsets `spread` gives, taken from the pieces of
// a file as they pass (from its start, in pieces of `piece` bytes; a piece at
// another offset is passed over).
class Sample {
public:
    Sample(uint64_t size, int64_t piece);
    void seen(uint64_t offset, QByteArrayView bytes);
    const std::vector<Block>& blocks() const { return m_blocks; }

private:
    std::vector<uint64_t> m_offsets;
    std::vector<Block> m_blocks;
};

// Reads the blocks (offset and length) of the open file, all their READs in flight
// together, and gives each one's digest; a block the file ends before gets the
// digest of what it holds. Throws when the server fails a read.
std::vector<Block> read(SFTPClient& client, const QByteArray& handle, const QString& path,
                        const std::vector<Block>& blocks);
// The same in two steps: the READs go out now, so the server answers them before
// whatever is sent after them, and what they found is waited for when the returned
// function is called (once).
std::function<std::vector<Block>()> readLater(SFTPClient& client, const QByteArray& handle, const QString& path,
                                              const std::vector<Block>& blocks);
// The same of a file on this machine.
std::vector<Block> readLocal(const QString& path, const std::vector<Block>& blocks);

// The blocks whose digest is not the one read back; empty when every one holds.
std::vector<Block> differing(const std::vector<Block>& expected, const std::vector<Block>& found);

}  // namespace SFTPReadBack
