/*
 * Stores each record as a small compact JSON file named after its id in the records folder, and
 * reads it back with checks. `write` builds the object, writing optional parts only when set, and
 * puts it in place through a fresh temporary name and a rename, flushing file and folder when
 * asked. `read` opens the file without following links, caps its size, rebuilds the entry field by
 * field with a default for whatever is missing or out of range, and refuses any record naming
 * files that writes do not make. Both go through `ownFolders` and `recordPath`.
 */
#include "OVSFTP/SFTPKeptCopiesFile.h"

#include "OVSFTP/SFTPClient.h"
#include "OVPlatform/Core/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace SFTPKeptCopiesFile {

namespace {

// Records are ours, yet a damaged one must not cost the application its memory.
constexpr qint64 kRecordBytes = 64 * 1024;

}  // namespace

// Checks the data folder before the inner one, so a false answer from either stops the other. With
// `create`, only the folder above the data folder is made plainly by mkpath; the data folder and
// `inner` are made, and held to the private-folder rule, by PrivateFolder::ensure.
bool ownFolders(const QString& inner, bool create)
{
    const QString top = SFTPKeptCopies::folder();
    if (create && !QDir().mkpath(QFileInfo(top).absolutePath()))
        return false;
    return PrivateFolder::ensure(top, create) && PrivateFolder::ensure(inner, create);
}

// The ".json" suffix must stay in step with `settleable`, which lists "*.json" and chops five
// characters to get the id back.
QString recordPath(const QString& id)
{
    return SFTPKeptCopies::recordsFolder() + QLatin1Char('/') + id + QStringLiteral(".json");
}

