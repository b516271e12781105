#include "OVStorage/SessionRepository.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/FileReplacement.h"
#include "OVPlatform/Core/RegularFile.h"
#include "OVStorage/LibraryLineage.h"
#include "OVStorage/LibraryLock.h"
#include "OVStorage/StorageError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace {

// The whole file, with a failure reported in the user's language.
std::optional<QByteArray> readOwnFile(const QString& path)
{
    try {
        return RegularFile::read(path);
    } catch (const RegularFileError& error) {
        throw StorageError(error);
    }
}

SharedWording describeLoadError(const std::optional<QString>& copyPath, const ModelDecodingError& underlying)
{
    return wordingOf([copyPath, underlying] {
        if (copyPath)
            return L("sessions.json could not be read (%1$@). A copy was saved to %2$@.", underlying.description(),
                     *copyPath);
        return L("sessions.json could not be read (%1$@). No copy of it could be made, so it is left as it is and "
                 "will not be overwritten.",
                 underlying.description());
    });
}

// A text and the sentence that follows it, each worded when the whole is.
SharedWording withSentence(SharedWording text, SharedWording sentence)
{
    if (!sentence)
        return text;
    return wordingOf([text = std::move(text), sentence = std::move(sentence)] {
        const QString after = wordedNow(sentence);
        return after.isEmpty() ? wordedNow(text) : wordedNow(text) + u' ' + after;
    });
}

// An error's description, asked each time it is shown.
SharedWording describing(const OVError& error)
{
    return wordingOf([error] { return error.description(); });
}

QByteArray contentHash(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Which file is at a path, and as what: a save by any copy replaces the file, so
// its inode changes even where the size and the time stay.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

std::optional<FileStamp> stampOf(const QString& path)
{
    struct stat entry;
    if (::stat(QFile::encodeName(path).constData(), &entry) != 0)
        return std::nullopt;
    return FileStamp{entry.st_dev, entry.st_ino, entry.st_size, entry.st_mtim};
}

// Writes a new file (never replacing one); false on any failure, leaving nothing
// half-written behind.
bool writeNewFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        return false;
    }
    return true;
}

bool hasContent(const QString& path, const QByteArray& bytes)
{
    if (QFileInfo(path).size() != bytes.size())
        return false;
    try {
        return RegularFile::read(path) == bytes;
    } catch (const RegularFileError&) {
        return false;
    }
}

// "sessions.json" -> "sessions": the name without its last extension.
QString baseName(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 ? fileName.left(dot) : fileName;
}

}  // namespace

SessionRepository::LoadError::LoadError(std::optional<QString> copyPath, ModelDecodingError underlying,
                                        SharedWording backupText)
    : OVError(withSentence(describeLoadError(copyPath, underlying), std::move(backupText))),
      m_copyPath(std::move(copyPath)), m_underlying(std::move(underlying))
{
}

// What this repository and its copies last read from the file or wrote to it:
// the base of a merge with another copy's changes.
struct SessionRepository::Known {
    std::mutex mutex;
    bool valid = false;
    QByteArray hash;  // of the file's bytes; empty: there was no file
    SessionLibrary library;
    std::optional<FileStamp> stamp;
    // The copies of broken files that stood beside it then.
    QStringList corruptCopies;
};

SessionRepository::SessionRepository(QString filePath)
    : m_filePath(std::move(filePath)), m_known(std::make_shared<Known>())
{
}

QString SessionRepository::backupPath() const
{
    return m_filePath + QStringLiteral(".bak");
}

QByteArray SessionRepository::encode(const SessionLibrary& library)
{
    return QJsonDocument(ModelCoding::encode(library)).toJson(QJsonDocument::Indented);
}

SessionLibrary SessionRepository::decode(const QByteArray& bytes, const QDateTime& now)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ModelDecodingError(QString(), LLater(QStringLiteral("The data is not valid JSON: %1$@ at offset %2$@"),
                                                   parseError.errorString(), parseError.offset));
    if (!document.isObject())
        throw ModelDecodingError(QString(), LLater(QStringLiteral("Expected %@"), QStringLiteral("an object")));
    return ModelCoding::decodeLibrary(document.object(), now);
}

