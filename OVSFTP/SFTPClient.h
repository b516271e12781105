#pragma once

// The public face of the SFTP client. Every operation blocks the calling thread
// until the server has answered, so call them from the project's worker pool
// (co_await WorkerPool::run(...)), never from the GUI thread. Any number of
// operations may run at once on one client; they share its one connection.
//
// Failures are SFTPError (server refusals, lost connections), SFTPLocalFileError
// (the local side of a transfer), SFTPLaunchError (the child could not start) and
// CancelledError (the token was cancelled).

#include "OVSFTP/SFTPConnection.h"
#include "OVSFTP/SFTPListing.h"
#include "OVSFTP/SFTPWire.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/Cancellation.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

// A failure of the local file system during a transfer, with the system's text.
class SFTPLocalFileError : public OVError {
public:
    SFTPLocalFileError(int error, const QString& path);
    int error;
    QString path;
};

// An upload that found something at its name that was not there when the user
// chose it (made on the server since): nothing was replaced.
// Or a symbolic link (holding `linkTarget`, when it could be read) put in place of
// what the user agreed to replace: nothing was written through it.
class SFTPAppearedError : public SFTPError {
public:
    explicit SFTPAppearedError(const QString& path);
    SFTPAppearedError(const QString& path, const std::optional<QString>& linkTarget);
};

// A whole-file read refused because the file holds more than the reader's limit;
// `size` is what the server reported, or what had arrived when the limit was passed.
class SFTPTooLargeError : public SFTPError {
public:
    SFTPTooLargeError(uint64_t size, uint64_t limit, const QString& path);
    uint64_t size;
    uint64_t limit;
};

// Cumulative bytes done so far; may be called on any thread.
using SFTPProgress = std::function<void(uint64_t)>;

// The SFTP version 3 open flags (pflags).
namespace SFTPOpenFlags {
inline constexpr uint32_t read = 0x01;
inline constexpr uint32_t write = 0x02;
inline constexpr uint32_t create = 0x08;
inline constexpr uint32_t truncate = 0x10;
inline constexpr uint32_t exclusive = 0x20;
}  // namespace SFTPOpenFlags

struct SFTPListingLimits {
    size_t entries = 500000;
    // Bytes of names (as text), so that a few enormous names fill it as surely as
    // many short ones.
    qsizetype nameBytes = 64 * 1024 * 1024;
};

// What one recursive walk (a size measure, a download, a removal) may hold at once
// over all its levels. Each level keeps its folder's listing while it walks the
// folders below it, so a tree whose every folder is large would otherwise grow
// with its depth; a walk that would pass these fails instead.
struct SFTPWalkLimits {
    size_t entries = 1000000;
    // Bytes of names as text, as SFTPListingLimits counts them.
    qsizetype nameBytes = 128 * 1024 * 1024;
};

// An entry of a downloaded tree that was saved under another local name than its
// own, because an earlier entry already had that name here.
struct SFTPLocalRename {
    QString remotePath;
    QString localPath;
};

// Entries and bytes a measure has counted so far; may be called on any thread.
using SFTPCountProgress = std::function<void(uint64_t entries, uint64_t bytes)>;

class SFTPBatchPace;

class SFTPClient {
public:
    // Starts `executable` with `arguments` (without the program name) and completes
    // the version exchange. Without an environment the child inherits ours.
    // A server that does not complete the exchange within `answerTimeout` (when not
    // zero) fails it with SFTPNotAnsweringError.
    static std::shared_ptr<SFTPClient> connect(const QString& executable, const QStringList& arguments,
                                               const SFTPConnection::Environment& environment = std::nullopt,
                                               std::chrono::milliseconds answerTimeout = {});

    // A client dropped without close() still ends its child and reader thread.
    ~SFTPClient();
    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    void close();
    bool isClosed() const;

