/*
 * Puts the SFTP version 3 wire format into code: it checks raw packet and status codes, frames
 * packets, and turns statuses into the text users see. SFTPReader walks a packet through a single
 * offset, and every field checks its length before it is read. SFTPWriter adds big-endian fields
 * to a growing byte array. SFTPAttributes::decode and SFTPWriter::attrs share the same flag bits.
 * SFTPFileInfo's equality and hash both use the path.
 */
#include "OVSFTP/SFTPWire.h"

#include "OVPlatform/Core/ByteNames.h"
#include "OVSFTP/SFTPText.h"

#include <QHashFunctions>

std::optional<SFTPPacketType> sftpPacketType(uint8_t raw)
{
    // Only the codes the enum names get a value: 1–20, 101–105, 200 and 201. A byte such as 21 or
    // 100 gets none, so the caller can reject the packet.
    if ((raw >= 1 && raw <= 20) || (raw >= 101 && raw <= 105) || raw == 200 || raw == 201)
        return static_cast<SFTPPacketType>(raw);
    return std::nullopt;
}

std::optional<SFTPStatus> sftpStatus(uint32_t raw)
{
    // A status above 8 gets no value, and describeSFTPError then treats it as a general failure.
    if (raw <= 8)
        return static_cast<SFTPStatus>(raw);
    return std::nullopt;
}

QByteArray sftpFramePacket(SFTPPacketType type, QByteArrayView body)
{
    Q_ASSERT(uint64_t(body.size()) + 1 <= 0xFFFFFFFFull);
    SFTPWriter writer;
    writer.data.reserve(body.size() + 5);
    // The length counts the type byte too: a 4-byte body is framed as length 5, then the type,
    // then the body, 9 bytes in all.
    writer.u32(uint32_t(body.size() + 1)).u8(uint8_t(type));
    writer.data.append(body.data(), body.size());
    return std::move(writer.data);
}

// ---- SFTPError --------------------------------------------------------------

static QString describeSFTPError(const std::optional<SFTPStatus>& status, const QString& message,
                                 const std::optional<QString>& path)
{
    // Fixed texts are worded here, when asked; a message of our own comes worded
    // in the language of the moment by the caller.
    QString base;
    // A missing status is described as failure, so the text is the server's message or "SFTP
    // error".
    switch (status.value_or(SFTPStatus::failure)) {
    case SFTPStatus::noSuchFile:
        base = sftpText("No such file or directory");
        break;
    case SFTPStatus::permissionDenied:
        base = sftpText("Permission denied");
        break;
    case SFTPStatus::noConnection:
    case SFTPStatus::connectionLost:
        base = sftpText("Connection lost");
        break;
    case SFTPStatus::unsupported:
        base = sftpText("Operation not supported by the server");
        break;
    case SFTPStatus::ok:
    case SFTPStatus::eof:
    case SFTPStatus::failure:
    case SFTPStatus::badMessage:
        base = message.isEmpty() ? sftpText("SFTP error") : message;
        break;
    }
    // The path goes through ByteNames::display rather than being joined raw.
    if (path)
        return base + QStringLiteral(": ") + ByteNames::display(*path);
    return base;
}

SFTPError::SFTPError(std::optional<SFTPStatus> status_, QString message_, std::optional<QString> path_)
    : OVError(describeSFTPError(status_, message_, path_)), status(status_), message(std::move(message_)),
      path(std::move(path_))
{
}

// The wording is called twice here: once for the description given to OVError and once for the
// stored message.
SFTPError::SFTPError(std::optional<SFTPStatus> status_, std::optional<QString> path_, SharedWording message_)
    : OVError(describeSFTPError(status_, message_ ? (*message_)() : QString(), path_)), status(status_),
      message(message_ ? (*message_)() : QString()), path(std::move(path_)), wording(std::move(message_))
{
}

QString SFTPError::description() const
{
    // The text is built again on every call from currentMessage(), so our own wording follows the
    // current language instead of the text made at construction.
    return describeSFTPError(status, currentMessage(), path);
}

// ---- SFTPReader -------------------------------------------------------------

static SFTPError truncated(const char* what)
{
    // Framing errors carry no path, so the description is just the status text.
    return SFTPError(SFTPStatus::badMessage, QString::fromLatin1(what));
}

uint8_t SFTPReader::u8()
{
    if (remaining() < 1)
        throw truncated("truncated packet");
    return uint8_t(m_data[m_offset++]);
}

