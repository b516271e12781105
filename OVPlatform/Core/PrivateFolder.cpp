/*
 * Checks, and when asked creates, a folder owned by the effective user with mode 0700; it is
 * opened without following links, and every check and mode change is made on that descriptor.
 */
#include "OVPlatform/Core/PrivateFolder.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {

bool ensure(const QString& path, bool create)
{
    const QByteArray native = QFile::encodeName(path);
    // An entry already there is not an error; the open and checks below decide whether it will do.
    if (create && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
                      && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours;
}

}  // namespace PrivateFolder