    const int64_t chunkSize = 65536;
    const int64_t window = 16;
    // READs a download keeps in flight. One megabyte in flight is not enough to
    // cover the round trip through ssh and the server when the machine is busy or
    // the link has latency, and a large transfer then runs at half speed. readFile
    // and writeFile keep `window`.
    const int64_t downloadWindow = 32;
    // The data a download keeps asked for and not yet received, at most. Its replies
    // go from the pipe into the local file, so they cost no memory here; what is in
    // flight waits in ssh's channel window and the server's queue. A link with
    // latency needs ssh's whole channel window (2 MiB) in flight. On a fast local
    // link half of it is quicker and costs every process on the way less: ssh's
    // channel buffers then stay small and the data is still in the processors'
    // caches when the master ssh, the pipe and the file take it. The connection's
    // round trip tells the two apart, as the OPEN's does for uploads.
    static constexpr int64_t downloadBytesInFlight = 2 * 1024 * 1024;
    static constexpr int64_t downloadMinimumBytesInFlight = 1024 * 1024;
    // Sent data costs no memory here (it is in the socket by the time the next chunk
    // is read), only buffers in ssh and the server, yet how much is in flight matters
    // both ways. On a fast local link a small window is quicker: the data is still in
    // the processors' caches when ssh, sshd and the server handle it. A link with
    // latency needs a round trip's worth of data in flight, and more than ssh's
    // channel window (2 MiB), or it idles while acknowledgements travel back. The
    // OPEN's round trip, measured before the first WRITE, tells the two apart.
    static constexpr int64_t uploadMinimumBytesInFlight = 1024 * 1024;
    static constexpr int64_t uploadMaximumBytesInFlight = 16 * 1024 * 1024;
    // Bytes in flight per second of round trip: above what one ssh connection carries.
    static constexpr int64_t uploadBytesPerRoundTripSecond = 400 * 1000 * 1000;
    // Servers are known to cope with this many requests outstanding.
    static constexpr int64_t uploadWritesInFlight = 64;
    // The largest WRITE an upload sends: the server's own limit when it states one
    // (larger WRITEs cost the server, ssh and this client fewer requests, replies
    // and wake-ups), otherwise chunkSize. A stated limit is kept within
    // [minimumWriteLength, maximumWriteLength]: every server takes the first, and
    // the second bounds what one WRITE holds here.
    static constexpr int64_t minimumWriteLength = 32 * 1024;
    static constexpr int64_t maximumWriteLength = 1024 * 1024;
    // The WRITE length a limits@openssh.com reply allows, or nothing when the reply
    // states no limit (or is not such a reply); bounded as above.
    static std::optional<int64_t> writeLengthFromLimits(const SFTPResponse& response);
    // The same for READs, whose replies the server cuts to its limit: asking for
    // more only costs a second request for the rest. Bounded as WRITEs are.
    static std::optional<int64_t> readLengthFromLimits(const SFTPResponse& response);

    SFTPConnection& connection() const { return *m_connection; }
    // Names the server for records kept on this machine (SFTPKeptCopies): the same
    // command line reaches the same server, so a later connection finds them.
    const QString& serverKey() const { return m_serverKey; }

