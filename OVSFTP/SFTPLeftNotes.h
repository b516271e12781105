#pragma once

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// While a file is written over in place: notes in its kept copy's record what the
// write has left in it so far, as the server sees it. A FSTAT goes out after the
// WRITEs sent before it at most every kLeftInterval, its answer is taken when it is
// there, and the WRITEs are never held up for it. Used on the writing thread only.
class SFTPLeftNotes {
public:
    static constexpr std::chrono::milliseconds kLeftInterval{500};

    // `record` empty: nothing is noted.
    SFTPLeftNotes(SFTPClient& client, const QByteArray& handle, const QString& record, uint64_t maxSize);

    // The bytes of a WRITE as it goes out (from offset 0 on, in order), and the
    // bytes acknowledged so far: the note keeps digests of a few blocks that are
    // surely in the file, which tell the write's own file from one rewritten at the
    // same size within the same second. Only references are kept, and only of the
    // WRITEs in flight and of three blocks.
    void sent(uint64_t offset, const QByteArray& bytes);
    void acknowledged(uint64_t bytes);

    // After each acknowledged WRITE. Throws once a note cannot be written to the
    // disk: the write must not go on behind a note that no longer tells of it.
    void update();

    // The record's first note, flushed to the disk before the first WRITE: the file
    // at `path` as it is now, with nothing of the write in it, and the most a write
    // of `newSize` bytes can make it. A write stopped before any of its data was
    // acknowledged is then still told from a file another program put there since
    // (of another size, or older). Returns an empty text once it is on the disk,
    // else why it is not; throws when the file cannot be looked at.
    static QString noteBeforeWrite(SFTPClient& client, const QString& path, uint64_t newSize, const QString& record);

private:
    struct Piece {
        uint64_t offset = 0;
        QByteArray bytes;
    };
    void take(const std::shared_ptr<SFTPPendingReply>& reply);
    // Digests of the first block and of the last ones acknowledged.
    std::vector<SFTPKeptCopies::Entry::Left::Block> landedBlocks() const;

    SFTPClient& m_client;
    const QByteArray m_handle;
    const QString m_record;
    const uint64_t m_maxSize;
    std::shared_ptr<SFTPPendingReply> m_pending;
    // The blocks the pending FSTAT's answer is to be noted with.
    std::vector<SFTPKeptCopies::Entry::Left::Block> m_pendingBlocks;
    std::chrono::steady_clock::time_point m_next;
    std::deque<Piece> m_inFlight;  // sent, not yet acknowledged
    std::deque<Piece> m_landed;    // the last ones acknowledged
    std::optional<Piece> m_first;  // the block at offset 0, once acknowledged
    uint64_t m_acknowledged = 0;
};
