#pragma once

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPFileUpdate.h"

#include "OVPlatform/Core/Cancellation.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// One upload or download of a file browser's queue. Lives on the GUI thread; its
// work and measure run on the worker pool with the client the queue gives them.
//
// Observation: totalBytes, doneBytes and state each have a change signal, emitted
// only when the value changes.
class TransferItem : public QObject {
    Q_OBJECT
public:
    enum class Direction { upload, download };

    struct State {
        enum class Kind { queued, running, finished, cancelled, failed };
        Kind kind = Kind::queued;
        // failed: why, kept as the error and worded by message() where it is
        // shown, so that a row showing it follows a switch of the language.
        std::exception_ptr error;

        // failed: why, in the language of the moment.
        QString message() const { return error ? describeError(error) : QString(); }

        static State queued() { return {}; }
        static State running() { return {Kind::running, {}}; }
        static State finished() { return {Kind::finished, {}}; }
        static State cancelled() { return {Kind::cancelled, {}}; }
        static State failed(std::exception_ptr error) { return {Kind::failed, std::move(error)}; }
        // A failure in words that stay as they are (outside words, or a test's).
        static State failed(const QString& message) { return failed(std::make_exception_ptr(OVError(message))); }
        bool isActive() const { return kind == Kind::queued || kind == Kind::running; }
        // Equal when the user would see the same: two errors that read alike are
        // one failure as far as the row goes.
        bool operator==(const State& other) const
        {
            return kind == other.kind && (error == other.error || message() == other.message());
        }
    };

    // Blocking, on a worker thread: moves the bytes, reporting cumulative counts
    // through the progress callback from any thread, and stops with CancelledError
    // once the token is cancelled.
    using Work = std::function<void(SFTPClient&, const SFTPProgress&, const CancellationToken&)>;
    // Blocking, on a worker thread: the byte total when it was not known up front,
    // reporting the entries and bytes counted so far from any thread.
    using Measure = std::function<uint64_t(SFTPClient&, const CancellationToken&, const SFTPCountProgress&)>;
    // Told the outcome once, on the GUI thread: no error after success, otherwise the
    // error (CancelledError after a cancellation).
    using Completion = std::function<void(std::exception_ptr)>;

    TransferItem(QString name, Direction direction, std::optional<uint64_t> totalBytes, Work work, Measure measure = {},
                 Completion completion = {}, QObject* parent = nullptr);

    const QUuid& id() const { return m_id; }
    const QString& name() const { return m_name; }
    // The name of what the transfer wrote, when it took another one than it set
    // out with (a file made at its name meanwhile kept it).
    void setName(const QString& name);
    // The name it set out with, once setName gave it another; empty otherwise. The
    // user did not choose the name it took, so its row stays until removed.
    const QString& takenName() const { return m_takenName; }
    Direction direction() const { return m_direction; }
    const std::optional<uint64_t>& totalBytes() const { return m_totalBytes; }
    // How many files a folder's transfer holds, when counted before it was queued.
    const std::optional<uint64_t>& fileCount() const { return m_fileCount; }
    // Before the item is queued only.
    void setFileCount(uint64_t count) { m_fileCount = count; }
    uint64_t doneBytes() const { return m_doneBytes; }
    // What the measure has counted so far, while it runs.
    uint64_t countedEntries() const { return m_countedEntries; }
    uint64_t countedBytes() const { return m_countedBytes; }
    const State& state() const { return m_state; }
    bool isActive() const { return m_state.isActive(); }
    // Progress from 0 to 1; absent while there is no total to measure against.
    std::optional<double> fraction() const;

    // The item shows as cancelled at once, queued or running: what the server still
    // answers to a running one's requests is discarded. Its work still ends them and
    // puts right what it left half-done (isWorking), and may yet fail by that.
    void cancel();
    // Its work runs on the worker pool: while it transfers, and after a Cancel until
    // it has wound down.
    bool isWorking() const { return m_working; }

    // While the work keeps a whole copy of a file it is about to write over where
    // it stands: where that copy goes (on the server or on this machine). Empty
    // otherwise.
    const QString& keepingCopy() const { return m_keepingCopy; }
    // The user, asked, chose not to wait for that copy: the file is written over at
    // once, and a write that stops then leaves it incomplete.
    void writeWithoutCopy() { m_inPlace->writeWithoutCopy(); }
    // While the work waits to be told whether to write over a file without a copy
    // of its original, as none can be kept: why none can, in the language of the
    // moment. Empty otherwise.
    QString noCopyReason() const { return wordedNow(m_noCopyReason); }
    // Whether that wait is for a write with a copy but no record of it on this
    // machine (the reason says why none can be kept), rather than without a copy.
    bool noRecordOnly() const { return m_noRecordOnly; }
    // The user, asked, chose to go on that way.
    void writeUnguarded();
    // What the work's writes in place take (set around the work by the queue).
    const std::shared_ptr<SFTPFileUpdate::InPlaceControl>& inPlaceControl() const { return m_inPlace; }

signals:
    void totalBytesChanged();
    void doneBytesChanged();
    void countedChanged();
    void stateChanged();
    void keepingCopyChanged();
    void noCopyReasonChanged();
    void nameChanged();

private:
    friend class TransferQueue;

    void setTotalBytes(std::optional<uint64_t> total);
    void setDoneBytes(uint64_t done);
    void setCountedEntries(uint64_t entries);
    void setCountedBytes(uint64_t bytes);
    void setState(const State& state);
    void complete(std::exception_ptr error);
    // Told on the worker; shown on the GUI thread.
    void tellUnguarded(const SharedWording& why, bool recordOnly);

    const QUuid m_id = QUuid::createUuid();
    QString m_name;
    QString m_takenName;
    const Direction m_direction;
    std::optional<uint64_t> m_totalBytes;
    std::optional<uint64_t> m_fileCount;
    uint64_t m_doneBytes = 0;
    uint64_t m_countedEntries = 0;
    uint64_t m_countedBytes = 0;
    State m_state;
    bool m_working = false;
    // The user removed the row while the work was winding down: it goes when that ends.
    bool m_removeWhenDone = false;
    // The running task's cancellation; set when the item starts.
    std::shared_ptr<CancellationSource> m_task;
    const Work m_work;
    const Measure m_measure;
    Completion m_completion;
    QString m_keepingCopy;
    SharedWording m_noCopyReason;
    bool m_noRecordOnly = false;
    const std::shared_ptr<SFTPFileUpdate::InPlaceControl> m_inPlace =
        std::make_shared<SFTPFileUpdate::InPlaceControl>();
};
