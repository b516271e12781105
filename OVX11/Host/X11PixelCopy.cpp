/*
 * Reads damaged rectangles of a window's pixmap and copies them into its surface. prepare()
 * attaches or keeps the shared segment, read() sends every request of a round and then awaits the
 * replies into a Round, and blit() copies that Round into the surface. A shared round leaves its
 * pixels in m_shm at the recorded offsets, so blit() reads from the segment that read() filled,
 * and that segment must still be there.
 */
#include "OVX11/Host/X11PixelCopy.h"

#include "OVX11/Host/X11SurfaceView.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XShmSegment.h"

#include <algorithm>
#include <optional>

namespace {

// `rects` must not be empty. For example, {0,0,10,10} and {20,5,5,5} give {0,0,25,10}.
XRect boundingBox(const QList<XRect>& rects)
{
    int left = rects.first().x, top = rects.first().y;
    int right = left + rects.first().width, bottom = top + rects.first().height;
    for (const XRect& r : rects) {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    return XRect{left, top, right - left, bottom - top};
}

qsizetype byteSize(const XRect& r)
{
    // Four bytes a pixel; widening before multiplying keeps a large width times height from
    // overflowing int.
    return 4 * qsizetype(r.width) * qsizetype(r.height);
}

// A GetImage reply is read whole into memory: large rectangles go as bands of at
// most this many bytes.
constexpr qsizetype maxReplyBytes = qsizetype(8) << 20;
QList<XRect> inBands(const QList<XRect>& rects)
{
    QList<XRect> bands;
    for (const XRect& r : rects) {
        // Rows a band may hold: a width of 1000 is 4000 bytes a row, so 8388608 / 4000 gives 2097
        // rows. A band is never less than one row, even when a row is over the limit, and a zero
        // width does not divide by zero.
        const int rows = int(std::max<qsizetype>(1, maxReplyBytes / std::max<qsizetype>(4 * qsizetype(r.width), 1)));
        for (int y = r.y; y < r.y + r.height; y += rows)
            bands.append(XRect{r.x, y, r.width, std::min(rows, r.y + r.height - y)});
    }
    return bands;
}

}  // namespace

X11PixelCopy::X11PixelCopy(XConnection& connection, QObject* owner) : m_connection(connection), m_owner(owner) {}

X11PixelCopy::~X11PixelCopy() = default;

void X11PixelCopy::release()
{
    m_shm.reset();
}

void X11PixelCopy::refuseSegment()
{
    m_shmRefused = true;
    m_shm.reset();
}

QCoro::Task<bool> X11PixelCopy::prepare(XExtensions ext, qsizetype windowBytes, bool usesSharedMemory)
{
    // A segment already as large as the window is kept; anything else is dropped and attached
    // anew.
    if (!usesSharedMemory || ext.shm == 0 || m_shmRefused || (m_shm && m_shm->size() >= windowBytes))
        co_return true;
    m_shm.reset();
    std::unique_ptr<XShmSegment> segment = co_await XShmSegment::attach(m_connection, ext, windowBytes);
    if (!m_owner) {
        // The connection may be going with the owner.
        if (segment)
            segment->abandon();
        co_return false;
    }
    m_shm = std::move(segment);
    // A failed attach counts as refused, so later rounds do not ask again.
    m_shmRefused = !m_shm;
    co_return true;
}

QCoro::Task<X11PixelCopy::Round> X11PixelCopy::read(uint32_t pixmap, QList<XRect> rects, qsizetype windowBytes,
                                                    bool usesSharedMemory)
{
    Round round;
    // A segment smaller than the window, or none at all, sends this round over the socket.
    round.shared = usesSharedMemory && m_shm && m_shm->size() >= windowBytes;
    QList<XReply> replies;
    if (round.shared) {
        qsizetype total = 0;
        for (const XRect& r : std::as_const(rects))
            total += byteSize(r);
        // Overlapping rectangles can add up to more than the window-sized segment, but their
        // bounding box lies within the window.
        if (total > m_shm->size())
            rects = {boundingBox(rects)};  // overlapping parts: one box always fits
        qsizetype offset = 0;
        for (const XRect& r : std::as_const(rects)) {
            std::optional<XReply> reply = m_shm->image(pixmap, r, offset);
            // Requests after a failed one are not sent, so the round ends up incomplete.
            if (!reply)
                break;
            replies.append(std::move(*reply));
            round.offsets.append(offset);
            offset += byteSize(r);
        }
    } else {
        rects = inBands(rects);
        for (const XRect& r : std::as_const(rects))
            replies.append(m_connection.reply(XCore::getImage(pixmap, r)));
    }
    round.rects = std::move(rects);
    // The requests go out together; the replies are taken in order.
    round.complete = replies.size() == round.rects.size();
    for (XReply& reply : replies) {
        // After one reply fails, the rest are not awaited.
        if (!round.complete)
            break;
        try {
            round.answers.append(co_await reply);
        } catch (const std::exception&) {
            round.complete = false;
        }
    }
    co_return round;
}

long long X11PixelCopy::blit(const Round& round, X11SurfaceView& surface)
{
    long long copied = 0;
    for (qsizetype i = 0; i < round.rects.size(); ++i) {
        const XRect& r = round.rects.at(i);
        if (round.shared) {
            surface.blit(r, m_shm->data() + round.offsets.at(i), byteSize(r));
        } else {
            const QByteArray& answer = round.answers.at(i);
            // The pixels follow the 32-byte header of the GetImage reply.
            surface.blit(r, reinterpret_cast<const uchar*>(answer.constData()) + 32, answer.size() - 32);
        }
        copied += qsizetype(r.width) * r.height;
    }
    m_lastShared = round.shared;
    return copied;
}
