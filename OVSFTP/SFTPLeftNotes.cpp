#include "OVSFTP/SFTPLeftNotes.h"

#include "OVL10n/L10n.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <algorithm>
#include <utility>

SFTPLeftNotes::SFTPLeftNotes(SFTPClient& client, const QByteArray& handle, const QString& record, uint64_t maxSize)
    : m_client(client), m_handle(handle), m_record(record), m_maxSize(maxSize)
{
}

void SFTPLeftNotes::update()
{
    if (m_record.isEmpty())
        return;
    if (m_pending && m_pending->waitUntilDone(std::chrono::milliseconds(0)))
        take(std::exchange(m_pending, nullptr));
    const auto now = std::chrono::steady_clock::now();
    if (m_pending || now < m_next)
        return;
    m_next = now + kLeftInterval;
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
    if (!attrs.size || !attrs.modificationTime)
        return;
    const QString unwritten = SFTPKeptCopies::noteLeft(
        m_record, {*attrs.size, std::max(m_maxSize, *attrs.size), int64_t(*attrs.modificationTime)});
    // The note on the disk would grow old while the write went on, and a write
    // stopped later would look like a file someone wrote since: the write stops here.
    if (!unwritten.isEmpty())
        throw SFTPError(SFTPStatus::failure,
                        L(QStringLiteral("The record of this write on this computer could not be kept up to date "
                                         "(%@), so the write was stopped."),
                          unwritten));
}

QString SFTPLeftNotes::noteBeforeWrite(SFTPClient& client, const QString& path, uint64_t newSize, const QString& record)
{
    const SFTPAttributes now = client.attributes(path, false);
    SFTPKeptCopies::Entry::Left first;
    first.size = now.size.value_or(0);
    first.maxSize = std::max(newSize, first.size);
    first.time = int64_t(now.modificationTime.value_or(0));
    first.beforeWrite = true;
    return SFTPKeptCopies::noteLeft(record, first, true);
}
