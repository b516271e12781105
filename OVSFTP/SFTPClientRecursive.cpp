#include "SFTPClient.h"

#include "SFTPText.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Local names in the order an upload sends them: by Unicode scalar value after
// canonical composition, case-sensitive and independent of the locale.
bool scalarOrder(const QString& a, const QString& b)
{
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

QStringList localChildren(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        throw SFTPLocalFileError(errno, folder);
    QStringList names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
            names.append(QFile::decodeName(n));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw SFTPLocalFileError(error, folder);
    return names;
}

QString localChild(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

}  // namespace

// ---- measures -----------------------------------------------------------------

uint64_t SFTPClient::totalSize(const QString& path, const CancellationToken& cancel)
{
    const SFTPAttributes attrs = attributes(path, true);
    if (!attrs.isDirectory())
        return attrs.size.value_or(0);
    uint64_t sum = 0;
    // Entries are judged by their listed attributes: a link inside the tree counts
    // as its own size and is never followed.
    for (const SFTPFileInfo& entry : list(path)) {
        cancel.throwIfCancelled();
        if (entry.attributes.isDirectory())
            sum += totalSize(entry.path, cancel);
        else
            sum += entry.attributes.size.value_or(0);
    }
    return sum;
}

uint64_t SFTPClient::localSize(const QString& localPath)
{
    namespace fs = std::filesystem;
    const fs::path root(QFile::encodeName(localPath).toStdString());
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    if (error || !fs::exists(status))
        return 0;
    if (!fs::is_directory(status)) {
        struct stat info {};
        return ::lstat(root.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
    }
    uint64_t sum = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    if (error)
        return 0;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            error.clear();
            continue;
        }
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            sum += uint64_t(info.st_size);
    }
    return sum;
}

// ---- upload -------------------------------------------------------------------

void SFTPClient::uploadItem(const QString& localPath, const QString& remotePath, const SFTPProgress& progress,
                            const CancellationToken& cancel)
{
    Counter base;
    uploadItem(localPath, remotePath, base, progress, cancel);
}

void SFTPClient::uploadItem(const QString& localPath, const QString& remotePath, Counter& base,
                            const SFTPProgress& progress, const CancellationToken& cancel)
{
    cancel.throwIfCancelled();
    const QByteArray local = QFile::encodeName(localPath);
    struct stat info {};
    if (::lstat(local.constData(), &info) != 0)
        throw SFTPLocalFileError(errno, localPath);

    if (S_ISLNK(info.st_mode)) {
        // Only a link to a regular file is sent (with the target's contents).
        struct stat target {};
        if (::stat(local.constData(), &target) != 0 || !S_ISREG(target.st_mode))
            return;
    } else if (S_ISDIR(info.st_mode)) {
        // An existing remote item of that name is reused: uploads merge.
        if (!exists(remotePath))
            makeDirectory(remotePath, 0755);
        QStringList children = localChildren(localPath);
        std::stable_sort(children.begin(), children.end(), scalarOrder);
        for (const QString& child : children)
            uploadItem(localChild(localPath, child), join(remotePath, child), base, progress, cancel);
        return;
    } else if (!S_ISREG(info.st_mode)) {
        // A FIFO, socket or device: reading it would block or never end.
        return;
    }

    const uint64_t start = base.value;
    const SFTPProgress perFile = [&](uint64_t n) {
        if (progress)
            progress(start + n);
    };
    upload(localPath, remotePath, perFile, cancel);
    base.value = start + localSize(localPath);
    if (progress)
        progress(base.value);
}

// ---- download -----------------------------------------------------------------

std::vector<SFTPError> SFTPClient::downloadItem(const QString& remotePath, const QString& localPath,
                                                const SFTPProgress& progress, const CancellationToken& cancel)
{
    Counter base;
    base.topLevel = localPath;
    std::vector<SFTPError> skipped;
    try {
        downloadItem(remotePath, localPath, base, progress, cancel, skipped);
    } catch (...) {
        // Only what this download created is removed, never an item the user
        // already had. A single file never needs it: it is renamed into place only
        // when complete.
        if (base.createdTopLevel) {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(localPath).toStdString()), ignored);
        }
        throw;
    }
    return skipped;
}

void SFTPClient::downloadItem(const QString& remotePath, const QString& localPath, Counter& base,
                              const SFTPProgress& progress, const CancellationToken& cancel,
                              std::vector<SFTPError>& skipped)
{
    cancel.throwIfCancelled();
    const SFTPAttributes attrs = attributes(remotePath, true);
    if (!attrs.permissions)
        return;

    if (attrs.isRegularFile()) {
        const uint64_t start = base.value;
        const SFTPProgress perFile = [&](uint64_t n) {
            if (progress)
                progress(start + n);
        };
        download(remotePath, localPath, perFile, cancel);
        base.value = start + attrs.size.value_or(0);
        if (progress)
            progress(base.value);
        return;
    }
    if (!attrs.isDirectory())
        return;  // FIFOs, sockets, devices

    if (::mkdir(QFile::encodeName(localPath).constData(), 0777) != 0)
        throw SFTPLocalFileError(errno, localPath);
    if (localPath == base.topLevel)
        base.createdTopLevel = true;
    for (const SFTPFileInfo& entry : list(remotePath)) {
        if (entry.isSymlink() && entry.linkTargetIsDirectory)
            continue;
        // A name from the server becomes a local path component only when it
        // cannot climb out of (or reach across) the folder being filled.
        if (!isSafeLocalName(entry.name)) {
            skipped.push_back(SFTPError(SFTPStatus::badMessage, sftpText("Invalid file name"), entry.path));
            continue;
        }
        downloadItem(entry.path, localChild(localPath, entry.name), base, progress, cancel, skipped);
    }
}