    // ---- file-system operations ----
    // Every request waits for its reply at most the connection's answer time
    // (SFTPConnection::answerTimeout) or the time of the SFTPWait or SFTPWaitScope
    // it is given, and stops at once when their token is cancelled.
    QString realPath(const QString& path, const SFTPWait& wait = {});
    SFTPAttributes attributes(const QString& path, bool followLinks, const SFTPWait& wait = {});
    // Folders (and links to folders) first, then by name as people sort files
    // (case-insensitive, digit runs by value). A listing stops at the limits, so a
    // server that never ends one (or a folder of millions of entries) cannot take
    // all memory.
    SFTPListing listFolder(const QString& path, const SFTPWait& wait = {}, const SFTPListingLimits& limits = {});
    // The folder listed once more, `previous` being its listing before: that one
    // itself when the server sends the same entries in the same order and every
    // link leads to the same kind as before (a refresh of an unchanged folder holds
    // no second copy of it), otherwise the new listing.
    std::shared_ptr<const SFTPListing> relistFolder(const QString& path, std::shared_ptr<const SFTPListing> previous,
                                                    const SFTPWait& wait = {}, const SFTPListingLimits& limits = {});
    // The whole folder, for walks that must see every entry: a folder beyond the
    // limits fails instead of being cut short.
    std::vector<SFTPFileInfo> list(const QString& path, const SFTPWait& wait = {},
                                   const SFTPListingLimits& limits = {});
    // Recursive walks (sizes, downloads, removals) go no deeper than this: a server
    // can make up a tree without end, and each level costs stack and a listing.
    static constexpr int treeDepthLimit = 256;
    const SFTPWalkLimits& walkLimits() const { return m_walkLimits; }
    void setWalkLimits(const SFTPWalkLimits& limits) { m_walkLimits = limits; }
    bool exists(const QString& path, const SFTPWait& wait = {});
    void makeDirectory(const QString& path, uint32_t permissions, const SFTPWait& wait = {});
    void createFile(const QString& path, uint32_t permissions, const SFTPWait& wait = {});
    // Replaces an existing target when the server offers OpenSSH's posix-rename.
    void rename(const QString& from, const QString& to, const SFTPWait& wait = {});
    // The protocol's own RENAME, which refuses a target that exists (OpenSSH's
    // server links the new name and only then unlinks the old): nothing the user
    // has not seen is replaced between a look at `to` and the rename.
    void renameWithoutReplacing(const QString& from, const QString& to, const SFTPWait& wait = {});
    void removeFile(const QString& path, const SFTPWait& wait = {});
    void removeDirectory(const QString& path, const SFTPWait& wait = {});
    // Every request of the walk waits as `wait` says.
    void removeRecursively(const QString& path, const SFTPWait& wait = {});

    static QString parent(const QString& path);
    static QString name(const QString& path);
    // Why a save or an upload refuses a FIFO, socket or device at `path`.
    static LaterText notRegularFileText(const QString& path);
    static QString join(const QString& base, const QString& name);

    // ---- whole files ----
    // Fails with SFTPTooLargeError ("File is too large (…)") when the file holds
    // more than `limit` bytes, whether the server reports the size or not. Each request waits as
    // `wait` says.
    std::pair<QByteArray, SFTPAttributes> readFile(const QString& path, uint64_t limit, const SFTPWait& wait = {});
    void writeFile(const QString& path, const QByteArray& data, const CancellationToken& cancel = {});
    // Writes a temporary file beside the destination and puts it in place only once
    // every byte is acknowledged, so an existing file is replaced only by a complete
    // upload and survives a failed or cancelled one (the temporary file is removed
    // while the connection lasts). A replaced file keeps its owner, group and mode; a
    // link stays a link and its target gets the contents. Where that cannot keep the
    // file as it was (a folder that takes no new files, a file the new one could not
    // belong to), it is written in place, as a plain SFTP write does.
    void upload(const QString& localPath, const QString& remotePath, const SFTPProgress& progress = {},
                const CancellationToken& cancel = {});
    // Writes beside the destination and renames into place, so an existing file is
    // replaced only by a complete download and survives a failed one. Fails when the
    // file ends before the size the server reported when it was opened, and stops a
    // file that runs on past it (see downloadOverrun). A file there that may be
    // written but not replaced (its folder takes no new files, or it is mounted on
    // its own) takes the complete download where it stands and keeps its modes;
    // the download then lands in the folder of kept copies first. Where nothing was
    // at `localPath` when the download began, or without `replaceExisting`, nothing
    // there is ever replaced: a file someone made there stays, and the download
    // takes a free name beside it (freeLocalName). Returns the path the file took.
    QString download(const QString& remotePath, const QString& localPath, const SFTPProgress& progress = {},
                     const CancellationToken& cancel = {}, bool replaceExisting = true);
    // How far a download may run past the size the server reported (0 for files
    // that report none, as /proc files do) before it is stopped as endless.
    static uint64_t downloadOverrun(uint64_t reportedSize);
    // The modes a downloaded file (replacing `replaced`, if a file is there) and a
    // downloaded folder are made with, before the umask: read and write for the
    // user, and for others no more than the server's item gave them, nor the local
    // file it replaces.
    static mode_t localFileMode(const SFTPAttributes& attrs, const QString& replaced);
    static mode_t localFolderMode(const SFTPAttributes& attrs);

