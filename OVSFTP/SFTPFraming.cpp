/*
 * Cuts the child's output stream into packets, each a 4-byte big-endian length word and that many
 * bytes, and decodes each packet into a version, a reply with its id, or an unknown type. Bytes
 * come in through writableSpace and commit, or append; next() hands out views into the buffer and
 * moves m_start past each one. incompleteHead and takeBody let a caller take over a packet that is
 * still arriving, which empties the buffer.
 */
#include "OVSFTP/SFTPFraming.h"

#include <charconv>
#include <cstring>

SFTPPacketFramer::SFTPPacketFramer() = default;

char* SFTPPacketFramer::writableSpace(size_t minimum)
{
    // Once every packet is consumed, writing restarts at the front, so nothing needs moving.
    if (m_start == m_end)
        m_start = m_end = 0;
    if (m_buffer.size() - m_end < minimum) {
        // Move the unfinished packet to the front once, rather than erasing every
        // finished packet from the front of the buffer.
        if (m_start > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
            m_end -= m_start;
            m_start = 0;
        }
        // Growth is only to m_end + minimum: with m_end 10, minimum 100 and size 50, the buffer
        // becomes 110.
        if (m_buffer.size() - m_end < minimum)
            m_buffer.resize(m_end + minimum);
    }
    return m_buffer.data() + m_end;
}

void SFTPPacketFramer::commit(size_t count)
{
    Q_ASSERT(m_end + count <= m_buffer.size());
    m_end += count;
}

void SFTPPacketFramer::append(const char* data, size_t count)
{
    std::memcpy(writableSpace(count), data, count);
    commit(count);
}

std::optional<QByteArrayView> SFTPPacketFramer::next()
{
    const size_t held = m_end - m_start;
    if (held < 4)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(m_buffer.data() + m_start);
    const uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (length == 0 || length > kSFTPMaxPacketLength) {
        char digits[16];
        auto result = std::to_chars(digits, digits + sizeof digits, length);
        throw SFTPError(SFTPStatus::badMessage,
                        QStringLiteral("bad packet length ") + QString::fromLatin1(digits, result.ptr - digits));
    }
    // With 10 bytes held and a length of 8, 6 < 8 returns nothing and leaves m_start where it was,
    // so the length word is read again next time.
    if (held - 4 < length)
        return std::nullopt;
    QByteArrayView packet(m_buffer.data() + m_start + 4, qsizetype(length));
    m_start += 4 + size_t(length);
    return packet;
}

std::optional<SFTPPacketFramer::Head> SFTPPacketFramer::incompleteHead() const
{
    if (m_end - m_start < kHeadSize)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(m_buffer.data() + m_start);
    auto word = [](const uint8_t* q) {
        return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
    };
    const uint32_t length = word(p);
    // Below 5 there is no room for a type byte and an id; 4 + length held means the packet is
    // already whole.
    if (length < 5 || m_end - m_start - 4 >= length)
        return std::nullopt;  // too short to carry an id, or already complete
    return Head{length, p[4], word(p + 5)};
}

size_t SFTPPacketFramer::takeBody(char* out)
{
    // Everything after the length word, type byte and id is copied out, however much of the body
    // has arrived.
    const size_t count = m_end - m_start - kHeadSize;
    std::memcpy(out, m_buffer.data() + m_start + kHeadSize, count);
    m_start = m_end = 0;
    return count;
}

SFTPInbound sftpDecodeInbound(QByteArrayView packet)
{
    try {
        SFTPReader reader(packet);
        const uint8_t raw = reader.u8();
        const auto type = sftpPacketType(raw);
        if (!type)
            return SFTPInboundUnknown{raw};
        if (*type == SFTPPacketType::version) {
            SFTPInboundVersion version;
            version.version = reader.u32();
            while (reader.remaining() > 0) {
                QString name = reader.string();
                QString data = reader.string();
                version.extensions.insert(name, data);
            }
            return version;
        }
        SFTPInboundReply reply;
        reply.id = reader.u32();
        reply.response.type = *type;
        reply.response.payload = QByteArray(packet.data() + reader.offset(), packet.size() - reader.offset());
        return reply;
    } catch (const SFTPError&) {
        // A short read inside a packet surfaces as the reader's SFTPError and is rethrown as one
        // badMessage error.
        throw SFTPError(SFTPStatus::badMessage, QStringLiteral("malformed packet"));
    }
}
