#pragma once

// The vocabulary of the SFTP version 3 client: packet framing, packet and status
// codes, the big-endian body reader and writer, file attributes, directory entries,
// the reply record and the client's one error type. Plain values only; safe to use
// from any thread.

#include "OVPlatform/Core/OVError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

enum class SFTPPacketType : uint8_t {
    initialize = 1,
    version = 2,
    open = 3,
    close = 4,
    read = 5,
    write = 6,
    lstat = 7,
    fstat = 8,
    setstat = 9,
    fsetstat = 10,
    opendir = 11,
    readdir = 12,
    remove = 13,
    mkdir = 14,
    rmdir = 15,
    realpath = 16,
    stat = 17,
    rename = 18,
    readlink = 19,
    symlink = 20,
    status = 101,
    handle = 102,
    data = 103,
    name = 104,
    attrs = 105,
    extended = 200,
    extendedReply = 201,
};

// No value for bytes that name no packet type.
std::optional<SFTPPacketType> sftpPacketType(uint8_t raw);

enum class SFTPStatus : uint32_t {
    ok = 0,
    eof = 1,
    noSuchFile = 2,
    permissionDenied = 3,
    failure = 4,
    badMessage = 5,
    noConnection = 6,
    connectionLost = 7,
    unsupported = 8,
};

std::optional<SFTPStatus> sftpStatus(uint32_t raw);

// The largest packet length (type byte plus body) a peer may announce.
inline constexpr uint32_t kSFTPMaxPacketLength = 0x03FFFFFF;

// Frames one packet: u32 length (body + 1), type byte, body.
QByteArray sftpFramePacket(SFTPPacketType type, QByteArrayView body);

class SFTPError : public OVError {
public:
    // The message as it came (the server's, the system's), shown as it is.
    SFTPError(std::optional<SFTPStatus> status, QString message, std::optional<QString> path = std::nullopt);
    // A message of our own, worded again each time the error is described.
    template <TextWording Wording>
    SFTPError(std::optional<SFTPStatus> status, Wording message, std::optional<QString> path = std::nullopt)
        : SFTPError(status, std::move(path), shareWording(std::move(message)))
    {
    }

    std::optional<SFTPStatus> status;
    // The message as given, or as our own was worded when the error was made.
    QString message;
    std::optional<QString> path;
    // Our own message, when the error has one (see currentMessage()).
    SharedWording wording;

    // The message in the language of the moment.
    QString currentMessage() const { return wording ? (*wording)() : message; }

    // What the user sees: a fixed text for the statuses that have one, otherwise the
    // server's message (or "SFTP error"), then ": " and the path when there is one.
    QString description() const override;

    bool operator==(const SFTPError& other) const
    {
        return status == other.status && message == other.message && path == other.path;
    }

private:
    SFTPError(std::optional<SFTPStatus> status, std::optional<QString> path, SharedWording message);
};

// A cursor over one packet or payload. Every read checks the remaining length
// first, so a short or hostile packet fails with an SFTPError instead of reading
// past its end.
class SFTPReader {
public:
    explicit SFTPReader(QByteArrayView data, qint64 offset = 0) : m_data(data), m_offset(offset) {}
    // The reader only views its bytes; a temporary buffer would be gone at once.
    explicit SFTPReader(QByteArray&&, qint64 = 0) = delete;

    uint8_t u8();
    uint32_t u32();
    uint64_t u64();
    QByteArray bytes();
    // The same field as bytes(), as a view into the packet: nothing is copied.
    QByteArrayView bytesView();
    // Text fields (messages, extension names) are UTF-8; invalid sequences become
    // U+FFFD, so this never fails beyond the framing checks of bytes().
    QString string();
    // A file name or path, kept losslessly (ByteNames): sent back through
    // SFTPWriter::string() it names the same entry, whatever its bytes.
    QString name();

    qint64 offset() const { return m_offset; }
    qint64 remaining() const { return m_data.size() - m_offset; }
    QByteArrayView data() const { return m_data; }

private:
    QByteArrayView m_data;
    qint64 m_offset;
};

class SFTPWriter {
public:
    SFTPWriter() = default;

    SFTPWriter& u8(uint8_t value);
    SFTPWriter& u32(uint32_t value);
    SFTPWriter& u64(uint64_t value);
    SFTPWriter& bytes(QByteArrayView value);
    // Text and names alike: UTF-8, except that the undecodable bytes of a name read
    // by SFTPReader::name() go back as they came.
    SFTPWriter& string(const QString& value);
    // The attribute block of OPEN, MKDIR and SETSTAT: permissions or nothing.
    SFTPWriter& attrs(std::optional<uint32_t> permissions);

    QByteArray data;
};

struct SFTPAttributes {
    std::optional<uint64_t> size;
    std::optional<uint32_t> uid;
    std::optional<uint32_t> gid;
    std::optional<uint32_t> permissions;
    std::optional<uint32_t> accessTime;
    std::optional<uint32_t> modificationTime;

    bool operator==(const SFTPAttributes&) const = default;

    bool isDirectory() const { return hasType(0x4000); }
    bool isRegularFile() const { return hasType(0x8000); }
    bool isSymlink() const { return hasType(0xA000); }
    std::optional<QDateTime> modificationDate() const;
    // "rwxr-xr-x": nine characters, no type letter, no setuid/setgid/sticky marks;
    // empty without permissions.
    QString permissionString() const;

    static SFTPAttributes decode(SFTPReader& reader);

private:
    bool hasType(uint32_t type) const { return permissions && (*permissions & 0xF000) == type; }
};

struct SFTPFileInfo {
    QString name;
    QString path;
    SFTPAttributes attributes;
    bool linkTargetIsDirectory = false;

    const QString& id() const { return path; }
    bool isDirectory() const;
    bool isSymlink() const { return attributes.isSymlink(); }
    uint64_t size() const { return attributes.size.value_or(0); }

    // Entries are the same entry when their paths match; the name is not compared.
    bool operator==(const SFTPFileInfo& other) const
    {
        return path == other.path && attributes == other.attributes
               && linkTargetIsDirectory == other.linkTargetIsDirectory;
    }
};

size_t qHash(const SFTPFileInfo& info, size_t seed = 0) noexcept;

struct SFTPResponse {
    SFTPPacketType type;
    QByteArray payload;  // the reply's bytes after the request id
};

struct SFTPNameEntry {
    QString name;
    SFTPAttributes attrs;
};
