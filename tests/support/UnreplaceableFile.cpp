/*
 * Stops a file from being replaced for the life of the object, in one of two ways. One is the
 * immutable flag on its folder, so the folder takes no new entries. The other is a bind mount of
 * the file onto itself. The destructor undoes only what the constructor managed, and the reason
 * for any failure is kept as text.
 */
#include "tests/support/UnreplaceableFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Sets or clears the immutable flag of a folder; the error number, or 0.
int setImmutable(const QString& folder, bool immutable)
{
    // O_DIRECTORY makes the open fail unless the path is a folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int flags = 0;
    int error = 0;
    // The flags are read first so that every other flag of the folder is written back unchanged.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = errno;
    } else {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = errno;
    }
    ::close(fd);
    // The descriptor is closed on every path after a successful open, and the first error number
    // found is returned.
    return error;
}

}  // namespace

UnreplaceableFile::UnreplaceableFile(const QString& path, Way way) : m_path(path), m_way(way)
{
    int error = 0;
    if (way == Way::folderTakesNoNewFiles) {
        // The flag goes on the file's containing folder, not on the file itself.
        error = setImmutable(QFileInfo(path).absolutePath(), true);
    } else {
        const QByteArray native = QFile::encodeName(path);
        // For MS_BIND the file system type and data are not used, so null is passed.
        if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0)
            error = errno;
    }
    if (error != 0) {
        m_whyNot = QString::fromLocal8Bit(std::strerror(error));
        return;
    }
    // Set only when the step took effect, so the destructor never clears a flag or unmounts
    // something this object did not set up.
    m_inEffect = true;
}

UnreplaceableFile::~UnreplaceableFile()
{
    if (!m_inEffect)
        return;
    if (m_way == Way::folderTakesNoNewFiles)
        setImmutable(QFileInfo(m_path).absolutePath(), false);
    else
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

const char* UnreplaceableFile::name(Way way)
{
    // A readable name of the way, for test messages.
    return way == Way::folderTakesNoNewFiles ? "a folder that takes no new files" : "a file mounted on itself";
}
