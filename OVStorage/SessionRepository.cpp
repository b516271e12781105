#include "OVStorage/SessionRepository.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/FileReplacement.h"
#include "OVPlatform/Core/RegularFile.h"
#include "OVStorage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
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

QString describeLoadError(const std::optional<QString>& copyPath, const ModelDecodingError& underlying)
{
    if (copyPath)
        return L("sessions.json could not be read (%1$@). A copy was saved to %2$@.", underlying.description(),
                 *copyPath);
    return L("sessions.json could not be read (%1$@). No copy of it could be made, so it is left as it is and "
             "will not be overwritten.",
             underlying.description());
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

SessionRepository::LoadError::LoadError(std::optional<QString> copyPath, ModelDecodingError underlying)
    : OVError(describeLoadError(copyPath, underlying)), m_copyPath(std::move(copyPath)),
      m_underlying(std::move(underlying))
{
}

SessionRepository::SessionRepository(QString filePath) : m_filePath(std::move(filePath)) {}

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
        throw ModelDecodingError(QString(), L("The data is not valid JSON: %1$@ at offset %2$@",
                                              parseError.errorString(), parseError.offset));
    if (!document.isObject())
        throw ModelDecodingError(QString(), L("Expected %@", QStringLiteral("an object")));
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
        return StorageError(m_filePath, EINVAL, L("%@ is a link to a file that is not a session library", m_filePath));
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

SessionLibrary SessionRepository::load() const
{
    const std::optional<QByteArray> bytes = readCurrent();
    if (!bytes)
        return SessionLibrary();
    try {
        return decode(*bytes);
    } catch (const ModelDecodingError& error) {
        // The unreadable file stays where it is; the copy keeps it safe from
        // the next save.
        throw LoadError(preserveCorrupt(*bytes), error);
    }
}

std::optional<QString> SessionRepository::preserveCorrupt(const QByteArray& bytes) const
{
    const QFileInfo info(m_filePath);
    const QDir directory = info.dir();
    const QString base = baseName(info.fileName());

    // A copy made earlier (by a load, or a save that found the file broken)
    // already keeps these bytes.
    const QStringList earlier = directory.entryList({base + QStringLiteral(".corrupt-*.json")},
                                                    QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : earlier) {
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

void SessionRepository::save(const SessionLibrary& library) const
{
    const QFileInfo info(m_filePath);
    const QString directory = info.absolutePath();
    if (!QDir().mkpath(directory))
        throw StorageError(directory, EACCES, L("Could not create the folder %@", directory));

    const QByteArray encoded = encode(library);

    if (const std::optional<QByteArray> current = readCurrent()) {
        // Never replace a library that could not be read unless a copy of it
        // exists: the in-memory library does not hold what that file held.
        try {
            decode(*current);
        } catch (const ModelDecodingError& error) {
            const std::optional<QString> copy = preserveCorrupt(*current);
            if (!copy)
                throw LoadError(std::nullopt, error);
        }
    }

    if (const auto failure = FileReplacement::replace(m_filePath, encoded, backupPath()))
        throw StorageError(m_filePath, failure->errorNumber);
}