    // ---- replacing files ----
    // A hidden name beside `path`: ".", its name, `marker` and a random number, the
    // name cut between whole characters so that it stays within the 255-byte limit
    // of a file name.
    static QString hiddenSibling(const QString& path, const QString& marker);
    // Puts the complete file `from` in the place of `to`. The server's posix-rename
    // replaces an existing `to` at once. Without it, an existing `to` that a plain
    // RENAME refuses is renamed aside first and removed only once `from` has taken
    // its place (and put back when that fails), so it is never lost.
    void replaceFile(const QString& from, const QString& to);
    void setPermissions(const QString& path, uint32_t permissions);

    // ---- trees ----
    // Reports what it has counted after each folder.
    uint64_t totalSize(const QString& path, const CancellationToken& cancel = {},
                       const SFTPCountProgress& counted = {});
    static uint64_t localSize(const QString& localPath);
    // Local names are taken as bytes (ByteNames), so a name that is not UTF-8 is
    // sent under its own bytes. An entry inside the folder that cannot be read is
    // not sent; each one is returned as an error naming it, and the rest goes on.
    // Without `replaceExisting` (the name was free when the user chose the upload),
    // anything at `remotePath` now was put there since and is never replaced or
    // merged into: the upload fails naming it (SFTPAppearedError). Without
    // `throughLink` (no link stood there when the user agreed to replace it), a
    // symbolic link at `remotePath` now is not written or uploaded through either.
    std::vector<SFTPLocalFileError> uploadItem(const QString& localPath, const QString& remotePath,
                                               const SFTPProgress& progress = {}, const CancellationToken& cancel = {},
                                               bool replaceExisting = true, bool throughLink = true);
    // Entries whose names cannot be local file names are not downloaded; each
    // one is returned as an error naming it, and the rest of the tree goes on.
    // Two entries never land on one local name (names that differ only in bytes
    // that are not UTF-8 become the same local name), and a file is never put in
    // the place of one made at its name during the download: the later one is given
    // a numbered name, and listed in `renamed` when given (the item itself too).
    // Without `replaceExisting`, a file the item itself would land on is never
    // replaced either (the caller chose a free name, so whatever is there now
    // appeared since).
    std::vector<SFTPError> downloadItem(const QString& remotePath, const QString& localPath,
                                        const SFTPProgress& progress = {}, const CancellationToken& cancel = {},
                                        std::vector<SFTPLocalRename>* renamed = nullptr, bool replaceExisting = true);
    // The name a local copy takes where `taken` names are in use: the name itself
    // when free, otherwise "base N.ext" ("archive.tar.gz" gives "archive.tar 2.gz")
    // or "name N" without an extension (".bashrc 2"), N counting from 2.
    static QString freeLocalName(const QString& name, const std::function<bool(const QString&)>& taken);

    // ---- reply parsers (shared by the operations) ----
    static std::pair<SFTPStatus, QString> parseStatus(QByteArrayView payload);
    static void checkStatus(const SFTPResponse& response, const std::optional<QString>& path);
    static QByteArray parseHandle(const SFTPResponse& response, const QString& path);
    static SFTPAttributes parseAttrs(const SFTPResponse& response, const QString& path);
    // At most `limit` entries are decoded; `more` tells whether the reply held more.
    static std::vector<SFTPNameEntry> parseNames(const SFTPResponse& response, const QString& path,
                                                 size_t limit = SFTPListingLimits().entries, bool* more = nullptr);
    // One READDIR reply into `listing`, each name kept as its bytes. "." and ".." are
    // left out; the others count against the limits (`nameBytes` carries the bytes of
    // names as text over the replies). Returns whether the listing ends here, cut
    // short by the limits: then it is marked truncated.
    static bool appendNames(SFTPListing& listing, const SFTPResponse& response, const SFTPListingLimits& limits,
                            qsizetype& nameBytes);
    // Every entry the server sends for the folder, into `listing`.
    void readFolder(SFTPListing& listing, const SFTPWait& wait, const SFTPListingLimits& limits);
    // For each of the links at `links`, whether its target is a folder (false
    // when it cannot be followed).
    std::vector<bool> linkTargetsAreFolders(const SFTPListing& listing, const std::vector<uint32_t>& links,
                                            const SFTPWait& wait);
    // Marks the links to folders, sorts the listing and gives back its spare room.
    void finishListing(SFTPListing& listing, const SFTPWait& wait);
    // The bytes of a DATA reply (a view into the response), or nothing for end of
    // file; other replies fail.
    static std::optional<QByteArrayView> parseData(const SFTPResponse& response, const QString& path);
    static void closeHandle(const QByteArray& handle, SFTPConnection& connection);

