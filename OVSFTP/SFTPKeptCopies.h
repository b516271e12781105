#pragma once

// A record on this machine of the hidden files that writes of remote files leave
// beside them while they run: new files not yet in place, originals set aside, and
// whole copies of originals that are being written over. Each is noted before the
// file is made and forgotten once the file is gone. A write that cannot clean up
// after itself (its connection dropped, the application was killed) leaves its
// record, and the next connection to the same server, or the next complete write
// of the same file, settles it: nothing is left on a server for ever, and nothing
// that may be the only whole version of a file is removed while it is needed.
//
// Records are small files in a folder of the application's data (one per hidden
// file), so two processes never write the same one. Thread-safe.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class SFTPClient;

namespace SFTPKeptCopies {

enum class Kind {
    // A new file not yet in place, or a copy not yet complete: the file beside it
    // is untouched by it, so once its write has stopped it is only in the way.
    temporary,
    // The original, renamed aside while a new file (`partner`) takes its name.
    aside,
    // A whole copy of the original while the file itself is written over: the only
    // whole version of the file if that write stops.
    copy,
};

struct Entry {
    QString id;
    QString server;  // SFTPClient::serverKey() of the connection that made it
    Kind kind = Kind::temporary;
    QString target;   // the user's file
    QString hidden;   // the file on the server; empty for a copy kept on this machine
    QString local;    // a copy kept on this machine
    QString partner;  // for an original set aside: the new file meant to replace it
    int64_t process = 0;
    // The process beyond its number, which a reboot or a reused number cannot fake:
    // the boot it ran in (the kernel's boot id) and its start time (clock ticks
    // after that boot). Empty and 0 in records written before they were noted.
    QString boot;
    int64_t started = 0;
    // The machine the write ran on: the folder may be shared by several (a home on
    // NFS), and only there can it be told whether the process still runs. Empty in
    // records written before machines were noted, taken as this one.
    QString machine;
    // The server as the user knows it (the session's name), for telling the user
    // about the record when no connection to it is open.
    QString serverName;
    // For a whole copy of the original: what the write over the file had left there
    // when last seen, to tell a file written anew since from one the write stopped
    // in. The first note is on the disk before the first of the write's data is
    // sent; absent only in records of writes that skipped it or from before it.
    struct Left {
        uint64_t size = 0;     // its size then (the server's)
        uint64_t maxSize = 0;  // the most the write could make it
        int64_t time = 0;      // its modification time then (the server's clock)
        // The note of the file as the write began, before any of its data: `time`
        // is the original's, so it tells nothing of when the write's own data landed.
        bool beforeWrite = false;
        // A few blocks the write had in the file when the note was taken (every
        // WRITE of them acknowledged), by their SHA-256: whole-second times and a
        // size cannot tell the write's own file from one rewritten at the same size
        // within that second, these bytes can. At most kNotedBlocks; none in notes
        // taken before the write's data, or written before blocks were noted.
        struct Block {
            uint64_t offset = 0;
            uint32_t length = 0;
            QByteArray digest;
            bool operator==(const Block&) const = default;
        };
        std::vector<Block> blocks;
        // Another program wrote the file while the write (or put back) ran: the
        // file as noted is partly its doing, and the offer says so.
        bool otherWriter = false;
        bool operator==(const Left&) const = default;
    };
    static constexpr size_t kNotedBlocks = 3;
    std::optional<Left> left;
    // The original's times, from before the write over it, which a put back gives
    // it again. Absent in records written before they were noted.
    struct Times {
        uint32_t access = 0;
        uint32_t modification = 0;
        bool operator==(const Times&) const = default;
    };
    std::optional<Times> originalTimes;
    // For a whole copy of the original: the original's size, which the copy must
    // still have to be put back. Absent in records written before it was noted.
    std::optional<uint64_t> originalSize;
    // For a whole copy of the original: the copy as it was right after it was made,
    // which it must still be to be put back. A copy changed at its size keeps the
    // size but not its time (nor, on this machine, its change time), and where its
    // bytes passed through this client not their digest. Absent in records written
    // before it was noted.
    struct CopyMade {
        uint64_t size = 0;
        int64_t time = 0;         // its modification time (the server's, or this machine's)
        int64_t changeNanos = 0;  // on this machine: its status change time, in ns; 0 on the server
        QByteArray digest;        // SHA-256 of its bytes; empty where they never passed through here
        // A put back found its bytes not to be those noted: it is not the original.
        bool changed = false;
        bool operator==(const CopyMade&) const = default;
    };
    std::optional<CopyMade> copyMade;
    // For a whole copy of the original: a put back of it began over the file, and
    // the file may be neither version until one ends. Its own notes of what it
    // left take the place of the stopped write's (`left`).
    struct PuttingBack {
        uint64_t size = 0;  // the original's, which the put back writes
        // `left` was noted after the put back's first data went out: until then
        // it says what the file was before the put back touched it.
        bool noted = false;
        // A whole copy of the file the put back writes over, kept while it runs
        // when that file was not what the stopped write left (another program's
        // newer version, the file a link leads to): the record of that copy.
        QString replaced;
        bool operator==(const PuttingBack&) const = default;
    };
    std::optional<PuttingBack> puttingBack;
    // A copy kept for another record's put back (`PuttingBack::replaced`): part of
    // that put back, never offered by itself.
    QString partOf;
};

// The folder of the records and of the copies kept on this machine: the
// application's data folder unless set (tests set their own).
void setFolder(const QString& folder);
QString folder();
// Where copies kept on this machine go; made when missing. Empty when it cannot be,
// or when it (or the folder above it) is not a folder of this user's: a link there
// is never followed. The records' folder is held to the same rule.
QString localCopyFolder();
// Flushes a copy kept on this machine, and its name, to the disk: it must be there
// before the file it guards is written over. Throws SFTPLocalFileError.
void syncLocalCopy(const QString& path);

// A copy kept on this machine as it is now: its size and times, and with
// `digest` the SHA-256 of its bytes. Throws SFTPLocalFileError.
Entry::CopyMade localCopyMarks(const QString& path, bool digest);

// Notes a hidden file before it is made; returns the record's id. The record
// belongs to a running write until `release` or `forget`. When it cannot be
// written to the disk, `unwritten` (when given) is told why.
QString note(Entry entry, QString* unwritten = nullptr);
// The file became a whole copy of the original (as `made` says it is), or was put back. A whole copy's
// record is flushed to the disk, name included, before this returns: the file it
// guards may be written over only then. Returns an empty text once the record is
// written, else why it is not (a full disk, say).
QString setKind(const QString& id, Kind kind, const std::optional<Entry::CopyMade>& made = std::nullopt);
// A put back found the copy's bytes not to be those noted when it was made: from
// now on it is told of as changed.
void markCopyChanged(const QString& id);
// What the write over the file guarded by a running write's copy has left there so
// far (or, during a put back, what the put back has). Cheap and not flushed unless
// `durable` (the first note, which must be on the disk before the write begins): a
// later note replaces it. Returns an empty text once the note is written, else why
// it is not.
QString noteLeft(const QString& id, const Entry::Left& left, bool durable = false);
// A put back of the copy a stopped write's record names begins: the record is
// held by this run (and names this process) until `release` or `forget`, and the
// put back's state and what the file is before it (`before`) are on the disk
// before this returns. Returns an empty text then, else why they are not.
QString startPuttingBack(const QString& id, const Entry::PuttingBack& state, const Entry::Left& before);
// The copy recorded as `id` belongs to the put back of the record `owner`.
void setPartOf(const QString& id, const QString& owner);
// The record as this run holds it, or as it is on the disk.
std::optional<Entry> find(const QString& id);
// Whether a running write holds the record: this run's own, or one of another
// process still running (or of another machine, which cannot be seen from here).
bool held(const QString& id);
// The folder records are written in, for telling why one is not.
QString recordsFolder();
// The write stopped and left the file: the record waits for the next connection.
void release(const QString& id);
// The file is gone, or was never made.
void forget(const QString& id);

// The name records of a server's files give it from now on (SFTPClient::serverKey()).
void nameServer(const QString& server, const QString& name);

// The records of one server that no running write holds.
std::vector<Entry> settleable(const QString& server);
// The whole copies of originals whose writes stopped and that no running write
// holds: the files they guard may be incomplete. Of one server, or of every
// server when `server` is empty.
std::vector<Entry> interruptedWrites(const QString& server = {});

// A copy of a version a put back wrote over (a record `partOf` another) becomes the
// user's: it takes a name the user sees, "name (before put back <date time>).ext",
// beside the file (or in the folder of copies on this machine), and its record
// goes, so no clean-up ever removes it. Returns where it is now; under its old name
// when the server refuses the rename. Throws when the server stops answering.
QString handOver(SFTPClient& client, const Entry& part);

// What stopped writes left on the client's server: temporary files are removed;
// an original set aside goes back under its name when nothing took it, or is
// removed once a whole file stands there. A copy of an original stays while the
// file it guards may be incomplete; `wholeTarget` names a file just written whole,
// whose records all go (a copy of what a put back wrote over is handed over). Best effort: what fails stays recorded for the next time.
void settle(SFTPClient& client, const QString& wholeTarget = {});

}  // namespace SFTPKeptCopies
