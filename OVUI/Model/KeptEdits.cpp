#include "OVUI/Model/KeptEdits.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/FileReplacement.h"
#include "OVPlatform/Core/OVError.h"
#include "OVPlatform/Core/PrivateFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records past these are left alone: the folder is ours, but a notice that reads
// without end would hold up the start.
constexpr qsizetype maxRecords = 64;
constexpr qint64 maxRecordSize = 1 << 20;
constexpr qsizetype shownLines = 10;
// The remote name's part of a copy's name: room is left for the time and a number
// within the 255 bytes a file name may take.
constexpr qsizetype maxNameLength = 100;

QString recordsFolder(const QString& directory)
{
    return KeptEdits::folder(directory) + QStringLiteral("/.records");
}

// 0 when written, else the error number.
int writePrivately(const QString& path, const QByteArray& bytes)
{
    if (const auto failure = FileReplacement::replace(path, bytes))
        return failure->errorNumber ? failure->errorNumber : EIO;
    // In a folder no one else may enter; the name is new, so nobody holds it open.
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return 0;
}

// "name 2026-05-04 17.30.12.ext" for the remote file "/…/name.ext": never a path
// of the server's, and a name the local file system takes.
QString copyName(const QString& remotePath, const QDateTime& at)
{
    QString name = remotePath.mid(remotePath.lastIndexOf(QLatin1Char('/')) + 1).left(maxNameLength);
    const QString stamp = at.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.insert(dot, QLatin1Char(' ') + stamp);
    else
        name += (name.isEmpty() ? QString() : QStringLiteral(" ")) + stamp;
    return name;
}

// The folders a text may be kept in, in order: the data folder (it outlives a
// restart), then the runtime folder (in memory on a desktop: it takes a text when
// the disk is full).
QStringList places(const AppPaths& paths)
{
    QStringList places;
    for (const QString& directory : {paths.supportDirectory, paths.runtimeDirectory}) {
        if (!directory.isEmpty() && !places.contains(directory))
            places.append(directory);
    }
    return places;
}

// Makes `directory`'s folder for kept text and its records; 0 when both are
// there and private, else why not.
int prepare(const QString& directory)
{
    errno = 0;
    if (!QDir().mkpath(directory) || !PrivateFolder::ensure(KeptEdits::folder(directory), true)
        || !PrivateFolder::ensure(recordsFolder(directory), true))
        return errno ? errno : EACCES;
    return 0;
}

struct KeptText {
    QString serverName;
    QString path;
    QString copy;            // empty when the text was lost
    int lostError = 0;       // why it was lost
    bool temporary = false;  // kept in the runtime folder
};

std::vector<KeptText> readRecord(const QString& file)
{
    QFile record(file);
    if (!record.open(QIODevice::ReadOnly) || record.size() > maxRecordSize)
        return {};
    std::vector<KeptText> kept;
    const QJsonArray entries = QJsonDocument::fromJson(record.readAll()).array();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QString copy = entry.value(QStringLiteral("copy")).toString();
        const int lostError = entry.value(QStringLiteral("lost")).toInt();
        if (copy.isEmpty() && lostError == 0)
            continue;
        // The server's path as its bytes: it may not be UTF-8.
        const QByteArray path = QByteArray::fromBase64(entry.value(QStringLiteral("path")).toString().toLatin1());
        kept.push_back({entry.value(QStringLiteral("server")).toString(), ByteNames::decode(path), copy,
                        copy.isEmpty() ? lostError : 0, entry.value(QStringLiteral("temporary")).toBool()});
    }
    return kept;
}

// When no record can be written (both folders' disks full), a lost text is still
// told: an empty file needs no data block, only a name, so the name carries the
// loss: "lost-<time>-<pid>-<n>-<errno>-<w|t>-<the remote path's bytes, base64url>",
// with only the path's end ('t') when the whole would not fit a file name.
const QString markerPrefix = QStringLiteral("lost-");
constexpr qsizetype maxMarkerName = 250;