    // Whether a name from the server can safely become one local path component.
    static bool isSafeLocalName(const QString& name);

private:
    explicit SFTPClient(std::shared_ptr<SFTPConnection> connection);

    QByteArray openFile(const QString& path, uint32_t flags, std::optional<uint32_t> permissions,
                        const SFTPWait& wait = {});
    QByteArray openDirectory(const QString& path, const SFTPWait& wait);
    // One level of a recursive walk on this thread; fails the walk past
    // treeDepthLimit. When the outermost level ends, however it ends, the memory
    // the walk's listings held goes back to the system.
    class WalkDepth {
    public:
        explicit WalkDepth(const QString& path);
        ~WalkDepth();
        WalkDepth(const WalkDepth&) = delete;
        WalkDepth& operator=(const WalkDepth&) = delete;
    };
    // A folder's whole listing held by a walk on this thread, counted against the
    // walk's limits for as long as it lives.
    class WalkListing {
    public:
        // Its requests pass `gate` when one is given.
        WalkListing(SFTPClient& client, const QString& path, const SFTPWait& wait, SFTPRequestGate* gate = nullptr);
        ~WalkListing();
        WalkListing(const WalkListing&) = delete;
        WalkListing& operator=(const WalkListing&) = delete;
        const SFTPListing& operator*() const { return m_listing; }
        const SFTPListing* operator->() const { return &m_listing; }

    private:
        SFTPListing m_listing;
        qsizetype m_nameBytes = 0;
    };
    struct Count {
        uint64_t entries = 0;
        uint64_t bytes = 0;
    };
    uint64_t totalSize(const QString& path, const CancellationToken& cancel, const SFTPCountProgress& counted,
                       Count& count);
    SFTPAttributes fstat(const QByteArray& handle, const QString& path, const SFTPWait& wait = {});
    void closeInBackground(const QByteArray& handle);

    using Sink = std::function<void(uint64_t offset, QByteArrayView bytes)>;
    using Source = std::function<QByteArray(uint64_t offset, int64_t length)>;
    // How a download pipelines its READs.
    struct ReadWindow {
        int64_t chunk = 0;     // bytes asked for by each READ
        int64_t requests = 0;  // READs in flight at most
    };
    // The window's first READ (offset 0) may have been sent ahead; see readPipelined.
    struct PrefetchedRead {
        int64_t length = 0;
        std::shared_ptr<SFTPPendingReply> reply;
    };
    // The local file a download writes, which READs may name so that their data
    // goes into it without passing through our memory.
    struct LocalTarget {
        int fd = -1;
        QString path;  // for errors
    };
    int64_t firstReadLength(uint64_t size) const;
    std::shared_ptr<SFTPPendingReply> sendRead(const QByteArray& handle, uint64_t offset, int64_t length,
                                               std::shared_ptr<SFTPReadTarget> target = {});
    // Returns the number of bytes delivered; stops early, with more than `limit`
    // delivered, once a file runs past it. A reply not come within `answerTimeout`
    // (when not zero) fails it with SFTPNotAnsweringError.
    uint64_t readPipelined(const QByteArray& handle, uint64_t size, const QString& path, const Sink& sink,
                           const SFTPProgress& progress, const CancellationToken& cancel, ReadWindow window,
                           PrefetchedRead first, const LocalTarget& local,
                           uint64_t limit = std::numeric_limits<uint64_t>::max(),
                           std::chrono::milliseconds answerTimeout = {});
    // The part of download() after the remote file is open and measured.
    QString receiveFile(const QByteArray& handle, const SFTPAttributes& attrs, const QString& remotePath,
                        const QString& localPath, const SFTPProgress& progress, const CancellationToken& cancel,
                        PrefetchedRead first, bool replaceExisting);
    // How an upload pipelines its WRITEs.
    struct WriteWindow {
        int64_t chunk = 0;     // data bytes per WRITE
        int64_t requests = 0;  // WRITEs in flight at most
        int64_t bytes = 0;     // data bytes in flight at most (always at least one WRITE)
        bool operator==(const WriteWindow&) const = default;
    };
    // Sends the CLOSE right behind the last WRITE and leaves it in `closing`, also
    // when a later acknowledgement fails or the token is cancelled meanwhile.
    void writePipelined(const QByteArray& handle, uint64_t size, const QString& path, const Source& source,
                        const SFTPProgress& progress, const CancellationToken& cancel, WriteWindow window,
                        std::shared_ptr<SFTPPendingReply>& closing);
    std::shared_ptr<SFTPPendingReply> sendWrite(const QByteArray& handle, uint64_t offset, QByteArrayView bytes);
    std::shared_ptr<SFTPPendingReply> sendClose(const QByteArray& handle);
    // Awaits the CLOSE (sending it first when writePipelined did not) and throws the
    // first error; a CLOSE that fails after a good write is followed by one more.
    void closeAfterWrite(const QByteArray& handle, std::exception_ptr failure,
                         std::shared_ptr<SFTPPendingReply> closing);

