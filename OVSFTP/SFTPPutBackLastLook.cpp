/*
 * Checks that a remote file is still the version a put back means to write over, and that its
 * write landed whole. sendLastLook picks the blocks and sends an FSTAT and their READs before any
 * data. checkLastLook, called once the data is out, waits for both and compares the digests with
 * the kept copy or the stopped write's note. checkWrittenOnServer compares the written file with
 * the hidden copy. Each check throws SFTPOtherWriterError listing the differing blocks.
 */
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPPutBackNotes.h"
#include "OVSFTP/SFTPPutBackParts.h"

#include <algorithm>

using namespace SFTPInPlaceParts;
using SFTPPutBackNotes::shownName;

namespace SFTPPutBackParts {

LastLook sendLastLook(SFTPClient& client, const QByteArray& handle, const QString& path, const KeptCopy* asItIs,
                      const Judged& judged)
{
    LastLook look;
    // A size the attributes lack counts as 0, so spread gives no blocks and only size and time are
    // compared.
    const uint64_t size = judged.now.size.value_or(0);
    if (asItIs) {
        // Blocks are a chunk long, cut at the end of the file, with no digest yet: with a chunk of
        // 32768 and a size of 40000, they are 32768 bytes at 0 and 7232 at 32768.
        for (const uint64_t offset : SFTPReadBack::spread(size, client.chunkSize))
            look.blocks.push_back(
                {offset, uint32_t(std::min<uint64_t>(uint64_t(client.chunkSize), size - offset)), {}});
    } else if (judged.entry.left) {
        // These blocks carry the stopped write's digests; with neither copy nor note, no block is
        // compared.
        look.blocks = judged.entry.left->blocks;
    }
    SFTPWriter body;
    body.bytes(handle);
    // The FSTAT goes out before the READs and both before any data, so the server answers them
    // ahead of the write.
    look.stat = client.connection().send(SFTPPacketType::fstat, body.data);
    look.found = SFTPReadBack::readLater(client, handle, path, look.blocks);
    return look;
}

void checkLastLook(SFTPClient& client, LastLook& look, const QString& path, const KeptCopy* asItIs,
                   const Judged& judged, std::optional<int64_t> markTime)
{
    const SFTPAttributes at = SFTPClient::parseAttrs(look.stat->wait(), path);
    const std::vector<SFTPReadBack::Block> found = look.found();
    std::vector<SFTPReadBack::Block> expected = look.blocks;
    if (asItIs) {
        if (asItIs->hidden.isEmpty()) {
            expected = SFTPReadBack::readLocal(asItIs->local, expected);
        } else {
            const QByteArray copy = openHandle(client, asItIs->hidden, SFTPOpenFlags::read);
            // Closes the copy's handle on every way out, also when a read throws.
            ScopeExit closing([&client, &copy] { closeQuietly(client, copy); });
            expected = SFTPReadBack::read(client, copy, asItIs->hidden, expected);
        }
    }
    std::vector<SFTPReadBack::Block> differ = SFTPReadBack::differing(expected, found);
    // A size other than the one judged, or a modification time after the start mark, shows a write
    // even when the blocks match.
    const bool moved = at.size != judged.now.size
                       || (markTime && at.modificationTime && int64_t(*at.modificationTime) > *markTime);
    if (differ.empty() && !moved)
        return;
    // Only size or time changed: every compared block is reported, since none can be singled out.
    if (differ.empty())
        differ = expected;
    throw SFTPOtherWriterError(
        SFTPError(SFTPStatus::failure,
                  LLater(QStringLiteral("Another program changed “%@” on the server just before its original was "
                                        "written over it"),
                         shownName(path)),
                  path),
        differ);
}

void checkWrittenOnServer(SFTPClient& client, const QByteArray& handle, const QString& path, const KeptCopy& copy,
                          uint64_t size)
{
    std::vector<SFTPReadBack::Block> blocks;
    for (const uint64_t offset : SFTPReadBack::spread(size, client.chunkSize))
        blocks.push_back({offset, uint32_t(std::min<uint64_t>(uint64_t(client.chunkSize), size - offset)), {}});
    // The file's blocks are read first, then the same blocks of the hidden copy; the copy's blocks
    // are what differing reports.
    const std::vector<SFTPReadBack::Block> inFile = SFTPReadBack::read(client, handle, path, blocks);
    const QByteArray from = openHandle(client, copy.hidden, SFTPOpenFlags::read);
    ScopeExit closing([&client, &from] { closeQuietly(client, from); });
    const std::vector<SFTPReadBack::Block> original = SFTPReadBack::read(client, from, copy.hidden, blocks);
    const std::vector<SFTPReadBack::Block> differ = SFTPReadBack::differing(original, inFile);
    if (!differ.empty())
        throw SFTPOtherWriterError(SFTPError(SFTPStatus::failure,
                                             LLater(QStringLiteral("Another program changed “%@” on the server while "
                                                                   "its original was put back"),
                                                    shownName(path)),
                                             path),
                                   differ);
}

}  // namespace SFTPPutBackParts
