#include "OVStorage/AppPaths.h"

#include "OVL10n/L10n.h"
#include "OVStorage/StorageError.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkdir -p: creates the missing parents with default permissions and the last
// component with `mode`. An existing entry at the last component is no error
// here; the caller checks what it is.
void makePath(const QString& path, mode_t mode)
{
    const QString clean = QDir::cleanPath(path);
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !parent.isEmpty()) {
        struct stat st;
        if (::stat(QFile::encodeName(parent).constData(), &st) != 0)
            makePath(parent, 0777);
    }
    if (::mkdir(QFile::encodeName(clean).constData(), mode) != 0 && errno != EEXIST)
        throw StorageError(clean, errno);
}

[[noreturn]] void refuseForeign(const QString& path)
{
    throw StorageError(path, EACCES, LLater(QStringLiteral("%@ is owned by another user"), path));
}

}  // namespace

const AppPaths& AppPaths::standard()
{
    static const AppPaths paths = [] {
        QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (data.isEmpty())
            data = QDir::homePath() + QStringLiteral("/.local/share");
        const QString support = data + u'/' + QStringLiteral(ORV_APP_ID);
        QString runtime = qEnvironmentVariable("ORV_RUNTIME_DIR");
        if (runtime.isEmpty())
            runtime = runtimeDirectoryFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), ::getuid());
        return AppPaths{support, runtime};
    }();
    return paths;
}

QString AppPaths::runtimeDirectoryFor(const QString& desktopRuntime, uint uid)
{
    const QString own = QDir::cleanPath(desktopRuntime) + QStringLiteral("/orvalis");
    struct stat desktop;
    // By the path itself: a link there could lead anywhere.
    if (!desktopRuntime.isEmpty() && QDir::isAbsolutePath(desktopRuntime)
        && QFile::encodeName(own).size() <= longestRuntimeDirectory
        && ::lstat(QFile::encodeName(desktopRuntime).constData(), &desktop) == 0 && S_ISDIR(desktop.st_mode)
        && desktop.st_uid == uid && (desktop.st_mode & 07777) == 0700)
        return own;
    return QStringLiteral("/tmp/orv-") + QString::number(uid);
}

QString AppPaths::sessionsFile() const
{
    return supportDirectory + QStringLiteral("/sessions.json");
}

void AppPaths::prepare() const
{
    makePath(supportDirectory, 0777);
    // mkdir's EEXIST also covers a plain file at the path, which would only
    // make every later save fail. A link to a directory is fine here.
    struct stat support;
    if (::stat(QFile::encodeName(supportDirectory).constData(), &support) != 0)
        throw StorageError(supportDirectory, errno);
    if (!S_ISDIR(support.st_mode))
        throw StorageError(supportDirectory, EEXIST);
    makePath(runtimeDirectory, 0700);

    const QByteArray path = QFile::encodeName(runtimeDirectory);
    struct stat before;
    if (::lstat(path.constData(), &before) != 0)
        throw StorageError(runtimeDirectory, errno);
    if (S_ISLNK(before.st_mode)) {
        if (before.st_uid != ::getuid())
            refuseForeign(runtimeDirectory);
        throw StorageError(runtimeDirectory, ELOOP,
                           LLater(QStringLiteral("%@ is a symbolic link, not a private directory"), runtimeDirectory));
    }
    // Something else that is no directory: creating the directory failed.
    if (!S_ISDIR(before.st_mode))
        throw StorageError(runtimeDirectory, EEXIST);
    if (before.st_uid != ::getuid())
        refuseForeign(runtimeDirectory);

    // Set the mode through a descriptor of the very directory just checked, so a
    // swap between the check and the change cannot redirect it.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw StorageError(runtimeDirectory, errno);
    struct stat after;
    if (::fstat(fd, &after) != 0) {
        const int error = errno;
        ::close(fd);
        throw StorageError(runtimeDirectory, error);
    }
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino || after.st_uid != ::getuid()) {
        ::close(fd);
        refuseForeign(runtimeDirectory);
    }
    if (::fchmod(fd, 0700) != 0) {
        const int error = errno;
        ::close(fd);
        throw StorageError(runtimeDirectory, error);
    }
    ::close(fd);
}