bool writeMarker(const QString& recordsFolder, const QString& stem, int error, const QString& remotePath)
{
    QByteArray bytes = ByteNames::encode(remotePath);
    const QString head = markerPrefix + stem + u'-' + QString::number(error) + u'-';
    const qsizetype room = (maxMarkerName - head.size() - 2) / 4 * 3;
    const bool whole = bytes.size() <= room;
    if (!whole) {
        bytes = bytes.right(room);
        // From the start of a character.
        while (!bytes.isEmpty() && (uchar(bytes.front()) & 0xC0) == 0x80)
            bytes.remove(0, 1);
    }
    const QString name = head + (whole ? u'w' : u't') + u'-'
                         + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
    const QByteArray path = QFile::encodeName(recordsFolder + u'/' + name);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::optional<KeptText> readMarker(const QString& name)
{
    // time (three parts), pid, n, errno, w|t, then the path, whose base64url may
    // hold '-' itself.
    QStringList parts;
    qsizetype from = markerPrefix.size();
    for (int i = 0; i < 7; ++i) {
        const qsizetype dash = name.indexOf(u'-', from);
        if (dash < 0)
            return std::nullopt;
        parts.append(name.mid(from, dash - from));
        from = dash + 1;
    }
    parts.append(name.mid(from));
    if (parts[6] != u"w" && parts[6] != u"t")
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(parts[7].toLatin1(), QByteArray::Base64UrlEncoding);
    if (!decoded)
        return std::nullopt;
    const QString path = (parts[6] == u"t" ? QStringLiteral("…") : QString()) + ByteNames::decode(*decoded);
    return KeptText{QString(), path, QString(), std::max(parts[5].toInt(), 1), false};
}

}  // namespace

