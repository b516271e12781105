/*
 * Implements SFTPClient's lifecycle, its path helpers and the plain file-system operations on top
 * of SFTPConnection. Each operation writes a request body with SFTPWriter, blocks on the
 * connection's request under the given SFTPWait, and turns the reply into a result through the
 * shared parsers (parseNames, parseAttrs, parseHandle, checkStatus), which throw SFTPError when
 * the server refuses. A listing is built in two steps: readFolder appends READDIR replies until
 * end of folder or the limits, then finishListing STATs the links in a sliding window to mark
 * those leading to folders, and sorts. relistFolder runs the same steps but hands back the
 * previous listing when nothing changed, and removeRecursively walks depth-first under WalkDepth
 * and WalkListing.
 */
#include "OVSFTP/SFTPClient.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSFTP/SFTPText.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

// The OpenSSH extension name; whether it appears in the connection's extensions decides which
// request rename sends.
const QString kPosixRename = QStringLiteral("posix-rename@openssh.com");

// The body of every request whose only argument is a path: that path as one SFTP string.
SFTPWriter pathBody(const QString& path)
{
    SFTPWriter body;
    body.string(path);
    return body;
}

}  // namespace

// The message is the system's text for the error number, then ": ", then the path as ByteNames
// shows it.
SFTPLocalFileError::SFTPLocalFileError(int error_, const QString& path_)
    : OVError(sftpSystemMessage(error_) + QStringLiteral(": ") + ByteNames::display(path_)), error(error_), path(path_)
{
}

// ---- lifecycle ----------------------------------------------------------------

SFTPClient::SFTPClient(std::shared_ptr<SFTPConnection> connection) : m_connection(std::move(connection)) {}

std::shared_ptr<SFTPClient> SFTPClient::connect(const QString& executable, const QStringList& arguments,
                                                const SFTPConnection::Environment& environment,
                                                std::chrono::milliseconds answerTimeout)
{
    auto connection = SFTPConnection::open(executable, arguments, environment, answerTimeout);
    std::shared_ptr<SFTPClient> client(new SFTPClient(std::move(connection)));
    // The server key is the SHA-256 of the executable's encoded name and of each argument behind a
    // zero byte, so the arguments "a","bc" and "ab","c" hash differently.
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QFile::encodeName(executable));
    for (const QString& argument : arguments) {
        key.addData(QByteArrayView("\0", 1));
        key.addData(argument.toUtf8());
    }
    // Hex of the 32-byte digest, 64 characters.
    client->m_serverKey = QString::fromLatin1(key.result().toHex());
    return client;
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
    // Traced: "/" stays "/"; "/a/b/" loses its slash, finds the last one at 2 and gives "/a"; "/a"
    // finds it at 0 and gives "/"; "a" has none and gives ".".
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
    // Empty components are skipped, so "/a/b/" gives "b", while "/" or "" has none and is returned
    // as it is.
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return components.isEmpty() ? path : components.last();
}

LaterText SFTPClient::notRegularFileText(const QString& path)
{
    return LLater(QStringLiteral("“%@” is not a regular file."), ByteNames::display(name(path)));
}

QString SFTPClient::join(const QString& base, const QString& name)
{
    // Built at its exact length: a path made by adding up strings keeps the room
    // its growing reserved, nearly twice its size, and every entry of a large
    // folder holds one.
    const bool slash = base.endsWith(QLatin1Char('/'));
    QString path;
    // For base "/home" and name "x": 5 + 1 + 1 = 7 characters, with no regrowth.
    path.reserve(base.size() + (slash ? 0 : 1) + name.size());
    path.append(base);
    if (!slash)
        path.append(QLatin1Char('/'));
    path.append(name);
    return path;
}