std::optional<QByteArray> SessionRepository::readCurrent() const
{
    struct stat entry;
    if (::lstat(QFile::encodeName(m_filePath).constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
        return readOwnFile(m_filePath);
    // A link is read through only when it leads to a library: anything else it
    // points at is no file of ours, neither to copy aside nor to replace.
    const auto refuse = [this] {
        return StorageError(m_filePath, EINVAL,
                            LLater(QStringLiteral("%@ is a link to a file that is not a session library"), m_filePath));
    };
    const std::optional<QByteArray> bytes = readOwnFile(m_filePath);
    if (!bytes)
        throw refuse();
    try {
        decode(*bytes);
    } catch (const ModelDecodingError&) {
        throw refuse();
    }
    return bytes;
}

SessionRepository::Loaded SessionRepository::open() const
{
    // What went wrong with the backup, when it could not help either.
    SharedWording problem;
    const auto fromBackup = [&](SharedWording why, bool mustNotSave) -> std::optional<Loaded> {
        const std::optional<SessionLibrary> backup = loadBackup(problem);
        if (!backup)
            return std::nullopt;
        return Loaded{*backup,
                      withSentence(std::move(why),
                                   shareWording(LLater(QStringLiteral("The sessions were loaded from its backup %@, "
                                                                      "which is kept as it is."),
                                                       backupPath()))),
                      true, mustNotSave};
    };
    const SharedWording notFound = shareWording(LLater(QStringLiteral("sessions.json was not found.")));

    std::optional<QByteArray> bytes;
    try {
        bytes = readCurrent();
    } catch (const StorageError& error) {
        // Nothing of the file can be kept aside, so nothing may replace it; its
        // backup can still show the user's sessions.
        if (std::optional<Loaded> loaded = fromBackup(describing(error), true))
            return *loaded;
        throw StorageError(error.path(), error.errorNumber(), withSentence(describing(error), problem));
    }

    if (!bytes) {
        // Gone, while its backup is there: the backup is the library.
        std::optional<Loaded> loaded = fromBackup(notFound, false);
        remember(std::nullopt, loaded ? loaded->library : SessionLibrary());
        if (loaded)
            return *loaded;
        if (problem)
            return Loaded{SessionLibrary(), withSentence(notFound, problem)};
        return Loaded{};
    }

    try {
        Loaded loaded{decode(*bytes)};
        remember(bytes, loaded.library);
        return loaded;
    } catch (const ModelDecodingError& error) {
        // The unreadable file stays where it is; the copy keeps it safe from
        // the next save, and the backup may still hold the whole library.
        const std::optional<QString> copy = preserveCorrupt(*bytes);
        std::optional<Loaded> loaded = fromBackup(describeLoadError(copy, error), !copy);
        remember(bytes, loaded ? loaded->library : SessionLibrary());
        if (loaded)
            return *loaded;
        throw LoadError(copy, error, problem);
    }
}

std::optional<SessionLibrary> SessionRepository::loadBackup(SharedWording& problem) const
{
    problem.reset();
    std::optional<QByteArray> bytes;
    try {
        bytes = RegularFile::read(backupPath());
    } catch (const RegularFileError& error) {
        problem = wordingOf([backup = backupPath(), why = StorageError(error)] {
            return L("Its backup %1$@ could not be read either (%2$@).", backup, why.description());
        });
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    try {
        return decode(*bytes);
    } catch (const ModelDecodingError& error) {
        // The next saves turn the backup over: keep what it holds.
        problem = wordingOf([backup = backupPath(), error, copy = preserveCorrupt(*bytes)] {
            if (copy)
                return L("Its backup %1$@ could not be read either (%2$@). A copy was saved to %3$@.", backup,
                         error.description(), *copy);
            return L("Its backup %1$@ could not be read either (%2$@).", backup, error.description());
        });
        return std::nullopt;
    }
}

void SessionRepository::remember(const std::optional<QByteArray>& bytes, const SessionLibrary& library) const
{
    QStringList copies = corruptCopies();
    std::lock_guard guard(m_known->mutex);
    m_known->corruptCopies = std::move(copies);
    m_known->valid = true;
    m_known->hash = bytes ? contentHash(*bytes) : QByteArray();
    m_known->library = library;
    m_known->stamp = bytes ? stampOf(m_filePath) : std::nullopt;
}

QStringList SessionRepository::corruptCopies() const
{
    // Matched here rather than with a name filter: a filter is a regular
    // expression, and every start would load and compile the expression engine
    // for it (half a megabyte resident, for a look at one folder).
    const QFileInfo info(m_filePath);
    const QString prefix = baseName(info.fileName()) + QStringLiteral(".corrupt-");
    QStringList names = info.dir().entryList(QDir::Files | QDir::Hidden, QDir::Name);
    names.removeIf(
        [&prefix](const QString& name) { return !name.startsWith(prefix) || !name.endsWith(QLatin1String(".json")); });
    return names;
}

SessionLibrary SessionRepository::knownBase(const QList<QByteArray>& lineage, const QByteArray& currentHash) const
{
    // A file that does not come from the version this copy knew (written where
    // the library had been deleted, or put there from elsewhere) deleted nothing:
    // merged from nothing, everything either side holds stays.
    if (!LibraryLineage::descends(lineage, m_known->hash, currentHash))
        return SessionLibrary();
    return m_known->library;
}

SessionLibrary SessionRepository::mergeBase(const SessionLibrary& known, const QStringList& knownCopies,
                                            const QStringList& copies)
{
    // A copy that finds the file broken copies it aside and writes its own library
    // without merging what this copy saved there: sessions missing from that
    // library were never deleted by it.
    for (const QString& name : copies) {
        if (!knownCopies.contains(name))
            return SessionLibrary();
    }
    return known;
}

std::optional<QString> SessionRepository::preserveCorrupt(const QByteArray& bytes) const
{
    const QFileInfo info(m_filePath);
    const QDir directory = info.dir();
    const QString base = baseName(info.fileName());

    // A copy made earlier (by a load, or a save that found the file broken)
    // already keeps these bytes.
    for (const QString& name : corruptCopies()) {
        if (hasContent(directory.filePath(name), bytes))
            return directory.filePath(name);
    }

    QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    stamp.replace(u':', u'-');
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString suffix = attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt);
        const QString path = directory.filePath(base + QStringLiteral(".corrupt-") + stamp + suffix
                                                + QStringLiteral(".json"));
        if (QFileInfo::exists(path))
            continue;  // two broken files within one second
        if (writeNewFile(path, bytes))
            return path;
        if (!QFileInfo::exists(path))
            return std::nullopt;  // the directory refuses new files
    }
    return std::nullopt;
}

SessionRepository::Saved SessionRepository::save(const SessionLibrary& library) const
{
    const QFileInfo info(m_filePath);
    const QString directory = info.absolutePath();
    if (!QDir().mkpath(directory))
        throw StorageError(directory, EACCES, LLater(QStringLiteral("Could not create the folder %@"), directory));

    const QByteArray encoded = encode(library);

    // From the read of the file to the rename of the new one, no other copy of
    // the application saves.
    const LibraryLock lock(m_filePath);
    // Under the lock no other copy is between its writes: what a save killed
    // before its end left beside the file is nobody's.
    if (lock.isHeld())
        FileReplacement::removeLeftovers(m_filePath);

    Saved saved{library, {}, {}};
    // Only a library becomes the backup: a file that cannot be decoded is kept
    // in its copy, and the backup keeps the last good version.
    bool rotate = false;
    const std::optional<QByteArray> current = readCurrent();
    const std::optional<QByteArray> currentHash = current ? std::optional(contentHash(*current)) : std::nullopt;
    // Read after the file: a save under way records its new version before the
    // file takes its place.
    const QList<QByteArray> lineage = LibraryLineage::read(m_filePath);
    if (current) {
        std::optional<SessionLibrary> onDisk;
        try {
            onDisk = decode(*current);
        } catch (const ModelDecodingError& error) {
            // Never replace a library that could not be read unless a copy of it
            // exists: the in-memory library does not hold what that file held.
            const std::optional<QString> copy = preserveCorrupt(*current);
            if (!copy)
                throw LoadError(std::nullopt, error);
            // Broken since this copy read it (a load of these bytes told the user
            // already): what it held, another copy's sessions maybe, is in the copy only.
            std::lock_guard guard(m_known->mutex);
            if (!m_known->valid || m_known->hash != *currentHash)
                saved.notice = describeLoadError(copy, error);
        }
        rotate = onDisk.has_value();
        if (onDisk) {
            std::optional<SessionLibrary> base;
            std::optional<QStringList> knownCopies;
            {
                std::lock_guard guard(m_known->mutex);
                if (!m_known->valid) {
                    base = SessionLibrary();  // never read: everything in the file is kept
                } else if (m_known->hash != *currentHash) {
                    base = knownBase(lineage, *currentHash);
                    knownCopies = m_known->corruptCopies;
                }
            }
            if (knownCopies)
                base = mergeBase(*base, *knownCopies, corruptCopies());
            // Another copy wrote since this one last read or wrote: take its
            // changes in rather than write over them.
            if (base) {
                LibraryMerge::Result merged = LibraryMerge::merge(*base, library, *onDisk);
                saved = Saved{std::move(merged.library), std::move(merged.conflicts), {}};
            }
        }
    }

    const QByteArray bytes = saved.library == library ? encoded : encode(saved.library);
    // A save that changes nothing (the one at quit, most often) writes nothing: the
    // backup keeps the version before the last change, instead of becoming a
    // second copy of the file.
    if (current && *current == bytes) {
        remember(bytes, saved.library);
        return saved;
    }
    LibraryLineage::write(m_filePath, LibraryLineage::extended(lineage, currentHash, contentHash(bytes)));
    if (const auto failure = FileReplacement::replace(m_filePath, bytes, rotate ? backupPath() : QString()))
        throw StorageError(m_filePath, failure->errorNumber);
    remember(bytes, saved.library);
    return saved;
}

std::optional<SessionRepository::OutsideChange> SessionRepository::outsideChange() const
{
    const std::optional<FileStamp> stamp = stampOf(m_filePath);
    OutsideChange change;
    QStringList knownCopies;
    {
        std::lock_guard guard(m_known->mutex);
        if (!m_known->valid || !stamp || (m_known->stamp && *m_known->stamp == *stamp))
            return std::nullopt;
        change.base = m_known->library;
        change.baseHash = m_known->hash;
        knownCopies = m_known->corruptCopies;
    }
    try {
        const std::optional<QByteArray> bytes = readCurrent();
        if (!bytes)
            return std::nullopt;
        change.hash = contentHash(*bytes);
        if (change.hash == change.baseHash) {
            // Touched, or written with the same content: only the stamp is new.
            std::lock_guard guard(m_known->mutex);
            if (m_known->hash == change.hash)
                m_known->stamp = stamp;
            return std::nullopt;
        }
        change.library = decode(*bytes);
        change.corruptCopies = corruptCopies();
        if (!LibraryLineage::descends(LibraryLineage::read(m_filePath), change.baseHash, change.hash))
            change.base = SessionLibrary();
        change.base = mergeBase(change.base, knownCopies, change.corruptCopies);
    } catch (const OVError&) {
        return std::nullopt;  // the next save copies a broken file aside
    }
    return change;
}

bool SessionRepository::adopt(const OutsideChange& change) const
{
    std::lock_guard guard(m_known->mutex);
    if (!m_known->valid || m_known->hash != change.baseHash)
        return false;
    m_known->hash = change.hash;
    m_known->library = change.library;
    // Broken files copied aside before it are dealt with by the merge that took it in.
    m_known->corruptCopies = change.corruptCopies;
    m_known->stamp.reset();  // the next check reads the file once and learns it
    return true;
}
