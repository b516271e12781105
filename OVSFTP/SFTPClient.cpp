#include "OVSFTP/SFTPClient.h"

#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPText.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cstring>

namespace {

const QString kPosixRename = QStringLiteral("posix-rename@openssh.com");

SFTPWriter pathBody(const QString& path)
{
    SFTPWriter body;
    body.string(path);
    return body;
}

// File names are ordered as people expect in a file manager: case-insensitive and
// with digit runs compared by value (file2 before file10). The C locale would drop
// the numeric ordering, so a real locale stands in for it.
QCollator fileNameCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

}  // namespace

SFTPLocalFileError::SFTPLocalFileError(int error_, const QString& path_)
    : OVError(sftpSystemMessage(error_) + QStringLiteral(": ") + ByteNames::display(path_)), error(error_), path(path_)
{
}

// ---- lifecycle ----------------------------------------------------------------

SFTPClient::SFTPClient(std::shared_ptr<SFTPConnection> connection) : m_connection(std::move(connection)) {}

std::shared_ptr<SFTPClient> SFTPClient::connect(const QString& executable, const QStringList& arguments,
                                                const SFTPConnection::Environment& environment)
{
    auto connection = SFTPConnection::open(executable, arguments, environment);
    return std::shared_ptr<SFTPClient>(new SFTPClient(std::move(connection)));
}

SFTPClient::~SFTPClient()
{
    // Without this the child would wait for more input for ever, and the reader
    // thread with it.
    close();
}

void SFTPClient::close()
{
    m_connection->close();
}

bool SFTPClient::isClosed() const
{
    return m_connection->isClosed();
}

// ---- paths --------------------------------------------------------------------

QString SFTPClient::parent(const QString& path)
{
    if (path == QLatin1String("/"))
        return path;
    QString p = path;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

QString SFTPClient::name(const QString& path)
{
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return components.isEmpty() ? path : components.last();
}

QString SFTPClient::join(const QString& base, const QString& name)
{
    if (base.endsWith(QLatin1Char('/')))
        return base + name;
    return base + QLatin1Char('/') + name;
}

bool SFTPClient::isSafeLocalName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// ---- operations ---------------------------------------------------------------

QString SFTPClient::realPath(const QString& path)
{
    const auto names = parseNames(m_connection->request(SFTPPacketType::realpath, pathBody(path).data), path);
    if (names.empty())
        throw SFTPError(SFTPStatus::badMessage, QStringLiteral("empty REALPATH reply"));
    return names.front().name;
}

SFTPAttributes SFTPClient::attributes(const QString& path, bool followLinks)
{
    const auto type = followLinks ? SFTPPacketType::stat : SFTPPacketType::lstat;
    return parseAttrs(m_connection->request(type, pathBody(path).data), path);
}

bool SFTPClient::exists(const QString& path)
{
    try {
        attributes(path, false);
        return true;
    } catch (const SFTPError& e) {
        if (e.status == SFTPStatus::noSuchFile)
            return false;
        throw;
    }
}

QByteArray SFTPClient::openDirectory(const QString& path)
{
    return parseHandle(m_connection->request(SFTPPacketType::opendir, pathBody(path).data), path);
}

void SFTPClient::closeInBackground(const QByteArray& handle)
{
    // Nobody waits for the reply; it is matched by id and dropped.
    SFTPWriter body;
    body.bytes(handle);
    m_connection->send(SFTPPacketType::close, body.data);
}

std::vector<SFTPFileInfo> SFTPClient::list(const QString& path)
{
    const QByteArray handle = openDirectory(path);
    ScopeExit closer([this, handle] { closeInBackground(handle); });

    SFTPWriter readdir;
    readdir.bytes(handle);
    std::vector<SFTPFileInfo> entries;
    for (;;) {
        const SFTPResponse response = m_connection->request(SFTPPacketType::readdir, readdir.data);
        if (response.type == SFTPPacketType::status) {
            const auto [status, message] = parseStatus(response.payload);
            if (status == SFTPStatus::eof)
                break;
            throw SFTPError(status, message, path);
        }
        for (SFTPNameEntry& entry : parseNames(response, path)) {
            if (entry.name == QLatin1String(".") || entry.name == QLatin1String(".."))
                continue;
            entries.push_back(SFTPFileInfo{entry.name, join(path, entry.name), entry.attrs, false});
        }
    }

    // A link counts as a folder when its target is one; a link that cannot be
    // followed never fails the listing.
    for (SFTPFileInfo& entry : entries) {
        if (!entry.attributes.isSymlink())
            continue;
        try {
            const SFTPResponse response = m_connection->request(SFTPPacketType::stat, pathBody(entry.path).data);
            if (response.type == SFTPPacketType::attrs)
                entry.linkTargetIsDirectory = parseAttrs(response, entry.path).isDirectory();
        } catch (const SFTPError&) {
        }
    }

    const QCollator collator = fileNameCollator();
    std::stable_sort(entries.begin(), entries.end(), [&](const SFTPFileInfo& a, const SFTPFileInfo& b) {
        if (a.isDirectory() != b.isDirectory())
            return a.isDirectory();
        return collator.compare(a.name, b.name) < 0;
    });
    return entries;
}

void SFTPClient::makeDirectory(const QString& path, uint32_t permissions)
{
    SFTPWriter body;
    body.string(path).attrs(permissions);
    checkStatus(m_connection->request(SFTPPacketType::mkdir, body.data), path);
}

void SFTPClient::createFile(const QString& path, uint32_t permissions)
{
    const QByteArray handle = openFile(path, SFTPOpenFlags::write | SFTPOpenFlags::create | SFTPOpenFlags::exclusive,
                                       permissions);
    closeHandle(handle, *m_connection);
}

void SFTPClient::rename(const QString& from, const QString& to)
{
    SFTPWriter body;
    if (m_connection->extensions().contains(kPosixRename)) {
        body.string(kPosixRename).string(from).string(to);
        checkStatus(m_connection->request(SFTPPacketType::extended, body.data), from);
    } else {
        body.string(from).string(to);
        checkStatus(m_connection->request(SFTPPacketType::rename, body.data), from);
    }
}

void SFTPClient::removeFile(const QString& path)
{
    checkStatus(m_connection->request(SFTPPacketType::remove, pathBody(path).data), path);
}

void SFTPClient::removeDirectory(const QString& path)
{
    checkStatus(m_connection->request(SFTPPacketType::rmdir, pathBody(path).data), path);
}

void SFTPClient::removeRecursively(const QString& path, const CancellationToken& cancel)
{
    const SFTPAttributes attrs = attributes(path, false);
    // A link, also one to a folder, is removed as a link and never followed.
    if (!attrs.isDirectory()) {
        removeFile(path);
        return;
    }
    for (const SFTPFileInfo& child : list(path)) {
        cancel.throwIfCancelled();
        if (child.attributes.isDirectory())
            removeRecursively(child.path, cancel);
        else
            removeFile(child.path);
    }
    removeDirectory(path);
}
