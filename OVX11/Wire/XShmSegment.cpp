/*
 * Shares a SysV memory segment with the X server through MIT-SHM. attach() creates and maps a
 * private segment, has the server attach it and waits for a sync before marking it for removal.
 * image() checks that a rectangle fits, then asks the server to write those pixels at an offset.
 * The destructor asks the server to detach, unless abandon() cleared its id, then detaches and
 * removes the segment locally.
 */
#include "OVX11/Wire/XShmSegment.h"

#include "OVX11/Wire/XConnection.h"

#include <sys/ipc.h>
#include <sys/shm.h>

QCoro::Task<std::unique_ptr<XShmSegment>> XShmSegment::attach(XConnection& connection, XExtensions ext, qsizetype bytes)
{
    // maxBytes also bounds every offset image() can pass, which keeps the uint32 offset cast there
    // exact.
    if (ext.shm == 0 || bytes < 1 || bytes > maxBytes || connection.isClosed())
        co_return std::unique_ptr<XShmSegment>();
    const int shmid = ::shmget(IPC_PRIVATE, size_t(bytes), IPC_CREAT | 0600);
    if (shmid < 0)
        co_return std::unique_ptr<XShmSegment>();
    void* mapped = ::shmat(shmid, nullptr, 0);
    // shmat reports failure as (void*)-1, not null; the id is removed at once so the unused
    // segment does not linger.
    if (mapped == reinterpret_cast<void*>(-1)) {
        ::shmctl(shmid, IPC_RMID, nullptr);
        co_return std::unique_ptr<XShmSegment>();
    }
    std::unique_ptr<XShmSegment> segment(
        new XShmSegment(connection, ext.shm, shmid, static_cast<uchar*>(mapped), bytes));
    // m_segment stays 0 until the id is allocated, and abandon() resets it, so the destructor
    // sends a detach only for an id the server was asked to attach.
    segment->m_segment = connection.allocateID();
    connection.send(XExt::shmAttach(ext.shm, segment->m_segment, uint32_t(shmid), false));
    try {
        co_await connection.sync();
    } catch (const std::exception&) {
        // The connection ended (and may be gone by now): nothing to detach there.
        segment->abandon();
        co_return std::unique_ptr<XShmSegment>();
    }
    // Both sides are attached (or the server refused): from here on the segment
    // lives exactly as long as an attachment does.
    ::shmctl(shmid, IPC_RMID, nullptr);
    co_return segment;
}

XShmSegment::XShmSegment(XConnection& connection, uint8_t opcode, int shmid, uchar* data, qsizetype size)
    : m_connection(connection), m_opcode(opcode), m_shmid(shmid), m_data(data), m_size(size)
{
}

XShmSegment::~XShmSegment()
{
    if (m_segment != 0)
        m_connection.send(XExt::shmDetach(m_opcode, m_segment));
    ::shmdt(m_data);
    ::shmctl(m_shmid, IPC_RMID, nullptr);
}

void XShmSegment::abandon()
{
    m_segment = 0;
}

bool XShmSegment::fits(const XRect& rect, qsizetype offset) const
{
    // The request carries width and height as 16-bit fields, so anything beyond 65535 is refused
    // here rather than clamped.
    if (rect.width < 1 || rect.height < 1 || rect.width > 65535 || rect.height > 65535 || offset < 0)
        return false;
    // Checking offset first keeps m_size - offset from going negative. A 100 x 50 rectangle needs
    // 20000 bytes, so at offset 1000 it fits only when the segment has at least 21000 bytes.
    return offset <= m_size && 4 * qsizetype(rect.width) * qsizetype(rect.height) <= m_size - offset;
}

std::optional<XReply> XShmSegment::image(uint32_t drawable, const XRect& rect, qsizetype offset)
{
    if (!fits(rect, offset))
        return std::nullopt;
    return m_connection.reply(XExt::shmGetImage(m_opcode, drawable, rect, m_segment, uint32_t(offset)));
}
