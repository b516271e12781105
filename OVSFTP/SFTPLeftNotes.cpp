/*
 * Notes in a kept copy's record what an in-place write has left in the server's file so far. sent
 * queues each outgoing WRITE. acknowledged moves the WRITEs now covered into a short list of
 * landed pieces. update sends an FSTAT at most every kLeftInterval and never waits for it; it
 * keeps digests of the landed blocks as they stand when the FSTAT goes out, and take writes them
 * with the reply's size and time through SFTPKeptCopies::noteLeft. noteBeforeWrite writes the
 * record's first note before any WRITE goes out.
 */
#include "OVSFTP/SFTPLeftNotes.h"

#include "OVL10n/L10n.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QCryptographicHash>

#include <algorithm>
#include <utility>

SFTPLeftNotes::SFTPLeftNotes(SFTPClient& client, const QByteArray& handle, const QString& record, uint64_t maxSize)
    : m_client(client), m_handle(handle), m_record(record), m_maxSize(maxSize)
{
}

// With no record or an empty WRITE nothing is queued, so no empty piece ever reaches the digests.
void SFTPLeftNotes::sent(uint64_t offset, const QByteArray& bytes)
{
    if (m_record.isEmpty() || bytes.isEmpty())
        return;
    m_inFlight.push_back({offset, bytes});
}

// `bytes` counts from the file's start, and a piece leaves the in-flight queue only once its end
// is covered. Example: pieces at 0 and 32768, each 32768 long, and acknowledged(40000): only the
// first moves, since 65536 > 40000.
void SFTPLeftNotes::acknowledged(uint64_t bytes)
{
    m_acknowledged = bytes;
    // WRITEs are acknowledged in the order they went out, from the file's start.
    while (!m_inFlight.empty() && m_inFlight.front().offset + uint64_t(m_inFlight.front().bytes.size()) <= bytes) {
        Piece piece = std::move(m_inFlight.front());
        m_inFlight.pop_front();
        // The offset-0 block is kept apart, so it stays noted after it falls out of m_landed.
        if (piece.offset == 0)
            m_first = piece;
        m_landed.push_back(std::move(piece));
        // m_landed holds at most kNotedBlocks − 1 pieces, which leaves one of the noted blocks for
        // the first one.
        if (m_landed.size() > SFTPKeptCopies::Entry::kNotedBlocks - 1)
            m_landed.pop_front();
    }
}

std::vector<SFTPKeptCopies::Entry::Left::Block> SFTPLeftNotes::landedBlocks() const
{
    std::vector<SFTPKeptCopies::Entry::Left::Block> blocks;
    // A piece whose offset is already listed is skipped, so the first block is digested once even
    // while it is also in m_landed.
    const auto add = [&](const Piece& piece) {
        for (const SFTPKeptCopies::Entry::Left::Block& block : blocks) {
            if (block.offset == piece.offset)
                return;
        }
        blocks.push_back({piece.offset, uint32_t(piece.bytes.size()),
                          QCryptographicHash::hash(piece.bytes, QCryptographicHash::Sha256)});
    };
    if (m_first)
        add(*m_first);
    for (const Piece& piece : m_landed)
        add(piece);
    return blocks;
}

void SFTPLeftNotes::update()
{
    if (m_record.isEmpty())
        return;
    // A zero wait only polls the reply. A finished FSTAT is taken and cleared, which lets the next
    // one go out.
    if (m_pending && m_pending->waitUntilDone(std::chrono::milliseconds(0)))
        take(std::exchange(m_pending, nullptr));
    const auto now = std::chrono::steady_clock::now();
    // At most one FSTAT is pending, and none goes out before m_next.
    if (m_pending || now < m_next)
        return;
    m_next = now + kLeftInterval;
    // Acknowledged before the FSTAT goes out: in the file when it is answered.
    m_pendingBlocks = landedBlocks();
    SFTPWriter body;
    body.bytes(m_handle);
    m_pending = m_client.connection().send(SFTPPacketType::fstat, body.data);
}

void SFTPLeftNotes::take(const std::shared_ptr<SFTPPendingReply>& reply)
{
    SFTPAttributes attrs;
    try {
        attrs = SFTPClient::parseAttrs(reply->wait(), QString());
    } catch (const OVError&) {
        // Nothing seen: the write goes on, and the next note may come.
        return;
    }
    // A reply without size or time cannot be noted; it is dropped without error, and the next
    // FSTAT may do better.
    if (!attrs.size || !attrs.modificationTime)
        return;
    // Example: m_maxSize 1000 and a reported size of 1200 gives a maxSize of 1200.
    SFTPKeptCopies::Entry::Left left{*attrs.size, std::max(m_maxSize, *attrs.size), int64_t(*attrs.modificationTime)};
    left.blocks = std::move(m_pendingBlocks);
    const QString unwritten = SFTPKeptCopies::noteLeft(m_record, left);
    // The note on the disk would grow old while the write went on, and a write
    // stopped later would look like a file someone wrote since: the write stops here.
    if (!unwritten.isEmpty())
        throw SFTPError(SFTPStatus::failure,
                        LLater(QStringLiteral("The record of this write on this computer could not be kept up to date "
                                              "(%@), so the write was stopped."),
                               unwritten));
}

QString SFTPLeftNotes::noteBeforeWrite(SFTPClient& client, const QString& path, uint64_t newSize, const QString& record)
{
    // A missing size or time is noted as 0.
    const SFTPAttributes now = client.attributes(path, false);
    SFTPKeptCopies::Entry::Left first;
    first.size = now.size.value_or(0);
    first.maxSize = std::max(newSize, first.size);
    first.time = int64_t(now.modificationTime.value_or(0));
    first.beforeWrite = true;
    return SFTPKeptCopies::noteLeft(record, first, true);
}
