#pragma once

// The pieces of a write over a remote file where it stands that a put back of its
// original shares with it (SFTPFileUpdate): opening, writing and copying between
// handles, cutting to length, flushing, and the whole copies kept of what is
// written over. Blocking, on the worker pool; for OVSFTP's own files only.

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPFileUpdate.h"
#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPReadBack.h"
#include "OVL10n/L10n.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace SFTPInPlaceParts {

using Source = std::function<QByteArray(uint64_t offset, int64_t length)>;

bool connectionGone(const SFTPClient& client, const SFTPError& error);
QByteArray openHandle(SFTPClient& client, const QString& path, uint32_t flags,
                      std::optional<uint32_t> permissions = std::nullopt);
void closeQuietly(SFTPClient& client, const QByteArray& handle);

// The bytes of `source` up to `size` over the open file from its start, with at
// most a window of WRITEs unacknowledged; returns how many bytes it wrote (fewer
// when the source ends early). `check` runs after each acknowledgement.
uint64_t writeFrom(SFTPClient& client, const QByteArray& handle, const QString& path, uint64_t size,
                   const Source& source, const SFTPProgress& progress, const std::function<void()>& check);
// Whether the server copies between its own files (copy-data): the bytes then
// never pass through this client.
bool copiesOnServer(const SFTPClient& client);
// The bytes [0, size) of one open file into another: on the server itself where
// it offers copy-data, otherwise through this client, which shows each piece it
// read to `seen`. Returns how many bytes it copied (fewer when `from` ends early
// and the bytes passed through here).
uint64_t copyBetween(SFTPClient& client, const QByteArray& from, const QString& fromPath, const QByteArray& to,
                     const QString& toPath, uint64_t size, const std::function<void()>& check,
                     const SFTPProgress& progress = {}, const std::function<void(const QByteArray&)>& seen = {});
// FSETSTAT of the size, and of the times when given.
void setSize(SFTPClient& client, const QByteArray& handle, const QString& path, uint64_t size,
             const std::optional<SFTPAttributes>& times = std::nullopt);
// FSETSTAT of the times alone: the size as it is.
void setTimes(SFTPClient& client, const QByteArray& handle, const QString& path, const SFTPAttributes& times);
// fsync@openssh.com where the server offers it.
void flush(SFTPClient& client, const QByteArray& handle, const QString& path);
// FSTAT of the open file.
SFTPAttributes fstat(SFTPClient& client, const QByteArray& handle, const QString& path);
// The same in two steps: the FSTAT goes out now, behind whatever was sent before it
// (the server answers in order, so it looks at the file once those are done), and
// its reply is waited for when the returned function is called (once).
std::function<SFTPAttributes()> fstatLater(SFTPClient& client, const QByteArray& handle, const QString& path);
// Flushes the open file (flush) and closes it, in one exchange. `handle` is empty
// once its CLOSE is sent, so nothing closes it twice (the server may have given
// its name to another file by then).
void flushAndClose(SFTPClient& client, QByteArray& handle, const QString& path);

// Another program wrote the file while this client wrote it in place or put its
// original back: `blocks`, noted in the record, keep the file from being taken for
// what the write left (they are not what the file holds now).
class SFTPOtherWriterError : public SFTPError {
public:
    SFTPOtherWriterError(const SFTPError& error, std::vector<SFTPReadBack::Block> blocks_)
        : SFTPError(error), blocks(std::move(blocks_))
    {
    }
    std::vector<SFTPReadBack::Block> blocks;
};

// Cuts the open file to `length`, the end of what this client wrote, where it was
// `before` bytes long as the write began. A file longer than both has bytes another
// program added (appended, say, as a log is): cutting would throw them away unseen,
// so it is not cut, and the block from the write's end is returned, with the digest
// of nothing, as what the write left there. The size is looked at again after the
// cut, so bytes added just after it are told the same way; the least the protocol
// leaves is the one round trip between the look and the cut. Nothing when the file
// is as the write left it.
std::optional<SFTPReadBack::Block> cutToLength(SFTPClient& client, const QByteArray& handle, const QString& path,
                                               uint64_t length, uint64_t before);
// The same where the look before the cut was sent by the caller behind its own last
// requests (fstatLater) and found `looked`.
std::optional<SFTPReadBack::Block> cutToLengthAfterLook(SFTPClient& client, const QByteArray& handle,
                                                        const QString& path, uint64_t length, uint64_t before,
                                                        std::optional<uint64_t> looked);

// What the one check every copy kept as a version passes found (checkCopy).
enum class Copied { whole, changed, tooSoon };