    // Bytes of the finished files of one tree transfer, shared through its recursion.
    struct Counter {
        uint64_t value = 0;
        QString topLevel;  // the item itself: a download's local path, an upload's remote one
        bool createdTopLevel = false;
        std::vector<SFTPLocalRename>* renamed = nullptr;
        bool replaceExisting = true;  // by the item itself; never below it
        bool throughLink = true;      // likewise, for an upload
        // The server's limits, asked for beside the walk's first request.
        std::shared_ptr<SFTPPendingReply> limits;
        // What the batches of small files keep in flight, made by the first one.
        std::shared_ptr<SFTPBatchPace> batchPace;
    };
    SFTPBatchPace& batchPace(Counter& base, const CancellationToken& cancel);
    // A walk's look at one of its items, through the walk's gate.
    SFTPAttributes walkAttributes(SFTPBatchPace& pace, const QString& path, bool followLinks);
    void uploadItem(const QString& localPath, const QString& remotePath, Counter& base, const SFTPProgress& progress,
                    const CancellationToken& cancel, std::vector<SFTPLocalFileError>& skipped);
    // Uploads the run of small files starting at `from` (at most a batch), returning
    // the index after it; an entry it does not take ends the run. In a folder the
    // upload has just made, no name holds anything yet.
    size_t uploadFiles(const QStringList& children, size_t from, const QString& localFolder,
                       const QString& remoteFolder, bool madeFolder, Counter& base, const SFTPProgress& progress,
                       const CancellationToken& cancel);
    // One such run, step by step (SFTPUploadBatch.cpp).
    class UploadBatch;
    void downloadItem(const QString& remotePath, const QString& localPath, Counter& base, const SFTPProgress& progress,
                      const CancellationToken& cancel, std::vector<SFTPError>& skipped);
    // Downloads the run of non-folder entries starting at `from` (at most a batch of
    // files), returning the index after it.
    size_t downloadFiles(const SFTPListing& entries, size_t from, const QString& localFolder, Counter& base,
                         const SFTPProgress& progress, const CancellationToken& cancel,
                         std::vector<SFTPError>& skipped);
    static bool passOver(const SFTPFileInfo& entry, std::vector<SFTPError>& skipped);
    // Where an entry of a folder being downloaded goes: its local name, or a
    // numbered one when an earlier entry already took that name.
    static QString localDestination(const QString& localFolder, const SFTPFileInfo& entry, Counter& base);

    // While one lives, the upload on this thread knows what the user saw at its
    // path: where that was nothing, whatever stands there now appeared since, and
    // planUpload fails instead of replacing it.
    // `noLink`: the user saw something there, but no link, so a link found there
    // now is not written through.
    struct TargetSeen {
        bool nothing = false;
        bool noLink = false;
    };
    class TargetSeenScope {
    public:
        explicit TargetSeenScope(TargetSeen seen);
        ~TargetSeenScope();
        TargetSeenScope(const TargetSeenScope&) = delete;
        TargetSeenScope& operator=(const TargetSeenScope&) = delete;

