/*
 * Narrows a disk listing to real storage. A disk is a candidate unless it has a zero total, sits
 * at or below one of the hidden paths, or has a pseudo file system type; root and /tmp are kept
 * regardless of type. visible then merges candidates that share a source containing a slash and
 * have the same total, keeping the one whose mount point has fewer user-perceived characters.
 */
#include "OVMonitor/DiskFilter.h"

#include <QSet>
#include <QString>
#include <QTextBoundaryFinder>

namespace {

// Matched as whole path components by underHiddenMount, so /run hides /run/user but not /runner.
const QStringView kHiddenMounts[] = {
    u"/dev",
    u"/run",
    u"/sys",
    u"/proc",
    u"/snap",
    u"/var/snap",
    u"/var/lib/docker",
    u"/var/lib/containers",
    u"/var/lib/kubelet",
    u"/var/lib/containerd",
    u"/etc/resolv.conf",
    u"/etc/hostname",
    u"/etc/hosts",
};

const QSet<QString>& pseudoTypes()
{
    static const QSet<QString> types{
        QStringLiteral("devtmpfs"),        QStringLiteral("tmpfs"),      QStringLiteral("overlay"),
        QStringLiteral("squashfs"),        QStringLiteral("efivarfs"),   QStringLiteral("proc"),
        QStringLiteral("sysfs"),           QStringLiteral("cgroup"),     QStringLiteral("cgroup2"),
        QStringLiteral("iso9660"),         QStringLiteral("udf"),        QStringLiteral("ramfs"),
        QStringLiteral("devpts"),          QStringLiteral("autofs"),     QStringLiteral("fuse.portal"),
        QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("fuse.lxcfs"), QStringLiteral("nsfs"),
    };
    return types;
}

bool underHiddenMount(const QString& mount)
{
    for (QStringView hidden : kHiddenMounts) {
        if (mount == hidden)
            return true;
        // The slash check stops a match in mid-name. For hidden "/sys" and mount "/system", the
        // size is 7 > 4 and the prefix matches, but mount[4] is 's', so it is not hidden.
        if (mount.size() > hidden.size() && mount.startsWith(hidden) && mount[hidden.size()] == u'/')
            return true;
    }
    return false;
}

bool isCandidate(const DiskUsage& disk)
{
    if (disk.total == 0)
        return false;
    if (disk.mount == u"/")
        return true;
    if (underHiddenMount(disk.mount))
        return false;
    // This is checked before the type, so /tmp shows even when its type is in the pseudo list.
    if (disk.mount == u"/tmp")
        return true;
    // With no type column, only a source under /dev/ counts as storage.
    if (disk.type.isEmpty())
        return disk.source.startsWith(u"/dev/");
    return !pseudoTypes().contains(disk.type);
}

// Length as the user sees it: user-perceived characters.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

}  // namespace

QList<DiskUsage> DiskFilter::visible(const QList<DiskUsage>& disks)
{
    QList<DiskUsage> accepted;
    for (const DiskUsage& disk : disks) {
        if (!isCandidate(disk))
            continue;
        qsizetype same = -1;
        // Sources without a slash are never merged, even when their totals are equal.
        if (disk.source.contains(u'/')) {
            for (qsizetype i = 0; i < accepted.size(); ++i) {
                if (accepted[i].source == disk.source && accepted[i].total == disk.total) {
                    same = i;
                    break;
                }
            }
        }
        // Replacing in place keeps the position of the first mount seen. On a tie in length, the
        // earlier one stays.
        if (same < 0)
            accepted.append(disk);
        else if (characterCount(disk.mount) < characterCount(accepted[same].mount))
            accepted[same] = disk;
    }
    return accepted;
}
