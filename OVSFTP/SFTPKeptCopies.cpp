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

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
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
    std::set<QString> live;  // records whose write still runs in this process
    std::map<QString, QString> serverNames;
};

Registry& registry()
{
    static Registry shared;
    return shared;
}

QString recordsFolder()
{
    return SFTPKeptCopies::folder() + QStringLiteral("/records");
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
    return recordsFolder() + QLatin1Char('/') + id + QStringLiteral(".json");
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

bool write(const SFTPKeptCopies::Entry& entry)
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
    if (!ownFolders(recordsFolder(), true))
        return false;
    // Whole or absent, but not flushed to disk: a record lost with the machine only
    // leaves a hidden file on a server, and every upload writes one. A fresh name
    // each time, never opened through a link.
    const QByteArray path = QFile::encodeName(recordPath(entry.id));
    const QByteArray partial = path + ".new-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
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
    const bool whole = ::close(fd) == 0 && written == text.size();
    if (!whole || ::rename(partial.constData(), path.constData()) != 0) {
        ::unlink(partial.constData());
        return false;
    }
    return true;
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

bool processAlive(int64_t process)
{
    return process > 0 && (::kill(pid_t(process), 0) == 0 || errno == EPERM);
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

QString note(Entry entry)
{
    // Named after the server first, so that a server's records are found by name.
    entry.id = serverPrefix(entry.server) + QString::number(QRandomGenerator::global()->generate64(), 36);
    entry.process = ::getpid();
    entry.machine = thisMachine();
    {
        std::lock_guard lock(registry().mutex);
        registry().live.insert(entry.id);
        const auto name = registry().serverNames.find(entry.server);
        if (entry.serverName.isEmpty() && name != registry().serverNames.end())
            entry.serverName = name->second;
    }
    // A record that cannot be written leaves the file to this run's own clean-up.
    write(entry);
    return entry.id;
}

void setKind(const QString& id, Kind kind)
{
    if (id.isEmpty())
        return;
    std::optional<Entry> entry = read(id);
    if (!entry)
        return;
    entry->kind = kind;
    write(*entry);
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
    std::erase_if(found, [](const Entry& entry) { return entry.kind != Kind::copy; });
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
        if (entry->process != ::getpid() && processAlive(entry->process))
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
