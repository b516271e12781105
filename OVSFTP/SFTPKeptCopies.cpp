#include "OVSFTP/SFTPKeptCopies.h"

#include "OVSFTP/SFTPClient.h"
#include "OVPlatform/Core/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <optional>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records are ours, yet a damaged folder must not cost the application its memory.
constexpr qsizetype kRecordLimit = 10000;
constexpr qint64 kRecordBytes = 64 * 1024;

struct Registry {
    std::mutex mutex;
    QString folder;
    // Records whose write still runs in this process, as last written: a later
    // change is written from here, whether or not the disk took the earlier one.
    std::map<QString, SFTPKeptCopies::Entry> live;
    std::map<QString, QString> serverNames;
};

Registry& registry()
{
    static Registry shared;
    return shared;
}

// The folder of the kept copies and one of its own folders, both ours.
bool ownFolders(const QString& inner, bool create)
{
    const QString top = SFTPKeptCopies::folder();
    if (create && !QDir().mkpath(QFileInfo(top).absolutePath()))
        return false;
    return PrivateFolder::ensure(top, create) && PrivateFolder::ensure(inner, create);
}

QString recordPath(const QString& id)
{
    return SFTPKeptCopies::recordsFolder() + QLatin1Char('/') + id + QStringLiteral(".json");
}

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
    return "temporary";
}

// Flushes an open file or folder to the disk; 0 or the error.
int syncedOrError(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

// 0 once the record is written whole (and, when `durable`, on the disk with its
// name), else the error.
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
    if (entry.left) {
        QJsonObject left{{QStringLiteral("size"), qint64(entry.left->size)},
                         {QStringLiteral("maxSize"), qint64(entry.left->maxSize)},
                         {QStringLiteral("time"), qint64(entry.left->time)}};
        // Only when set: records without it read as before.
        if (entry.left->beforeWrite)
            left.insert(QStringLiteral("before"), true);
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
    const QString folder = SFTPKeptCopies::recordsFolder();
    if (!ownFolders(folder, true))
        return EACCES;
    // Whole or absent. Most are not flushed to the disk: a record lost with the
    // machine only leaves a hidden file on a server, and every upload writes one.
    // A whole copy's is: the file it guards is written over only once it is there.
    // A fresh name each time, never opened through a link.
    const QByteArray path = QFile::encodeName(recordPath(entry.id));
    const QByteArray partial = path + ".new-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    int error = written == text.size() ? 0 : (errno != 0 ? errno : EIO);
    if (error == 0 && durable)
        error = syncedOrError(fd);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(partial.constData(), path.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(partial.constData());
        return error;
    }
    if (durable) {
        const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            return errno;
        error = syncedOrError(dir);
        ::close(dir);
    }
    return error;
}

// Whether a server file a record names is one a write makes beside its file:
// "." and the start of the file's name, then one of the writes' markers.
bool hiddenBeside(const QString& hidden, const QString& target)
{
    if (hidden.isEmpty())
        return true;
    if (target.isEmpty() || SFTPClient::parent(hidden) != SFTPClient::parent(target))
        return false;
    const QString name = SFTPClient::name(hidden);
    const qsizetype marker = name.lastIndexOf(QLatin1String(".orv-"));
    return name.startsWith(QLatin1Char('.')) && marker > 1
           && SFTPClient::name(target).startsWith(QStringView(name).mid(1, marker - 1));
}

// Whether a file on this machine a record names is in the folder of copies.
bool localInCopies(const QString& local)
{
    if (local.isEmpty())
        return true;
    const QString name = QFileInfo(local).fileName();
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && local == SFTPKeptCopies::folder() + QStringLiteral("/copies/") + name;
}

std::optional<SFTPKeptCopies::Entry> read(const QString& id)
{
    const int fd = ::open(QFile::encodeName(recordPath(id)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    if (file.size() > kRecordBytes)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.read(kRecordBytes)).object();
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
    entry.process = object.value(QStringLiteral("process")).toInteger();
    entry.machine = object.value(QStringLiteral("machine")).toString();
    entry.serverName = object.value(QStringLiteral("serverName")).toString();
    entry.boot = object.value(QStringLiteral("boot")).toString();
    entry.started = object.value(QStringLiteral("started")).toInteger();
    const QJsonValue left = object.value(QStringLiteral("left"));
    if (left.isObject()) {
        const QJsonObject fields = left.toObject();
        const qint64 size = fields.value(QStringLiteral("size")).toInteger(-1);
        const qint64 maxSize = fields.value(QStringLiteral("maxSize")).toInteger(-1);
        if (size >= 0 && maxSize >= size)
            entry.left = SFTPKeptCopies::Entry::Left{uint64_t(size), uint64_t(maxSize),
                                                     fields.value(QStringLiteral("time")).toInteger(),
                                                     fields.value(QStringLiteral("before")).toBool()};
    }
    const QJsonObject times = object.value(QStringLiteral("originalTimes")).toObject();
    const qint64 access = times.value(QStringLiteral("access")).toInteger(-1);
    const qint64 modification = times.value(QStringLiteral("modification")).toInteger(-1);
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
    entry.partOf = object.value(QStringLiteral("partOf")).toString();
    const qint64 originalSize = object.value(QStringLiteral("originalSize")).toInteger(-1);
    if (originalSize >= 0)
        entry.originalSize = uint64_t(originalSize);
    // A damaged record, or one written by something else, may name any file: only
    // the names writes give their hidden files and copies are ever removed or
    // moved. Such a record is left alone, and so is every file it names.
    if (!hiddenBeside(entry.hidden, entry.target) || !hiddenBeside(entry.partner, entry.target)
        || !localInCopies(entry.local))
        return std::nullopt;
    return entry;
}

// This machine as records name it: its systemd machine id where it has one, which
// stays when the host is renamed, else its host name.
const QString& thisMachine()
{
    static const QString name = [] {
        const QByteArray id = QSysInfo::machineUniqueId();
        return id.isEmpty() ? QSysInfo::machineHostName() : QString::fromLatin1(id);
    }();
    return name;
}

QString serverPrefix(const QString& server)
{
    return server.left(16) + QLatin1Char('-');
}

// The kernel's id of this boot; empty where it cannot be read.
const QString& thisBoot()
{
    static const QString boot = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.read(64)).trimmed() : QString();
    }();
    return boot;
}