bool SFTPClient::isSafeLocalName(const QString& name)
{
    // Rejects any name that would refer to the folder itself or its parent, reach into another
    // folder, or hold a NUL.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// ---- operations ---------------------------------------------------------------

QString SFTPClient::realPath(const QString& path, const SFTPWait& wait)
{
    // Only the first entry is decoded; a reply holding none is treated as malformed.
    const auto names = parseNames(m_connection->request(SFTPPacketType::realpath, pathBody(path).data, wait), path, 1);
    if (names.empty())
        throw SFTPError(SFTPStatus::badMessage, QStringLiteral("empty REALPATH reply"));
    return names.front().name;
}

SFTPAttributes SFTPClient::attributes(const QString& path, bool followLinks, const SFTPWait& wait)
{
    // STAT follows a link to its target; LSTAT describes the link itself.
    const auto type = followLinks ? SFTPPacketType::stat : SFTPPacketType::lstat;
    return parseAttrs(m_connection->request(type, pathBody(path).data, wait), path);
}

bool SFTPClient::exists(const QString& path, const SFTPWait& wait)
{
    try {
        // LSTAT, so a link whose target is gone still counts as existing. Only noSuchFile means
        // false; any other failure propagates.
        attributes(path, false, wait);
        return true;
    } catch (const SFTPError& e) {
        if (e.status == SFTPStatus::noSuchFile)
            return false;
        throw;
    }
}

QByteArray SFTPClient::openDirectory(const QString& path, const SFTPWait& wait)
{
    return parseHandle(m_connection->request(SFTPPacketType::opendir, pathBody(path).data, wait), path);
}

void SFTPClient::closeInBackground(const QByteArray& handle)
{
    // Nobody waits for the reply; it is matched by id and dropped.
    SFTPWriter body;
    body.bytes(handle);
    m_connection->send(SFTPPacketType::close, body.data);
}

void SFTPClient::readFolder(SFTPListing& listing, const SFTPWait& wait, const SFTPListingLimits& limits)
{
    const QString& path = listing.folder();
    const QByteArray handle = openDirectory(path, wait);
    // Closes the handle on every exit, including a failed READDIR or a cancellation, without
    // waiting for the reply.
    ScopeExit closer([this, handle] { closeInBackground(handle); });

    SFTPWriter readdir;
    readdir.bytes(handle);
    // Carried over all replies so the name-byte limit holds for the whole folder, not for each
    // reply.
    qsizetype nameBytes = 0;
    // Each reply is taken into the listing as it comes and dropped: only the
    // compact entries stay.
    for (bool full = false; !full;) {
        const SFTPResponse response = m_connection->request(SFTPPacketType::readdir, readdir.data, wait);
        // A status reply ends the loop: eof is the normal end, any other status fails naming the
        // folder.
        if (response.type == SFTPPacketType::status) {
            const auto [status, message] = parseStatus(response.payload);
            if (status == SFTPStatus::eof)
                break;
            throw SFTPError(status, message, path);
        }
        // True once the limits are reached: the loop stops asking, and the listing is marked
        // truncated.
        full = appendNames(listing, response, limits, nameBytes);
    }
}

std::vector<bool> SFTPClient::linkTargetsAreFolders(const SFTPListing& listing, const std::vector<uint32_t>& links,
                                                    const SFTPWait& wait)
{
    // A link that cannot be followed never fails the listing. The STATs go out
    // ahead of their replies, a window at a time, so a folder of links costs a few
    // round trips, not one each.
    constexpr size_t statWindow = 256;
    // Links that are never answered stay false. With 600 links, 0..255 go out first; each later
    // turn sends one more, so at most 256 are outstanding.
    std::vector<bool> folders(links.size(), false);
    std::vector<std::shared_ptr<SFTPPendingReply>> inFlight(links.size());
    size_t sent = 0;
    for (size_t next = 0; next < links.size(); ++next) {
        for (; sent < links.size() && sent < next + statWindow; ++sent) {
            try {
                // A send that fails leaves its slot empty, and that link is then skipped as not a
                // folder.
                inFlight[sent] = m_connection->send(SFTPPacketType::stat, pathBody(listing.path(links[sent])).data);
            } catch (const SFTPError&) {
            }
        }
        // Moved out, so each reply is released once read.
        const std::shared_ptr<SFTPPendingReply> reply = std::move(inFlight[next]);
        if (!reply)
            continue;
        try {
            const SFTPResponse response = reply->wait(wait);
            // Only an ATTRS reply is read; a status reply, say for a broken link, leaves false.
            if (response.type == SFTPPacketType::attrs)
                folders[next] = parseAttrs(response, listing.path(links[next])).isDirectory();
        } catch (const SFTPError&) {
        }
    }
    return folders;
}

namespace {

std::vector<uint32_t> linksOf(const SFTPListing& listing)
{
    std::vector<uint32_t> links;
    for (size_t i = 0; i < listing.size(); ++i) {
        if (listing.isSymlink(i))
            links.push_back(uint32_t(i));
    }
    return links;
}

}  // namespace

void SFTPClient::finishListing(SFTPListing& listing, const SFTPWait& wait)
{
    // A link counts as a folder when its target is one.
    const std::vector<uint32_t> links = linksOf(listing);
    // Each result lines up with the link index at the same position in `links`.
    const std::vector<bool> folders = linkTargetsAreFolders(listing, links, wait);
    for (size_t i = 0; i < links.size(); ++i) {
        // Only ever sets true; other links keep what the listing already holds.
        if (folders[i])
            listing.setLinkTargetIsDirectory(links[i], true);
    }
    // Sorted after the marking, since folders (and links to them) sort first.
    listing.sort();
    // A large listing lives on (as the browser's rows are made, or while a walk
    // goes below it) at the size it needs, not at the room its growth reserved.
    listing.shrink();
}

SFTPListing SFTPClient::listFolder(const QString& path, const SFTPWait& wait, const SFTPListingLimits& limits)
{
    SFTPListing listing(path);
    readFolder(listing, wait, limits);
    finishListing(listing, wait);
    return listing;
}

std::shared_ptr<const SFTPListing> SFTPClient::relistFolder(const QString& path,
                                                            std::shared_ptr<const SFTPListing> previous,
                                                            const SFTPWait& wait, const SFTPListingLimits& limits)
{
    // Without a previous listing of this same folder there is nothing to compare, so it is listed
    // afresh.
    if (!previous || previous->folder() != path)
        return std::make_shared<const SFTPListing>(listFolder(path, wait, limits));
    SFTPListing listing(path);
    // Set before reading, so matchesPrevious can tell afterwards whether the entries came as
    // before.
    listing.compareWith(previous);
    readFolder(listing, wait, limits);
    if (listing.matchesPrevious()) {
        // Same entries, yet a link's target may have changed kind, so the previous listing's links
        // are STATed again and compared with what it recorded.
        const std::vector<uint32_t> links = linksOf(*previous);
        const std::vector<bool> folders = linkTargetsAreFolders(*previous, links, wait);
        bool same = true;
        for (size_t i = 0; i < links.size() && same; ++i)
            same = folders[i] == previous->isDirectory(links[i]);
        if (same)
            return previous;
    }
    // Comparing ends before the listing is finished as a new one.
    listing.stopComparing();
    finishListing(listing, wait);
    return std::make_shared<const SFTPListing>(std::move(listing));
}

std::vector<SFTPFileInfo> SFTPClient::list(const QString& path, const SFTPWait& wait, const SFTPListingLimits& limits)
{
    const SFTPListing listing = listFolder(path, wait, limits);
    // A truncated listing would silently drop entries, so list fails instead.
    if (listing.truncated)
        throw SFTPError(SFTPStatus::failure, LLater(QStringLiteral("The folder has too many entries")), path);
    return listing.entries();
}

void SFTPClient::makeDirectory(const QString& path, uint32_t permissions, const SFTPWait& wait)
{
    SFTPWriter body;
    body.string(path).attrs(permissions);
    checkStatus(m_connection->request(SFTPPacketType::mkdir, body.data, wait), path);
}

void SFTPClient::createFile(const QString& path, uint32_t permissions, const SFTPWait& wait)
{
    SFTPWriter open;
    // Create with exclusive fails when the path already exists; the file is closed at once,
    // leaving it empty.
    open.string(path).u32(SFTPOpenFlags::write | SFTPOpenFlags::create | SFTPOpenFlags::exclusive).attrs(permissions);
    const QByteArray handle = parseHandle(m_connection->request(SFTPPacketType::open, open.data, wait), path);
    SFTPWriter close;
    close.bytes(handle);
    // No path given, so a failed CLOSE names none.
    checkStatus(m_connection->request(SFTPPacketType::close, close.data, wait), std::nullopt);
}

bool SFTPClient::offersPosixRename() const
{
    return m_connection->extensions().contains(kPosixRename);
}

void SFTPClient::rename(const QString& from, const QString& to, const SFTPWait& wait)
{
    SFTPWriter body;
    // posix-rename, sent as EXTENDED, replaces an existing target; the plain RENAME otherwise.
    if (offersPosixRename()) {
        body.string(kPosixRename).string(from).string(to);
        checkStatus(m_connection->request(SFTPPacketType::extended, body.data, wait), from);
    } else {
        body.string(from).string(to);
        checkStatus(m_connection->request(SFTPPacketType::rename, body.data, wait), from);
    }
}

void SFTPClient::renameWithoutReplacing(const QString& from, const QString& to, const SFTPWait& wait)
{
    SFTPWriter body;
    body.string(from).string(to);
    // Always the plain RENAME, even on a server offering posix-rename.
    checkStatus(m_connection->request(SFTPPacketType::rename, body.data, wait), from);
}

void SFTPClient::removeFile(const QString& path, const SFTPWait& wait)
{
    checkStatus(m_connection->request(SFTPPacketType::remove, pathBody(path).data, wait), path);
}

void SFTPClient::removeDirectory(const QString& path, const SFTPWait& wait)
{
    checkStatus(m_connection->request(SFTPPacketType::rmdir, pathBody(path).data, wait), path);
}

void SFTPClient::removeRecursively(const QString& path, const SFTPWait& wait)
{
    // Held until return, so the depth limit counts every level of this recursion.
    const WalkDepth level(path);
    // LSTAT, so the walk never goes through a link.
    const SFTPAttributes attrs = attributes(path, false, wait);
    // A link, also one to a folder, is removed as a link and never followed.
    if (!attrs.isDirectory()) {
        removeFile(path, wait);
        return;
    }
    // The folder's listing stays counted against the walk limits until its entries are removed.
    const WalkListing children(*this, path, wait);
    for (size_t i = 0; i < children->size(); ++i) {
        // Checked between entries, so a cancelled removal stops before the next request.
        wait.cancel.throwIfCancelled();
        const SFTPFileInfo child = (*children)[i];
        // A child taken as a folder is LSTATed again on entry, so one that is a link is still
        // removed as a link.
        if (child.attributes.isDirectory())
            removeRecursively(child.path, wait);
        else
            removeFile(child.path, wait);
    }
    // Last, once every entry below it is gone.
    removeDirectory(path, wait);
}