uint32_t SFTPReader::u32()
{
    if (remaining() < 4)
        throw truncated("truncated packet");
    const auto* p = reinterpret_cast<const uint8_t*>(m_data.data() + m_offset);
    m_offset += 4;
    // Big-endian: the bytes 00 00 01 02 give 258.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t SFTPReader::u64()
{
    // Separate statements fix the order, so the high word is always read first.
    const uint64_t high = u32();
    const uint64_t low = u32();
    return (high << 32) | low;
}

QByteArray SFTPReader::bytes()
{
    return bytesView().toByteArray();
}

QByteArrayView SFTPReader::bytesView()
{
    const uint32_t count = u32();
    // If the count is more than what is left, this throws before slicing, so the view never
    // reaches past the packet.
    if (uint64_t(remaining()) < count)
        throw truncated("truncated string");
    // The view points into m_data, so it is valid only while the packet's bytes exist.
    const QByteArrayView out = m_data.sliced(m_offset, qsizetype(count));
    m_offset += count;
    return out;
}

QString SFTPReader::string()
{
    // QString::fromUtf8 replaces every invalid sequence with U+FFFD.
    return QString::fromUtf8(bytes());
}

QString SFTPReader::name()
{
    return ByteNames::decode(bytes());
}

// ---- SFTPWriter -------------------------------------------------------------

SFTPWriter& SFTPWriter::u8(uint8_t value)
{
    data.append(char(value));
    return *this;
}

SFTPWriter& SFTPWriter::u32(uint32_t value)
{
    // Each char cast keeps the low byte of its shift, which writes the most significant byte
    // first.
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    data.append(bytes, 4);
    return *this;
}

SFTPWriter& SFTPWriter::u64(uint64_t value)
{
    u32(uint32_t(value >> 32));
    return u32(uint32_t(value));
}

SFTPWriter& SFTPWriter::bytes(QByteArrayView value)
{
    Q_ASSERT(uint64_t(value.size()) <= 0xFFFFFFFFull);
    u32(uint32_t(value.size()));
    data.append(value.data(), value.size());
    return *this;
}

SFTPWriter& SFTPWriter::string(const QString& value)
{
    return bytes(ByteNames::encode(value));
}

SFTPWriter& SFTPWriter::attrs(std::optional<uint32_t> permissions)
{
    // Flag 0x4 is the permissions bit that decode() reads, and a block with no attributes is just
    // a zero flags word.
    if (permissions)
        return u32(0x00000004).u32(*permissions);
    return u32(0x00000000);
}

// ---- SFTPAttributes ---------------------------------------------------------

std::optional<QDateTime> SFTPAttributes::modificationDate() const
{
    if (!modificationTime)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(*modificationTime), Qt::UTC);
}

QString SFTPAttributes::permissionString() const
{
    if (!permissions)
        return {};
    static const char letters[] = "rwxrwxrwx";
    QString out(9, QLatin1Char('-'));
    for (int i = 0; i < 9; ++i) {
        // The mask moves from 0400 (owner read) down to 01 (other execute); 0755 gives
        // "rwxr-xr-x".
        if (*permissions & (0400u >> i))
            out[i] = QLatin1Char(letters[i]);
    }
    return out;
}

SFTPAttributes SFTPAttributes::decode(SFTPReader& reader)
{
    SFTPAttributes a;
    // The fields must be read in flag order, because the reader only moves forward.
    const uint32_t flags = reader.u32();
    if (flags & 0x00000001)
        a.size = reader.u64();
    if (flags & 0x00000002) {
        a.uid = reader.u32();
        a.gid = reader.u32();
    }
    if (flags & 0x00000004)
        a.permissions = reader.u32();
    if (flags & 0x00000008) {
        a.accessTime = reader.u32();
        a.modificationTime = reader.u32();
    }
    // The extended name/value pairs are read and thrown away so the cursor moves past them.
    if (flags & 0x80000000) {
        const uint32_t count = reader.u32();
        for (uint32_t i = 0; i < count; ++i) {
            reader.bytes();
            reader.bytes();
        }
    }
    return a;
}

// ---- SFTPFileInfo -----------------------------------------------------------

bool SFTPFileInfo::isDirectory() const
{
    // With no permissions the entry's type is unknown, so it never counts as a directory.
    if (!attributes.permissions)
        return false;
    if (attributes.isDirectory())
        return true;
    // A link counts as a directory only when linkTargetIsDirectory says its target is one.
    if (attributes.isSymlink())
        return linkTargetIsDirectory;
    return false;
}

size_t qHash(const SFTPFileInfo& info, size_t seed) noexcept
{
    // Hashing only the path agrees with operator==, because equal entries always have equal paths.
    return qHash(info.path, seed);
}
