#include "OVSFTP/SFTPKeptCopies.h"

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPKeptCopiesFile.h"
#include "OVPlatform/Core/PrivateFolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SFTPKeptCopiesFile;

namespace {

// Records are ours, yet a damaged folder must not cost the application its memory.
constexpr qsizetype kRecordLimit = 10000;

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

// The name a version a put back wrote over is kept under beside the file: the
// file's own name with when it was replaced before its extension, short enough
// for any file system. Not hidden, and no write's hidden file: nothing removes it.
QString keptVersionName(const QString& name, const QDateTime& when, int attempt)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const bool split = dot > 0 && dot < name.size() - 1;
    QString base = split ? name.left(dot) : name;
    const QString extension = split ? name.mid(dot) : QString();
    QString mark = QStringLiteral(" (before put back ") + when.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    if (attempt > 0)
        mark += QLatin1Char(' ') + QString::number(attempt + 1);
    mark += QLatin1Char(')');
    // Whole characters only, within 255 bytes with the mark and the extension.
    const qsizetype budget = 255 - QFile::encodeName(mark + extension.left(32)).size();
    while (!base.isEmpty() && QFile::encodeName(base).size() > budget)
        base.chop(base.size() > 1 && base.back().isLowSurrogate() ? 2 : 1);
    return base + mark + extension.left(32);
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
        if (targetWhole && !entry.partOf.isEmpty()) {
            // A version a put back wrote over, which a write of the file since
            // does not make less the user's: it is handed over, never removed.
            SFTPKeptCopies::handOver(client, entry);
            return false;  // its record is gone already
        }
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

Entry::CopyMade localCopyMarks(const QString& path, bool digest)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw SFTPLocalFileError(errno, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw SFTPLocalFileError(error, path);
    }
    Entry::CopyMade marks;
    marks.size = uint64_t(info.st_size);
    marks.time = int64_t(info.st_mtim.tv_sec);
    marks.changeNanos = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    if (digest) {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw SFTPLocalFileError(EIO, path);
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&file))
            throw SFTPLocalFileError(EIO, path);
        marks.digest = hash.result();
        return marks;
    }
    ::close(fd);
    return marks;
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

QString setKind(const QString& id, Kind kind, const std::optional<Entry::CopyMade>& made)
{
    if (id.isEmpty())
        return QString();
    std::optional<Entry> entry = current(id);
    if (!entry)
        return SFTPLocalFileError(ENOENT, recordPath(id)).description();
    entry->kind = kind;
    if (made)
        entry->copyMade = made;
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

void markCopyChanged(const QString& id)
{
    std::optional<Entry> entry = current(id);
    if (!entry)
        return;
    if (!entry->copyMade)
        entry->copyMade = Entry::CopyMade{};
    entry->copyMade->changed = true;
    remember(*entry);
    write(*entry, true);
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

QString handOver(SFTPClient& client, const Entry& part)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString where = part.hidden.isEmpty() ? part.local : part.hidden;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString name = keptVersionName(SFTPClient::name(part.target), now, attempt);
        if (!part.hidden.isEmpty()) {
            const QString visible = SFTPClient::join(SFTPClient::parent(part.hidden), name);
            try {
                // The plain rename never replaces what has that name.
                client.renameWithoutReplacing(part.hidden, visible);
                where = visible;
                break;
            } catch (const SFTPError& error) {
                if (connectionGone(client, error))
                    throw;
                bool taken = false;
                try {
                    client.attributes(visible, false);
                    taken = true;
                } catch (const SFTPError& look) {
                    if (connectionGone(client, look))
                        throw;
                }
                if (!taken)
                    break;  // kept under its hidden name, which the message gives
            }
        } else {
            const QString visible = QFileInfo(part.local).absolutePath() + QLatin1Char('/') + name;
            if (::renameat2(AT_FDCWD, QFile::encodeName(part.local).constData(), AT_FDCWD,
                            QFile::encodeName(visible).constData(), RENAME_NOREPLACE)
                == 0) {
                where = visible;
                break;
            }
            if (errno != EEXIST)
                break;
        }
    }
    forget(part.id);
    return where;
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