    private:
        TargetSeen m_previous;
    };
    // Fails when what stands at `path` (`attrs`, from LSTAT) is not what the
    // scope on this thread says the user saw there.
    void checkTargetSeen(const QString& path, const SFTPAttributes& attrs);
    // Puts a complete new file in place of a name that was free when the upload
    // began, never over something that took the name meanwhile.
    void placeNewFile(const QString& from, const QString& to, const QString& shownPath);

    // Where an upload writes: a temporary file that replaces the target when
    // complete, or, where that cannot keep the file as it was, the target itself.
    struct UploadPlan {
        QString path;                            // as asked (errors name it)
        QString target;                          // the file replaced: a link's target
        QString temporary;                       // empty when written in place
        std::optional<SFTPAttributes> original;  // of the file replaced
        bool wasMissing = false;                 // nothing was there: a failure removes what it wrote
        QString record;                          // the temporary file's, in SFTPKeptCopies
        bool inPlace = false;                    // written over where it stands (SFTPFileUpdate)
    };
    // Reads what the path holds now. An existing file that refuses to be written
    // fails here, as writing it in place would.
    UploadPlan planUpload(const QString& remotePath);
    // Opens the file the upload writes, falling back to the target itself where a
    // temporary file cannot stand in for it; `roundTrip` is that OPEN's. No handle
    // (and `inPlace` set) for an existing file that must be written where it stands.
    QByteArray openUpload(UploadPlan& plan, uint32_t permissions, std::chrono::nanoseconds& roundTrip);
    // After every byte is acknowledged and the handle closed: the mode, then the rename.
    void finishUpload(UploadPlan& plan);
    // After a failure or a cancellation: removes the temporary file (or a file the
    // upload created in place) while the connection lasts. Rethrows the failure,
    // naming a temporary file it had to leave.
    [[noreturn]] void abandonUpload(const UploadPlan& plan);
    // Gives a new file the owner and group of the one it replaces (a no-op for one's
    // own files); false when the server refuses.
    bool takeOwner(const QByteArray& handle, const SFTPAttributes& original, const QString& path);
    std::shared_ptr<SFTPPendingReply> sendFileAttributes(const QByteArray& handle, const SFTPAttributes& attrs);
    // True when the file is gone (or never was).
    bool removeQuietly(const QString& path);
    bool offersPosixRename() const;
    // Whether an error means the connection is gone (no request can follow).
    bool connectionGone(const SFTPError& error) const;

    // The server's limits are asked for once, by the first upload or download,
    // alongside its OPEN so that it costs no round trip of its own. Transfers that
    // start before the answer is in use chunkSize.
    std::shared_ptr<SFTPPendingReply> askLimits();
    // Waits for the answer as any request does, or until cancelled.
    void takeLimits(const std::shared_ptr<SFTPPendingReply>& reply, const CancellationToken& cancel = {});
    int64_t uploadChunkSize() const;
    // READs as large as the server's limit, whole pages, so that the server reads
    // and the local file is written a page at a time; as many as keep asked for
    // what a link with this round trip needs (uploadBytesPerRoundTripSecond of it,
    // within [downloadMinimumBytesInFlight, downloadBytesInFlight]), at least two
    // and at most downloadWindow.
    ReadWindow downloadReadWindow(std::chrono::nanoseconds roundTrip) const;
    // The window for a link with this round trip: the most an upload keeps in
    // flight, of which SFTPTransferPace keeps what the link shows it carries. Its
    // WRITEs are as large as uploadChunkSize() allows, at least a quarter of the
    // smallest window (four in flight on a fast link) and growing to a sixteenth
    // of a larger one.
    WriteWindow uploadWindow(std::chrono::nanoseconds roundTrip) const;

    std::shared_ptr<SFTPConnection> m_connection;
    SFTPWalkLimits m_walkLimits;
    QString m_serverKey;
    std::mutex m_limitsMutex;
    bool m_limitsAsked = false;
    std::atomic<int64_t> m_uploadChunkSize{0};    // 0 until the limits are known
    std::atomic<int64_t> m_downloadChunkSize{0};  // likewise
};