// A whole copy of a file: on the server (`hidden`) or on this machine (`local`),
// with its record.
struct KeptCopy {
    QString record;
    QString hidden;
    QString local;
    QString unrecorded;  // why its record is not on this machine's disk; empty once it is
    // The server's times (whole seconds) as a copy beside the file began, before any
    // of its bytes, and as it ended: where copyOf could read them.
    std::optional<int64_t> begun;
    std::optional<int64_t> ended;
    // A copy beside the file is checked as it is made, over the handles it was made
    // with (checkCopyAsMade): what the check found, and the file's attributes then.
    std::optional<Copied> checked;
    SFTPAttributes checkedFile;
    bool exists() const { return !hidden.isEmpty() || !local.isEmpty(); }
};
// Whether the copy just made is the file it was made of, `before` being the file's
// attributes as the copy began: the file's size and time are still those, and
// blocks spread over it read the same in the file and in the copy. A file another
// program wrote while it was copied fails one or the other (a copy of one version's
// head and the next one's tail differs from the file in its first block), however
// the copy was made: on the server, through this client, or onto this machine. Only
// a write within the second the file was last written leaves its time as it was:
// where the copy beside it began in that second (or the file's time is later
// still), a write between those blocks cannot be ruled out (`tooSoon`), and the copy
// is to be made again once the server's clock has moved on. `after` gets the file's
// attributes as the check found them. A copy is called whole only once this says so.
// A copy checked as it was made (`checked`) is not looked at again.
Copied checkCopy(SFTPClient& client, const KeptCopy& copy, const QString& path, bool throughLink,
                 const SFTPAttributes& before, SFTPAttributes& after);
// The same check of a copy beside the file, made over the handles it was just made
// with (`from` the file, `to` the copy, opened to read too): the copy's attributes,
// the file's as they are now and blocks spread over both are asked together, then
// both handles are closed together. The server answers in order, so all of it looks
// at the copy once its last byte is in. Sets `copy.checked` and
// `copy.checkedFile` (`before` being the file's attributes as the copy began, and
// `copy.begun` set) and returns the copy's attributes. Both handles are empty once
// their CLOSE is sent. Throws the server's error where the copy cannot be read back
// or closed; a file gone meanwhile is a file changed.
SFTPAttributes checkCopyAsMade(SFTPClient& client, KeptCopy& copy, QByteArray& from, QByteArray& to,
                               const QString& path, bool throughLink, const SFTPAttributes& before);
// Waits until the server's clock is surely past the second the file was last
// written in (this machine's second is as long as the server's), or a cancellation.
void waitASecond(const CancellationToken& cancel);
// Another program changed the file while it was copied, so the copy is not whole:
// the copy made of it could not pass checkCopy.
struct TornCopy {};
// The bytes [0, size) of a kept copy over the open file `to` from its start: from
// the copy beside the file on the server, else from the one on this machine. Shows
// each piece that passes through this client to `seen`; throws when the copy
// holds fewer bytes.
void writeCopyOver(SFTPClient& client, const KeptCopy& copy, const QByteArray& to, const QString& path, uint64_t size,
                   const std::function<void()>& check, const SFTPProgress& progress = {},
                   const std::function<void(const QByteArray&)>& seen = {});
// The copy is no longer needed: it goes, and its record once it is gone.
void discard(SFTPClient& client, const KeptCopy& copy);
// A whole copy of the file `write.path` as it is (`write.original`), beside it on
// the server (with the time it began) or else on this machine, with its record;
// nothing when neither can hold it. Throws when the file cannot be read.
// With `throughLink`, `write.path` is a link and the file is looked at through it.
KeptCopy copyOf(SFTPClient& client, const SFTPFileUpdate::InPlaceWrite& write, const std::function<void()>& check,
                bool throughLink = false);
// The error as an SFTPError, for a note that names what is left where.
SFTPError asSFTPError(const std::exception_ptr& error, const QString& path);
// What a write over `path` that stopped says of the file and of its kept copy.
LaterText keptCopyNote(const QString& path, const KeptCopy& copy);
// Another program wrote the file while this client wrote it (the blocks
// `differing` did not read back as sent): throws the error that says so, with the
// kept copy's record left for the offer.
[[noreturn]] void keepAfterOtherWriter(SFTPClient& client, const SFTPFileUpdate::InPlaceWrite& write,
                                       const KeptCopy& copy, const std::vector<SFTPReadBack::Block>& differing);
// The times of the attributes, as records keep them.
std::optional<SFTPKeptCopies::Entry::Times> originalTimes(const SFTPAttributes& original);

}  // namespace SFTPInPlaceParts
