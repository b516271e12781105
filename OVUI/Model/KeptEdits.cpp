#include "OVUI/Model/KeptEdits.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/FileReplacement.h"
#include "OVPlatform/Core/PrivateFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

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

QString recordsFolder(const QString& supportDirectory)
{
    return KeptEdits::folder(supportDirectory) + QStringLiteral("/.records");
}

bool writePrivately(const QString& path, const QByteArray& bytes)
{
    if (const auto failure = FileReplacement::replace(path, bytes)) {
        std::fprintf(stderr, "Orvalis: could not keep %s: %s\n", QFile::encodeName(path).constData(),
                     std::strerror(failure->errorNumber));
        return false;
    }
    // In a folder no one else may enter; the name is new, so nobody holds it open.
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return true;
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

struct KeptText {
    QString serverName;
    QString path;
    QString copy;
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
        if (copy.isEmpty())
            continue;
        // The server's path as its bytes: it may not be UTF-8.
        const QByteArray path = QByteArray::fromBase64(entry.value(QStringLiteral("path")).toString().toLatin1());
        kept.push_back({entry.value(QStringLiteral("server")).toString(), ByteNames::decode(path), copy});
    }
    return kept;
}

}  // namespace

namespace KeptEdits {

QString folder(const QString& supportDirectory)
{
    return supportDirectory + QStringLiteral("/Unsaved edits");
}

void keep(const QString& supportDirectory, const std::vector<UnsavedText>& texts)
{
    if (texts.empty())
        return;
    const QString into = folder(supportDirectory);
    if (!QDir().mkpath(supportDirectory) || !PrivateFolder::ensure(into, true)
        || !PrivateFolder::ensure(recordsFolder(supportDirectory), true)) {
        std::fprintf(stderr, "Orvalis: could not make the folder %s for unsaved edits\n",
                     QFile::encodeName(into).constData());
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray entries;
    for (const UnsavedText& text : texts) {
        QString path = FileBrowserModel::uniqueLocalPath(into, copyName(text.path, now));
        if (path.isEmpty())
            path = FileBrowserModel::uniqueLocalPath(into, copyName(QString(), now));
        if (path.isEmpty() || !writePrivately(path, text.bytes))
            continue;
        QJsonObject entry;
        entry.insert(QStringLiteral("server"), text.serverName);
        entry.insert(QStringLiteral("path"), QString::fromLatin1(ByteNames::encode(text.path).toBase64()));
        entry.insert(QStringLiteral("copy"), path);
        entries.append(entry);
    }
    if (entries.isEmpty())
        return;
    const QString record = recordsFolder(supportDirectory) + QLatin1Char('/')
                           + now.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz-")) + QString::number(::getpid())
                           + QStringLiteral(".json");
    writePrivately(record, QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

std::optional<ErrorMessage> takeNotice(const QString& supportDirectory)
{
    const QDir records(recordsFolder(supportDirectory));
    if (!records.exists())
        return std::nullopt;
    const QStringList files =
        records.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks, QDir::Name).mid(0, maxRecords);
    std::vector<KeptText> kept;
    for (const QString& file : files) {
        std::vector<KeptText> more = readRecord(records.filePath(file));
        std::move(more.begin(), more.end(), std::back_inserter(kept));
        // Told once: the copies themselves stay for the user.
        QFile::remove(records.filePath(file));
    }
    if (kept.empty())
        return std::nullopt;
    QStringList lines;
    for (qsizetype i = 0; i < qsizetype(kept.size()) && i < shownLines; ++i) {
        const KeptText& entry = kept[size_t(i)];
        const QString server = entry.serverName.isEmpty() ? L(QStringLiteral("its server")) : entry.serverName;
        // One file a line, each set apart: its path and its copy's may wrap.
        lines.append(QStringLiteral("• ")
                     + L(QStringLiteral("“%1$@” on %2$@: kept in “%3$@”"), ByteNames::display(entry.path),
                         ByteNames::display(server), ByteNames::display(entry.copy)));
    }
    if (qsizetype(kept.size()) > shownLines)
        lines.append(L(QStringLiteral("and %@ more"), QString::number(qsizetype(kept.size()) - shownLines)));
    return ErrorMessage(L(QStringLiteral("Unsaved edits were kept")),
                        L(QStringLiteral("Orvalis was ended while these remote files had unsaved edits. Their text "
                                         "was kept on this computer; the files on the servers were not "
                                         "changed:\n%@"),
                          lines.join(QLatin1Char('\n'))));
}

}  // namespace KeptEdits
