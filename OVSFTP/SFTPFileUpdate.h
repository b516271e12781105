#pragma once

// Changing a remote file where it stands, for writers that must keep the file
// itself (its inode: its other hard links, owner and group) instead of replacing
// it with a new one. Blocking like the client's operations: run on the worker pool.

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A write over a file that stopped before the file was whole again. The file may
// be incomplete; the text names the whole copy of the original that was kept
// (or says that none was) and what to do. The status is the cause's, so a lost
// connection still reads as one.
class SFTPKeptCopyError : public SFTPError {
public:
    SFTPKeptCopyError(const SFTPError& cause, QString note);
    // A note of our own, worded again each time the error is described.
    SFTPKeptCopyError(const SFTPError& cause, SharedWording note);
    template <TextWording Wording>
    SFTPKeptCopyError(const SFTPError& cause, Wording note) : SFTPKeptCopyError(cause, shareWording(std::move(note)))
    {
    }
    SharedWording note;
    QString description() const override;
};

namespace SFTPFileUpdate {

// What the one who starts a write in place (a transfer, a save) may say while it
// runs. Shared with the GUI thread.
struct InPlaceControl {
    // The user chose, after being asked, not to wait for the copy of the original
    // (or to write without one where none can be kept).
    std::atomic<bool> skipCopy{false};
    // Told, on the writing thread, where the copy of the original is being made
    // (the path on the server or on this machine), and an empty text once it is
    // made or given up.
    std::function<void(const QString& copy)> keepingCopy;
    // Set while the copy told of is of the file as it is now, which a put back is
    // about to write over, rather than of an original: it cannot be skipped, and
    // the write's progress counts its bytes first.
    std::atomic<bool> keepingCurrent{false};
    // Told, on the writing thread, why no copy of the original can be kept (it may
    // be written but not read), worded when shown, and no wording once answered.
    // The write waits until the user chooses to go on without one (writeWithoutCopy)
    // or cancels; without this, such a write fails, saying why.
    std::function<void(const SharedWording& why)> noCopyPossible;

    // The user chose, after being asked, to write over a file although no record of
    // the write can be kept on this machine: if it stops there and then, nothing
    // tells of the file or of its copy later.
    std::atomic<bool> skipRecord{false};
    // Told, on the writing thread, why no record of the write can be kept (the
    // application's data folder is full, say), and no wording once answered. The
    // write waits until the user chooses to go on without one (writeWithoutRecord)
    // or cancels; without this, such a write fails, saying why.
    std::function<void(const SharedWording& why)> noRecordPossible;

    // Sets skipCopy and wakes a write waiting for that answer.
    void writeWithoutCopy();
    // Waits until skipCopy is set or the token is cancelled; true for the former.
    bool waitForWithoutCopy(const CancellationToken& cancel);
    // The same for skipRecord.
    void writeWithoutRecord();
    bool waitForWithoutRecord(const CancellationToken& cancel);

private:
    void answer(std::atomic<bool>& choice);
    bool waitFor(const std::atomic<bool>& choice, const CancellationToken& cancel);

    std::mutex m_mutex;
    std::condition_variable m_answered;
};

// The control the writes in place that run on this thread take, for the life of
// the scope (a tree upload reaches its files' writes through the client's walk).
class InPlaceScope {
public:
    explicit InPlaceScope(std::shared_ptr<InPlaceControl> control);
    ~InPlaceScope();
    InPlaceScope(const InPlaceScope&) = delete;
    InPlaceScope& operator=(const InPlaceScope&) = delete;
    static std::shared_ptr<InPlaceControl> current();

private:
    std::shared_ptr<InPlaceControl> m_previous;
};

// One write over an existing regular file where it stands.
struct InPlaceWrite {
    QString path;             // the file itself, not a link to it
    SFTPAttributes original;  // its attributes before the write
    uint64_t size = 0;        // the new length
    // The new bytes at an offset (an empty buffer ends the data early).
    std::function<QByteArray(uint64_t offset, int64_t length)> source;
    SFTPProgress progress;  // bytes of the new data acknowledged
    CancellationToken cancel;
    // Called with the bytes written once every WRITE is acknowledged, before the
    // file is cut to its new length: throws when they are not the data meant (the
    // local file changed while it was read), and the original is then put back.
    std::function<void(uint64_t written)> verify;
};

// Writes over the file without ever leaving it cut short with nothing to go back
// to. First a whole copy of the original is kept: beside it on the server, or,
// where its folder takes no new file, in the application's folder on this machine
// (SFTPKeptCopies). Then the new bytes go over the file from its start without
// truncating it, and only once every WRITE is acknowledged is the file cut to its
// new length (and flushed where the server offers fsync@openssh.com). After
// success the copy goes. When the write stops (a failure, a cancellation) while
// the connection lasts, the original is put back from the copy and the copy goes;
// otherwise the copy stays and SFTPKeptCopyError names it. A user may skip the
// copy through the control (InPlaceScope) after being asked; such a write that
// stops says that no copy was kept. An original that cannot be read cannot be
// copied: the write asks through the control, and fails, saying why, without one.
// The file is written over only once the copy's record is on this machine's disk
// (so that a write killed there is told of at the next start); where it cannot be,
// the write asks the same way. The record's first note (the file's size and time
// as the write begins, and the largest size it can leave) is on the disk before
// the first WRITE; while it runs the record notes what it has left in the file so
// far (SFTPKeptCopies::noteLeft).
void writeInPlace(SFTPClient& client, const InPlaceWrite& write);

// Whether the file a stopped write left (as its record noted, `copy.left`) has
// surely changed since: another program wrote it anew (SFTPStoppedWrites::judge).
// False when that cannot be told (no note, or size and time the write's own
// requests could have left too).
bool changedSinceStopped(const SFTPKeptCopies::Entry& copy, const SFTPAttributes& now);

// Putting the original back, or keeping the file as it is: SFTPPutBack.h.

// SETSTAT with the permissions alone.
void setPermissions(SFTPClient& client, const QString& path, uint32_t permissions);

// The number of hard links of the regular file at `path`. Version 3 attributes
// carry no link count; the long name a server gives each entry of a folder
// listing does when it is an `ls -l` line, as OpenSSH's sftp-server writes it.
// Nothing when the folder cannot be listed, the file is not among its first
// `entryLimit` entries, or its long name is not in that form.
std::optional<uint32_t> linkCount(SFTPClient& client, const QString& path, uint32_t entryLimit = 20000);

// The link count of an `ls -l` line: a type character and nine permission
// characters that agree with `permissions`, blanks, then the count. Nothing for
// any other text.
std::optional<uint32_t> linkCountFromLongName(QByteArrayView longName, uint32_t permissions);

}  // namespace SFTPFileUpdate
