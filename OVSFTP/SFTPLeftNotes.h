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

    // After each acknowledged WRITE.
    void update();

private:
    void take(const std::shared_ptr<SFTPPendingReply>& reply);

    SFTPClient& m_client;
    const QByteArray m_handle;
    const QString m_record;
    const uint64_t m_maxSize;
    std::shared_ptr<SFTPPendingReply> m_pending;
    std::chrono::steady_clock::time_point m_next;
};