namespace {

// These names must match the ones `read` compares against; any other text reads back as temporary.
const char* kindName(SFTPKeptCopies::Kind kind)
{
    switch (kind) {
    case SFTPKeptCopies::Kind::temporary:
        return "temporary";
    case SFTPKeptCopies::Kind::aside:
        return "aside";
    case SFTPKeptCopies::Kind::copy:
        return "copy";
    }
    // Reached only for a value outside the three enumerators.
    return "temporary";
}

// Flushes an open file or folder to the disk; 0 or the error.
int syncedOrError(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

// Returns 0 on success, else an errno value, which callers turn into a description.
int write(const SFTPKeptCopies::Entry& entry, bool durable)
{
    QJsonObject object;
    object.insert(QStringLiteral("server"), entry.server);
    object.insert(QStringLiteral("kind"), QLatin1String(kindName(entry.kind)));
    object.insert(QStringLiteral("target"), entry.target);
    object.insert(QStringLiteral("hidden"), entry.hidden);
    object.insert(QStringLiteral("local"), entry.local);
    object.insert(QStringLiteral("partner"), entry.partner);
    object.insert(QStringLiteral("process"), qint64(entry.process));
    object.insert(QStringLiteral("machine"), entry.machine);
    object.insert(QStringLiteral("serverName"), entry.serverName);
    object.insert(QStringLiteral("boot"), entry.boot);
    object.insert(QStringLiteral("started"), qint64(entry.started));
    // Flags and blocks are left out when unset, so a record without them reads back with false and
    // no blocks.
    if (entry.left) {
        QJsonObject left{{QStringLiteral("size"), qint64(entry.left->size)},
                         {QStringLiteral("maxSize"), qint64(entry.left->maxSize)},
                         {QStringLiteral("time"), qint64(entry.left->time)}};
        // Only when set: records without it read as before.
        if (entry.left->beforeWrite)
            left.insert(QStringLiteral("before"), true);
        if (entry.left->otherWriter)
            left.insert(QStringLiteral("otherWriter"), true);
        if (!entry.left->blocks.empty()) {
            QJsonArray blocks;
            for (const SFTPKeptCopies::Entry::Left::Block& block : entry.left->blocks)
                blocks.append(QJsonObject{{QStringLiteral("offset"), qint64(block.offset)},
                                          {QStringLiteral("length"), qint64(block.length)},
                                          {QStringLiteral("sha256"), QString::fromLatin1(block.digest.toHex())}});
            left.insert(QStringLiteral("blocks"), blocks);
        }
        object.insert(QStringLiteral("left"), left);
    }
    if (entry.originalTimes) {
        object.insert(QStringLiteral("originalTimes"),
                      QJsonObject{{QStringLiteral("access"), qint64(entry.originalTimes->access)},
                                  {QStringLiteral("modification"), qint64(entry.originalTimes->modification)}});
    }
    if (entry.puttingBack) {
        object.insert(QStringLiteral("puttingBack"),
                      QJsonObject{{QStringLiteral("size"), qint64(entry.puttingBack->size)},
                                  {QStringLiteral("noted"), entry.puttingBack->noted},
                                  {QStringLiteral("replaced"), entry.puttingBack->replaced}});
    }
    if (!entry.partOf.isEmpty())
        object.insert(QStringLiteral("partOf"), entry.partOf);
    if (entry.originalSize)
        object.insert(QStringLiteral("originalSize"), qint64(*entry.originalSize));
    if (entry.copyMade) {
        QJsonObject made{{QStringLiteral("size"), qint64(entry.copyMade->size)},
                         {QStringLiteral("time"), qint64(entry.copyMade->time)}};
        // Left out at 0, which is what server copies carry; reading a missing field also gives 0.
        if (entry.copyMade->changeNanos != 0)
            made.insert(QStringLiteral("changeNanos"), qint64(entry.copyMade->changeNanos));
        if (!entry.copyMade->digest.isEmpty())
            made.insert(QStringLiteral("sha256"), QString::fromLatin1(entry.copyMade->digest.toHex()));
        if (entry.copyMade->changed)
            made.insert(QStringLiteral("changed"), true);
        object.insert(QStringLiteral("copyMade"), made);
    }
    const QString folder = SFTPKeptCopies::recordsFolder();
    // The record is then not written at all: `note` and the others report EACCES against the
    // records folder.
    if (!ownFolders(folder, true))
        return EACCES;
    // Whole or absent. Most are not flushed to the disk: a record lost with the
    // machine only leaves a hidden file on a server, and every upload writes one.
    // A whole copy's is: the file it guards is written over only once it is there.
    // A fresh name each time, never opened through a link.
    const QByteArray path = QFile::encodeName(recordPath(entry.id));
    // The temporary name ends in ".new-" plus a random base-36 number, so it never matches the
    // "*.json" listing. O_EXCL and O_NOFOLLOW make open fail, not reuse, when anything already has
    // that name, a link included.
    const QByteArray partial = path + ".new-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    qsizetype written = 0;
    // A short write goes on from where it stopped and EINTR is retried; a zero count or any other
    // error ends the loop with the text incomplete.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // errno may still be 0 after a zero-byte write, hence EIO; a full disk, say, gives ENOSPC
    // here.
    int error = written == text.size() ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && durable)
        error = syncedOrError(fd);
    // A failing close counts as the error only when nothing failed before it.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The rename replaces the previous record in one step, so a reader sees either the old text or
    // the new, never a partial one.
    if (error == 0 && ::rename(partial.constData(), path.constData()) != 0)
        error = errno;
    // On any failure the partial file goes and the record already on the disk stays as it was.
    if (error != 0) {
        ::unlink(partial.constData());
        return error;
    }
    // Flushing the folder makes the rename itself survive a crash. If this fails the new record is
    // in place but an error is still returned.
    if (durable) {
        const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            return errno;
        error = syncedOrError(dir);
        ::close(dir);
    }
    return error;
}

namespace {

// Whether a server file a record names is one a write makes beside its file:
// "." and the start of the file's name, then one of the writes' markers.
bool hiddenBeside(const QString& hidden, const QString& target)
{
    // An empty name stands for a file that does not exist, so it passes.
    if (hidden.isEmpty())
        return true;
    if (target.isEmpty() || SFTPClient::parent(hidden) != SFTPClient::parent(target))
        return false;
    const QString name = SFTPClient::name(hidden);
    const qsizetype marker = name.lastIndexOf(QLatin1String(".orv-"));
    // Example: target "/d/report.txt" and hidden "/d/.report.txt.orv-x1" share a parent, the
    // marker is at 11, and the name's characters 1 to 10, "report.txt", begin the target's name,
    // so it passes. `marker > 1` requires at least one character between the leading "." and the
    // marker.
    return name.startsWith(QLatin1Char('.')) && marker > 1
           && SFTPClient::name(target).startsWith(QStringView(name).mid(1, marker - 1));
}

// Whether a file on this machine a record names is in the folder of copies.
bool localInCopies(const QString& local)
{
    // A record of a server file has no local copy and passes.
    if (local.isEmpty())
        return true;
    const QString name = QFileInfo(local).fileName();
    // An exact text comparison: a path with "..", doubled slashes or a subfolder fails, as does
    // one under a folder other than the current `folder()`.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && local == SFTPKeptCopies::folder() + QStringLiteral("/copies/") + name;
}

// A SHA-256 written as hex; empty for anything else.
QByteArray digestOf(const QJsonValue& value)
{
    const QByteArray digest = QByteArray::fromHex(value.toString().toLatin1());
    // Any other length gives an empty digest: a block with it is dropped, and a copy's note keeps
    // no digest.
    return digest.size() == 32 ? digest : QByteArray();
}

std::vector<SFTPKeptCopies::Entry::Left::Block> readBlocks(const QJsonArray& array)
{
    std::vector<SFTPKeptCopies::Entry::Left::Block> blocks;
    for (const QJsonValue& value : array) {
        const QJsonObject fields = value.toObject();
        // A missing or non-integer field reads as -1 and fails the bound below.
        const qint64 offset = fields.value(QStringLiteral("offset")).toInteger(-1);
        const qint64 length = fields.value(QStringLiteral("length")).toInteger(-1);
        const QByteArray digest = digestOf(fields.value(QStringLiteral("sha256")));
        // Bounded as written: a damaged record asks for no more reads than a write notes.
        if (offset < 0 || length <= 0 || length > (1 << 20) || digest.isEmpty()
            || blocks.size() >= SFTPKeptCopies::Entry::kNotedBlocks)
            continue;
        blocks.push_back({uint64_t(offset), uint32_t(length), digest});
    }
    return blocks;
}

}  // namespace

std::optional<SFTPKeptCopies::Entry> read(const QString& id)
{
    // O_NOFOLLOW: a link in the record's place fails to open, and the record reads as absent.
    const int fd = ::open(QFile::encodeName(recordPath(id)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    // With AutoCloseHandle, `file` closes the descriptor when it goes; only a failed open leaves
    // it to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // The oversized file stays on the disk; it is just never parsed.
    if (file.size() > kRecordBytes)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.read(kRecordBytes)).object();
    // Invalid JSON, a non-object or an empty object all end here.
    if (object.isEmpty())
        return std::nullopt;
    SFTPKeptCopies::Entry entry;
    entry.id = id;
    entry.server = object.value(QStringLiteral("server")).toString();
    const QString kind = object.value(QStringLiteral("kind")).toString();
    entry.kind = kind == QLatin1String("copy")    ? SFTPKeptCopies::Kind::copy
                 : kind == QLatin1String("aside") ? SFTPKeptCopies::Kind::aside
                                                  : SFTPKeptCopies::Kind::temporary;
    entry.target = object.value(QStringLiteral("target")).toString();
    entry.hidden = object.value(QStringLiteral("hidden")).toString();
    entry.local = object.value(QStringLiteral("local")).toString();
    entry.partner = object.value(QStringLiteral("partner")).toString();
    // A missing process reads as 0, which `writerRunning` takes as no writer.
    entry.process = object.value(QStringLiteral("process")).toInteger();
    entry.machine = object.value(QStringLiteral("machine")).toString();
    entry.serverName = object.value(QStringLiteral("serverName")).toString();
    entry.boot = object.value(QStringLiteral("boot")).toString();
    // A missing start time reads as 0, so `writerRunning` falls back to checking the process
    // number alone.
    entry.started = object.value(QStringLiteral("started")).toInteger();
    const QJsonValue left = object.value(QStringLiteral("left"));
    if (left.isObject()) {
        const QJsonObject fields = left.toObject();
        const qint64 size = fields.value(QStringLiteral("size")).toInteger(-1);
        const qint64 maxSize = fields.value(QStringLiteral("maxSize")).toInteger(-1);
        // Example: size 10 with maxSize 5 fails the check, and the record has no `left` at all.
        if (size >= 0 && maxSize >= size)
            entry.left = SFTPKeptCopies::Entry::Left{uint64_t(size),
                                                     uint64_t(maxSize),
                                                     fields.value(QStringLiteral("time")).toInteger(),
                                                     fields.value(QStringLiteral("before")).toBool(),
                                                     readBlocks(fields.value(QStringLiteral("blocks")).toArray()),
                                                     fields.value(QStringLiteral("otherWriter")).toBool()};
    }
    const QJsonObject times = object.value(QStringLiteral("originalTimes")).toObject();
    const qint64 access = times.value(QStringLiteral("access")).toInteger(-1);
    const qint64 modification = times.value(QStringLiteral("modification")).toInteger(-1);
    // Both times must fit 32 bits unsigned; a missing object reads both as -1, leaving the times
    // absent.
    if (access >= 0 && access <= UINT32_MAX && modification >= 0 && modification <= UINT32_MAX)
        entry.originalTimes = SFTPKeptCopies::Entry::Times{uint32_t(access), uint32_t(modification)};
    const QJsonValue puttingBack = object.value(QStringLiteral("puttingBack"));
    if (puttingBack.isObject()) {
        const QJsonObject fields = puttingBack.toObject();
        const qint64 size = fields.value(QStringLiteral("size")).toInteger(-1);
        // A put back whose size cannot be read is still one: the file may be
        // neither version.
        entry.puttingBack = SFTPKeptCopies::Entry::PuttingBack{uint64_t(std::max<qint64>(size, 0)),
                                                               fields.value(QStringLiteral("noted")).toBool(),
                                                               fields.value(QStringLiteral("replaced")).toString()};
    }
    // Empty when missing, so the copy counts as standalone.
    entry.partOf = object.value(QStringLiteral("partOf")).toString();
    const qint64 originalSize = object.value(QStringLiteral("originalSize")).toInteger(-1);
    if (originalSize >= 0)
        entry.originalSize = uint64_t(originalSize);
    const QJsonValue made = object.value(QStringLiteral("copyMade"));
    if (made.isObject()) {
        const QJsonObject fields = made.toObject();
        SFTPKeptCopies::Entry::CopyMade copyMade;
        copyMade.size = uint64_t(std::max<qint64>(fields.value(QStringLiteral("size")).toInteger(-1), 0));
        copyMade.time = fields.value(QStringLiteral("time")).toInteger();
        copyMade.changeNanos = fields.value(QStringLiteral("changeNanos")).toInteger();
        copyMade.digest = digestOf(fields.value(QStringLiteral("sha256")));
        // A note that cannot be read is no proof the copy is whole.
        copyMade.changed = fields.value(QStringLiteral("changed")).toBool()
                           || fields.value(QStringLiteral("size")).toInteger(-1) < 0;
        entry.copyMade = copyMade;
    }
    // A damaged record, or one written by something else, may name any file: only
    // the names writes give their hidden files and copies are ever removed or
    // moved. Such a record is left alone, and so is every file it names.
    if (!hiddenBeside(entry.hidden, entry.target) || !hiddenBeside(entry.partner, entry.target)
        || !localInCopies(entry.local))
        return std::nullopt;
    return entry;
}

}  // namespace SFTPKeptCopiesFile
