#pragma once

// Turning the child's output stream into packets and packets into replies. Kept
// apart from the connection so the decoding of untrusted bytes can be exercised
// (and fuzzed) without a child process.

#include "OVSFTP/SFTPWire.h"

#include <QByteArrayView>
#include <QHash>

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

class SFTPPacketFramer {
public:
    SFTPPacketFramer();

    // Room for at least `minimum` more bytes; after writing into it, commit() the
    // count actually written. Views from next() are invalid afterwards.
    char* writableSpace(size_t minimum);
    void commit(size_t count);
    void append(const char* data, size_t count);

    // The next whole packet (type byte and body), or nothing while more bytes are
    // needed. A length word of 0 or above the limit throws SFTPError "bad packet
    // length N": the stream cannot be resynchronised after that.
    std::optional<QByteArrayView> next();

    size_t buffered() const { return m_end - m_start; }

    // The head of a packet that is still incomplete, once its length word, type byte
    // and request id are buffered (only meaningful after next() returned nothing,
    // which has already checked the length).
    struct Head {
        uint32_t length = 0;  // type byte and body, as announced
        uint8_t type = 0;
        uint32_t id = 0;
    };
    static constexpr size_t kHeadSize = 9;
    std::optional<Head> incompleteHead() const;
    // Moves every buffered byte after the head into `out` (room for buffered() -
    // kHeadSize bytes) and empties the buffer: the caller has taken the packet over.
    size_t takeBody(char* out);

private:
    std::vector<char> m_buffer;
    size_t m_start = 0;
    size_t m_end = 0;
};

struct SFTPInboundVersion {
    uint32_t version = 0;
    QHash<QString, QString> extensions;
};

struct SFTPInboundReply {
    uint32_t id = 0;
    SFTPResponse response;
};

// A packet whose type byte names no packet type; it is dropped.
struct SFTPInboundUnknown {
    uint8_t type = 0;
};

using SFTPInbound = std::variant<SFTPInboundUnknown, SFTPInboundVersion, SFTPInboundReply>;

// Decodes one framed packet. Too few bytes for the type, the id or a VERSION pair
// throw SFTPError (badMessage, "malformed packet").
SFTPInbound sftpDecodeInbound(QByteArrayView packet);
