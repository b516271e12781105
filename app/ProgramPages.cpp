#include "app/ProgramPages.h"

#include <QFile>

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool underDebugger()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed() != "0";
    return true;
}

int releaseReadOnlySegments(dl_phdr_info* info, size_t, void*)
{
    // The program itself comes first, with no name; the libraries after it are
    // shared with other processes and left alone.
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W))
            continue;
        // Whole pages inside the segment only: a page shared with a writable
        // neighbour would lose what was written to it.
        const uintptr_t begin = (info->dlpi_addr + segment.p_vaddr + page - 1) & ~(page - 1);
        const uintptr_t end = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz) & ~(page - 1);
        if (end > begin)
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
    return 1;  // the program only
}

}  // namespace

namespace ProgramPages {

void releaseMapped()
{
    if (underDebugger())
        return;
    ::dl_iterate_phdr(releaseReadOnlySegments, nullptr);
}

}  // namespace ProgramPages