// When a process started, in clock ticks after the boot (field 22 of its
// /proc/<pid>/stat); nothing when it is gone or cannot be read.
std::optional<int64_t> startTime(int64_t process)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(process));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.read(4096);
    // The command's name, in parentheses, may hold blanks and parentheses itself:
    // the fields go on after the last ")". The state is field 3.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    constexpr qsizetype startedField = 22 - 3;
    if (fields.size() <= startedField)
        return std::nullopt;
    bool ok = false;
    const qint64 started = fields[startedField].toLongLong(&ok);
    return ok ? std::optional<int64_t>(started) : std::nullopt;
}

// Whether the write that made the record may still run. A record that names the
// boot and the start time is held only by that very process; an older one, by any
// process with its number.
bool writerRunning(const SFTPKeptCopies::Entry& entry)
{
    if (entry.process <= 0)
        return false;
    if (entry.boot.isEmpty() || entry.started <= 0)
        return ::kill(pid_t(entry.process), 0) == 0 || errno == EPERM;
    if (entry.boot != thisBoot())
        return false;
    const std::optional<int64_t> started = startTime(entry.process);
    return started && *started == entry.started;
}

bool connectionGone(const SFTPClient& client, const SFTPError& error)
{
    return client.isClosed() || error.status == SFTPStatus::noConnection || error.status == SFTPStatus::connectionLost;
}

// True when the file is gone (or never was).
bool removeRemote(SFTPClient& client, const QString& path)
{
    if (path.isEmpty())
        return true;
    try {
        client.removeFile(path);
        return true;
    } catch (const SFTPError& error) {
        if (connectionGone(client, error))
            throw;
        return error.status == SFTPStatus::noSuchFile;
    }
}

