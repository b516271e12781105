#include "OVPlatform/Core/IdleMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using Range = std::pair<uintptr_t, uintptr_t>;  // [first, end)

// Mappings that hold private (anonymous) pages: copies written by this process
// that dropping would lose.
std::vector<Range> mappingsWithPrivatePages()
{
    std::vector<Range> out;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return out;
    Range current{0, 0};
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        // A mapping's own line starts "first-end perms ..."; its fields ("Rss:")
        // end their first word with a colon.
        const qsizetype space = line.indexOf(' ');
        const qsizetype dash = line.indexOf('-');
        if (space > 0 && dash > 0 && dash < space && line.at(space - 1) != ':') {
            bool okFirst = false, okEnd = false;
            current = {uintptr_t(line.left(dash).toULongLong(&okFirst, 16)),
                       uintptr_t(line.mid(dash + 1, space - dash - 1).toULongLong(&okEnd, 16))};
            if (!okFirst || !okEnd)
                current = {0, 0};
        } else if (line.startsWith("Anonymous:")) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields[1] != "0" && current.second > current.first)
                out.push_back(current);
        }
    }
    return out;
}

struct Walk {
    std::vector<Range> keep;
    uintptr_t page = 4096;
    size_t released = 0;
};

bool overlaps(const std::vector<Range>& ranges, uintptr_t first, uintptr_t end)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.first < end && first < r.second; });
}

// Runs under the dynamic loader's lock: no object is loaded or unloaded
// meanwhile, so the segments seen are the ones mapped.
int visitObject(dl_phdr_info* info, size_t, void* data)
{
    auto* walk = static_cast<Walk*>(data);
    // The kernel's vDSO has no file behind it.
    if (info->dlpi_name && info->dlpi_name[0] != '\0' && info->dlpi_name[0] != '/')
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) || segment.p_memsz == 0)
            continue;
        // Segments of other permissions never share a page with this one.
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const uintptr_t first = start & ~(walk->page - 1);
        const uintptr_t end = (start + segment.p_memsz + walk->page - 1) & ~(walk->page - 1);
        if (overlaps(walk->keep, first, end))
            continue;
        if (::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) == 0)
            walk->released += end - first;
    }
    return 0;
}

}  // namespace

namespace IdleMemory {

size_t releaseReadOnlySegments()
{
    Walk walk;
    walk.keep = mappingsWithPrivatePages();
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0)
        walk.page = uintptr_t(page);
    ::dl_iterate_phdr(visitObject, &walk);
    return walk.released;
}

void releaseFreeHeap()
{
    ::malloc_trim(0);
}

void release()
{
    releaseReadOnlySegments();
    releaseFreeHeap();
}

}  // namespace IdleMemory
