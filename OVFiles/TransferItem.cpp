/*
 * Keeps one transfer's visible state on the GUI thread. The in-place control's callbacks run on
 * the worker, so each posts a queued call before it touches any member. Each setter emits only
 * when the value differs. The queue drives the setters and complete, and the user's answers to an
 * unguarded write go back to the control.
 */
#include "OVFiles/TransferItem.h"

#include <algorithm>

TransferItem::TransferItem(QString name, Direction direction, std::optional<uint64_t> totalBytes, Work work,
                           Measure measure, Completion completion, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_direction(direction), m_totalBytes(totalBytes),
      m_work(std::move(work)), m_measure(std::move(measure)), m_completion(std::move(completion))
{
    // Told on the worker; shown on the GUI thread (dropped with the item).
    m_inPlace->keepingCopy = [this](const QString& copy) {
        QMetaObject::invokeMethod(
            this,
            [this, copy] {
                if (m_keepingCopy == copy)
                    return;
                m_keepingCopy = copy;
                emit keepingCopyChanged();
            },
            Qt::QueuedConnection);
    };
    // Both questions share tellUnguarded, and the flag records which one is pending so that
    // writeUnguarded gives the matching answer.
    m_inPlace->noCopyPossible = [this](const SharedWording& why) { tellUnguarded(why, false); };
    m_inPlace->noRecordPossible = [this](const SharedWording& why) { tellUnguarded(why, true); };
}

void TransferItem::tellUnguarded(const SharedWording& why, bool recordOnly)
{
    QMetaObject::invokeMethod(
        this,
        [this, why, recordOnly] {
            // A different flag with the same reason still emits, because the question shown
            // changes.
            if (m_noCopyReason == why && m_noRecordOnly == recordOnly)
                return;
            m_noCopyReason = why;
            m_noRecordOnly = recordOnly;
            emit noCopyReasonChanged();
        },
        Qt::QueuedConnection);
}

// Answers the question last posted: a record-only wait gets writeWithoutRecord, any other gets
// writeWithoutCopy.
void TransferItem::writeUnguarded()
{
    if (m_noRecordOnly)
        m_inPlace->writeWithoutRecord();
    else
        m_inPlace->writeWithoutCopy();
}

// Example: 150 bytes done of 100 gives 1.0, not 1.5. With a zero or absent total, the result is
// 1.0 once finished and nothing before that.
std::optional<double> TransferItem::fraction() const
{
    if (m_totalBytes && *m_totalBytes != 0)
        return std::min(double(m_doneBytes) / double(*m_totalBytes), 1.0);
    if (m_state.kind == State::Kind::finished)
        return 1.0;
    return std::nullopt;
}

void TransferItem::cancel()
{
    // A queued item has no task yet, so it is settled here, and its completion hears
    // CancelledError at once.
    if (m_state.kind == State::Kind::queued) {
        setState(State::cancelled());
        complete(std::make_exception_ptr(CancelledError()));
    }
    // Only a started item has a task, and cancelling it trips the work's token.
    if (m_task)
        m_task->cancel();
    // The work may wait a while yet for what the server still owes it (its replies
    // come in order, behind data already on the way); the user's Cancel is not kept
    // waiting on them.
    if (m_state.kind == State::Kind::running)
        setState(State::cancelled());
}

void TransferItem::setTotalBytes(std::optional<uint64_t> total)
{
    if (m_totalBytes == total)
        return;
    m_totalBytes = total;
    emit totalBytesChanged();
}

void TransferItem::setDoneBytes(uint64_t done)
{
    if (m_doneBytes == done)
        return;
    m_doneBytes = done;
    emit doneBytesChanged();
}

void TransferItem::setCountedEntries(uint64_t entries)
{
    if (m_countedEntries == entries)
        return;
    m_countedEntries = entries;
    emit countedChanged();
}

void TransferItem::setCountedBytes(uint64_t bytes)
{
    if (m_countedBytes == bytes)
        return;
    m_countedBytes = bytes;
    emit countedChanged();
}

void TransferItem::setState(const State& state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void TransferItem::setName(const QString& name)
{
    if (name == m_name)
        return;
    // Only the first rename records the original, so a later setName keeps the name it set out
    // with.
    if (m_takenName.isEmpty())
        m_takenName = m_name;
    m_name = name;
    emit nameChanged();
}

// exchange empties m_completion, so a second call finds nothing to call.
void TransferItem::complete(std::exception_ptr error)
{
    // Told once: a completion may release what the caller reserved for the item.
    if (Completion completion = std::exchange(m_completion, {}))
        completion(std::move(error));
}
