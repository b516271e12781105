#pragma once

#include "OVSFTP/SFTPClient.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

// While a file is written over in place: notes in its kept copy's record what the
// write has left in it so far, as the server sees it. A FSTAT goes out after the
// WRITEs sent before it at most every kLeftInterval, its answer is taken when it is
// there, and the WRITEs are never held up for it. Used on the writing thread only.
class SFTPLeftNotes {
public:
    static constexpr std::chrono::milliseconds kLeftInterval{500};

    // `record` empty: nothing is noted.
    SFTPLeftNotes(SFTPClient& client, const QByteArray& handle, const QString& record, uint64_t maxSize);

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
    void take(const std::shared_ptr<SFTPPendingReply>& reply);

    SFTPClient& m_client;
    const QByteArray m_handle;
    const QString m_record;
    const uint64_t m_maxSize;
    std::shared_ptr<SFTPPendingReply> m_pending;
    std::chrono::steady_clock::time_point m_next;
};