namespace KeptEdits {

QString folder(const QString& directory)
{
    return directory + QStringLiteral("/Unsaved edits");
}

void keep(const AppPaths& paths, const std::vector<UnsavedText>& texts)
{
    if (texts.empty())
        return;
    const QStringList directories = places(paths);
    // Each folder is made at most once; a folder that cannot be made is passed over.
    std::vector<std::optional<int>> prepared(size_t(directories.size()));
    const auto ready = [&](qsizetype i) {
        if (!prepared[size_t(i)])
            prepared[size_t(i)] = prepare(directories[i]);
        return *prepared[size_t(i)];
    };
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray entries;
    for (const UnsavedText& text : texts) {
        QJsonObject entry;
        entry.insert(QStringLiteral("server"), text.serverName);
        entry.insert(QStringLiteral("path"), QString::fromLatin1(ByteNames::encode(text.path).toBase64()));
        int error = ENOENT;
        for (qsizetype i = 0; i < directories.size(); ++i) {
            if ((error = ready(i)) != 0)
                continue;
            const QString into = folder(directories[i]);
            QString path = FileBrowserModel::uniqueLocalPath(into, copyName(text.path, now));
            if (path.isEmpty())
                path = FileBrowserModel::uniqueLocalPath(into, copyName(QString(), now));
            if (path.isEmpty()) {
                error = EEXIST;
                continue;
            }
            if ((error = writePrivately(path, text.bytes)) == 0) {
                entry.insert(QStringLiteral("copy"), path);
                if (directories[i] != paths.supportDirectory)
                    entry.insert(QStringLiteral("temporary"), true);
                break;
            }
        }
        if (error != 0) {
            std::fprintf(stderr, "Orvalis: the unsaved text of %s could not be kept: %s\n",
                         ByteNames::display(text.path).toLocal8Bit().constData(), std::strerror(error));
            entry.insert(QStringLiteral("lost"), error);
        }
        entries.append(entry);
    }
    // The record is small: where the disk is full, the runtime folder still takes
    // it, so even a lost text is told at the next start.
    const QByteArray record = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    const QString name = now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz-")) + QString::number(::getpid())
                         + QStringLiteral(".json");
    for (qsizetype i = 0; i < directories.size(); ++i) {
        if (ready(i) == 0 && writePrivately(recordsFolder(directories[i]) + QLatin1Char('/') + name, record) == 0)
            return;
    }
    // Not even the record: each lost text is told by an empty file's name, which
    // a full disk still takes where the folder has room for a name.
    const QString stem = now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz-")) + QString::number(::getpid());
    for (qsizetype n = 0; n < entries.size(); ++n) {
        const QJsonObject entry = entries[n].toObject();
        const int error = entry.value(QStringLiteral("lost")).toInt();
        if (error == 0)
            continue;
        const QString path = texts[size_t(n)].path;
        bool told = false;
        for (qsizetype i = 0; i < directories.size() && !told; ++i)
            told = ready(i) == 0
                   && writeMarker(recordsFolder(directories[i]), stem + u'-' + QString::number(n), error, path);
        if (!told)
            std::fprintf(stderr, "Orvalis: the loss of the unsaved text of %s could not be recorded\n",
                         ByteNames::display(path).toLocal8Bit().constData());
    }
}

std::optional<ErrorMessage> takeNotice(const AppPaths& paths)
{
    std::vector<KeptText> kept;
    for (const QString& directory : places(paths)) {
        const QString folder = recordsFolder(directory);
        // Only a folder of the user's own is read: another's records could name
        // anything.
        if (!QFileInfo::exists(folder) || !PrivateFolder::ensure(folder, false))
            continue;
        const QDir records(folder);
        const QStringList files = records
                                      .entryList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks, QDir::Name)
                                      .mid(0, maxRecords);
        for (const QString& file : files) {
            std::vector<KeptText> more = readRecord(records.filePath(file));
            std::move(more.begin(), more.end(), std::back_inserter(kept));
            // Told once: the copies themselves stay for the user.
            QFile::remove(records.filePath(file));
        }
        const QStringList markers =
            records.entryList({markerPrefix + u'*'}, QDir::Files | QDir::NoSymLinks, QDir::Name).mid(0, maxRecords);
        for (const QString& marker : markers) {
            if (std::optional<KeptText> lost = readMarker(marker))
                kept.push_back(std::move(*lost));
            QFile::remove(records.filePath(marker));
        }
    }
    if (kept.empty())
        return std::nullopt;
    bool anyLost = false;
    bool anyTemporary = false;
    for (const KeptText& entry : kept) {
        anyLost = anyLost || entry.copy.isEmpty();
        anyTemporary = anyTemporary || entry.temporary;
    }
    // Worded when shown: the alert follows a switch of the language.
    const auto message = [kept, anyLost, anyTemporary] {
        QStringList lines;
        for (qsizetype i = 0; i < qsizetype(kept.size()) && i < shownLines; ++i) {
            const KeptText& entry = kept[size_t(i)];
            const QString server = entry.serverName.isEmpty() ? L(QStringLiteral("its server")) : entry.serverName;
            // One file a line, each set apart: its path and its copy's may wrap.
            if (entry.copy.isEmpty())
                lines.append(QStringLiteral("• ")
                             + L(QStringLiteral("“%1$@” on %2$@: lost (%3$@)"), ByteNames::display(entry.path),
                                 ByteNames::display(server), systemErrorText(entry.lostError)));
            else
                lines.append(QStringLiteral("• ")
                             + L(QStringLiteral("“%1$@” on %2$@: kept in “%3$@”"), ByteNames::display(entry.path),
                                 ByteNames::display(server), ByteNames::display(entry.copy)));
        }
        if (qsizetype(kept.size()) > shownLines)
            lines.append(L(QStringLiteral("and %@ more"), QString::number(qsizetype(kept.size()) - shownLines)));
        QString message =
            anyLost
                ? L(QStringLiteral("Orvalis was ended while these remote files had unsaved edits. Not all of their "
                                   "text could be kept on this computer; the files on the servers were not "
                                   "changed:\n%@"),
                    lines.join(QLatin1Char('\n')))
                : L(QStringLiteral("Orvalis was ended while these remote files had unsaved edits. Their text was kept "
                                   "on this computer; the files on the servers were not changed:\n%@"),
                    lines.join(QLatin1Char('\n')));
        if (anyTemporary)
            message += QStringLiteral("\n\n")
                       + L(QStringLiteral(
                           "The data folder could not take some of them, so they were kept in the runtime "
                           "folder, which the system empties when you log out or restart the computer: "
                           "move them somewhere safe."));
        return message;
    };
    return ErrorMessage(
        [anyLost] {
            return anyLost ? L(QStringLiteral("Unsaved edits were lost"))
                           : L(QStringLiteral("Unsaved edits were kept"));
        },
        message);
}

}  // namespace KeptEdits