bool removeLocal(const QString& path)
{
    return path.isEmpty() || ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

bool remoteExists(SFTPClient& client, const QString& path)
{
    try {
        client.attributes(path, false);
        return true;
    } catch (const SFTPError& error) {
        if (error.status != SFTPStatus::noSuchFile || connectionGone(client, error))
            throw;
        return false;
    }
}

// True when the record's files are settled and the record can go.
bool settleOne(SFTPClient& client, const SFTPKeptCopies::Entry& entry, bool targetWhole)
{
    using SFTPKeptCopies::Kind;
    switch (entry.kind) {
    case Kind::temporary:
        return removeRemote(client, entry.hidden) && removeLocal(entry.local);
    case Kind::aside:
        if (!targetWhole && !remoteExists(client, entry.target)) {
            // Nothing took the original's name: it goes back.
            if (remoteExists(client, entry.hidden))
                client.rename(entry.hidden, entry.target);
            return removeRemote(client, entry.partner);
        }
        return removeRemote(client, entry.hidden) && removeRemote(client, entry.partner);
    case Kind::copy:
        // The only whole original while the file may be incomplete.
        return targetWhole && removeRemote(client, entry.hidden) && removeLocal(entry.local);
    }
    return false;
}

}  // namespace

namespace SFTPKeptCopies {

void setFolder(const QString& folder)
{
    std::lock_guard lock(registry().mutex);
    registry().folder = folder;
}

QString folder()
{
    {
        std::lock_guard lock(registry().mutex);
        if (!registry().folder.isEmpty())
            return registry().folder;
    }
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/" ORV_APP_ID "/kept-copies");
}

QString localCopyFolder()
{
    const QString copies = folder() + QStringLiteral("/copies");
    return ownFolders(copies, true) ? copies : QString();
}

void syncLocalCopy(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw SFTPLocalFileError(errno, path);
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (synced != 0)
        throw SFTPLocalFileError(synced, path);
    // And its name in the folder, which the download gave it by a rename.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        throw SFTPLocalFileError(errno, path);
    const int folderSynced = ::fsync(folder) == 0 ? 0 : errno;
    ::close(folder);
    if (folderSynced != 0)
        throw SFTPLocalFileError(folderSynced, path);
}

QString recordsFolder()
{
    return folder() + QStringLiteral("/records");
}

QString note(Entry entry, QString* unwritten)
{
    // Named after the server first, so that a server's records are found by name.
    entry.id = serverPrefix(entry.server) + QString::number(QRandomGenerator::global()->generate64(), 36);
    entry.process = ::getpid();
    entry.machine = thisMachine();
    entry.boot = thisBoot();
    entry.started = startTime(entry.process).value_or(0);
    {
        std::lock_guard lock(registry().mutex);
        const auto name = registry().serverNames.find(entry.server);
        if (entry.serverName.isEmpty() && name != registry().serverNames.end())
            entry.serverName = name->second;
        registry().live[entry.id] = entry;
    }
    // A record that cannot be written leaves the file to this run's own clean-up.
    const int error = write(entry, false);
    if (unwritten)
        *unwritten = error == 0 ? QString() : SFTPLocalFileError(error, recordsFolder()).description();
    return entry.id;
}

// The record as this run last wrote it, or as it is on the disk.
std::optional<Entry> current(const QString& id)
{
    {
        std::lock_guard lock(registry().mutex);
        const auto found = registry().live.find(id);
        if (found != registry().live.end())
            return found->second;
    }
    return read(id);
}

void remember(const Entry& entry)
{
    std::lock_guard lock(registry().mutex);
    const auto found = registry().live.find(entry.id);
    if (found != registry().live.end())
        found->second = entry;
}

QString setKind(const QString& id, Kind kind)
{
    if (id.isEmpty())
        return QString();
    std::optional<Entry> entry = current(id);
    if (!entry)
        return SFTPLocalFileError(ENOENT, recordPath(id)).description();
    entry->kind = kind;
    remember(*entry);
    const int error = write(*entry, kind == Kind::copy);
    return error == 0 ? QString() : SFTPLocalFileError(error, recordsFolder()).description();
}

QString noteLeft(const QString& id, const Entry::Left& left, bool durable)
{
    std::optional<Entry> entry = current(id);
    if (!entry)
        return SFTPLocalFileError(ENOENT, recordPath(id)).description();
    if (entry->left == left && !durable && (!entry->puttingBack || entry->puttingBack->noted))
        return QString();
    entry->left = left;
    // Notes come from the file's attributes after data was acknowledged.
    if (entry->puttingBack)
        entry->puttingBack->noted = true;
    remember(*entry);
    const int error = write(*entry, durable);
    return error == 0 ? QString() : SFTPLocalFileError(error, recordsFolder()).description();
}

QString startPuttingBack(const QString& id, const Entry::PuttingBack& state, const Entry::Left& before)
{
    std::optional<Entry> entry = current(id);
    if (!entry)
        return SFTPLocalFileError(ENOENT, recordPath(id)).description();
    entry->puttingBack = state;
    entry->left = before;
    // Held by this process now: another run leaves it alone while this one writes,
    // and takes it for a stopped put back once this one is gone.
    entry->process = ::getpid();
    entry->machine = thisMachine();
    entry->boot = thisBoot();
    entry->started = startTime(entry->process).value_or(0);
    {
        std::lock_guard lock(registry().mutex);
        registry().live[id] = *entry;
    }
    const int error = write(*entry, true);
    return error == 0 ? QString() : SFTPLocalFileError(error, recordsFolder()).description();
}

void setPartOf(const QString& id, const QString& owner)
{
    std::optional<Entry> entry = current(id);
    if (!entry)
        return;
    entry->partOf = owner;
    remember(*entry);
    write(*entry, true);
}

std::optional<Entry> find(const QString& id)
{
    return current(id);
}

bool held(const QString& id)
{
    {
        std::lock_guard lock(registry().mutex);
        if (registry().live.count(id))
            return true;
    }
    const std::optional<Entry> entry = read(id);
    if (!entry)
        return false;
    if (!entry->machine.isEmpty() && entry->machine != thisMachine())
        return true;
    return entry->process != ::getpid() && writerRunning(*entry);
}

void release(const QString& id)
{
    std::lock_guard lock(registry().mutex);
    registry().live.erase(id);
}

void forget(const QString& id)
{
    if (id.isEmpty())
        return;
    QFile::remove(recordPath(id));
    release(id);
}

void nameServer(const QString& server, const QString& name)
{
    std::lock_guard lock(registry().mutex);
    registry().serverNames[server] = name;
}

std::vector<Entry> interruptedWrites(const QString& server)
{
    std::vector<Entry> found = settleable(server);
    // A copy kept for another record's put back is told of with that record.
    std::erase_if(found, [](const Entry& entry) { return entry.kind != Kind::copy || !entry.partOf.isEmpty(); });
    return found;
}

std::vector<Entry> settleable(const QString& server)
{
    std::vector<Entry> found;
    if (!ownFolders(recordsFolder(), false))
        return found;
    // Every server's records when none is named.
    const QString pattern = (server.isEmpty() ? QString() : serverPrefix(server)) + QStringLiteral("*.json");
    const QStringList names = QDir(recordsFolder()).entryList({pattern}, QDir::Files, QDir::Name);
    for (qsizetype i = 0; i < names.size() && i < kRecordLimit; ++i) {
        const QString id = names[i].chopped(5);
        {
            std::lock_guard lock(registry().mutex);
            if (registry().live.count(id))
                continue;
        }
        std::optional<Entry> entry = read(id);
        if (!entry || (!server.isEmpty() && entry->server != server))
            continue;
        // Another running copy of the application may still be writing it. A copy
        // on another machine sharing this folder cannot be seen from here, and what
        // it is writing must not be settled under it: its records wait for it.
        if (!entry->machine.isEmpty() && entry->machine != thisMachine())
            continue;
        if (entry->process != ::getpid() && writerRunning(*entry))
            continue;
        found.push_back(*entry);
    }
    // Originals set aside first: their new files are recorded as temporary too.
    std::stable_sort(found.begin(), found.end(),
                     [](const Entry& a, const Entry& b) { return a.kind == Kind::aside && b.kind != Kind::aside; });
    return found;
}

void settle(SFTPClient& client, const QString& wholeTarget)
{
    for (const Entry& entry : settleable(client.serverKey())) {
        if (!wholeTarget.isEmpty() && entry.target != wholeTarget)
            continue;
        try {
            if (settleOne(client, entry, !wholeTarget.isEmpty()))
                forget(entry.id);
        } catch (const SFTPError&) {
            if (client.isClosed())
                return;
        }
    }
}

}  // namespace SFTPKeptCopies
