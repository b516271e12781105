#include "OVUI/Files/LocalFolderListing.h"

#include "OVModels/NameOrder.h"
#include "OVPlatform/Core/ByteNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

qint64 modifiedMSecs(const struct stat& info)
{
    return qint64(info.st_mtim.tv_sec) * 1000 + qint64(info.st_mtim.tv_nsec / 1000000);
}

// Name order as the remote lists have it; the keys exist only while sorting, so
// the listing keeps nothing but a rank per entry.
void sortByName(std::vector<LocalFolderEntry>& entries, const CancellationToken& cancel)
{
    std::vector<NameOrder::Key> keys;
    keys.reserve(entries.size());
    for (const LocalFolderEntry& entry : entries)
        keys.push_back(NameOrder::key(entry.name));
    cancel.throwIfCancelled();
    std::vector<uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&keys](uint32_t a, uint32_t b) { return NameOrder::compare(keys[a], keys[b]) < 0; });
    keys.clear();
    keys.shrink_to_fit();
    std::vector<LocalFolderEntry> sorted;
    sorted.reserve(entries.size());
    for (uint32_t index : order) {
        sorted.push_back(std::move(entries[index]));
        sorted.back().nameRank = uint32_t(sorted.size() - 1);
    }
    entries = std::move(sorted);
}

}  // namespace

LocalFolderListing LocalFolderListing::read(const QString& folder, const CancellationToken& cancel, size_t limit)
{
    LocalFolderListing listing;
    const QByteArray path = ByteNames::encode(folder);
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.constData()));
    if (!dir) {
        listing.error = errno;
        return listing;
    }
    const int fd = ::dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(dir.get());
        if (!found) {
            // An error part way through leaves what was read: the list shows it.
            break;
        }
        if (isDotOrDotDot(found->d_name))
            continue;
        if (listing.entries.size() >= limit) {
            listing.truncated = true;
            break;
        }
        if ((listing.entries.size() & 0xFF) == 0)
            cancel.throwIfCancelled();
        LocalFolderEntry entry;
        entry.name = ByteNames::decode(QByteArrayView(found->d_name, qsizetype(std::strlen(found->d_name))));
        struct stat info {};
        if (::fstatat(fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isLink = S_ISLNK(info.st_mode);
            // A link shows what it leads to; a dangling one shows itself.
            struct stat target {};
            if (entry.isLink && ::fstatat(fd, found->d_name, &target, 0) == 0)
                info = target;
            entry.isFolder = S_ISDIR(info.st_mode);
            entry.size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
            entry.modifiedMSecs = modifiedMSecs(info);
        }
        // An entry that vanished before it could be looked at is still listed by
        // name: choosing it then says what is wrong.
        listing.entries.push_back(std::move(entry));
    }
    cancel.throwIfCancelled();
    sortByName(listing.entries, cancel);
    return listing;
}
