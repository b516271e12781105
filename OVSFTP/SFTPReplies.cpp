#include "OVSFTP/SFTPClient.h"

#include "OVPlatform/Core/ByteNames.h"

#include <algorithm>
#include <limits>

// Turning one reply into a result or an SFTPError. A malformed reply fails only the
// request it answers; the connection goes on.

std::pair<SFTPStatus, QString> SFTPClient::parseStatus(QByteArrayView payload)
{
    SFTPReader reader(payload);
    const uint32_t code = reader.u32();
    QString message;
    if (reader.remaining() >= 4) {
        try {
            message = reader.string();
        } catch (const SFTPError&) {
            // A message count past the payload: the status still stands.
            message.clear();
        }
    }
    return {sftpStatus(code).value_or(SFTPStatus::failure), message};
}

void SFTPClient::checkStatus(const SFTPResponse& response, const std::optional<QString>& path)
{
    if (response.type != SFTPPacketType::status)
        throw SFTPError(SFTPStatus::badMessage, QStringLiteral("expected STATUS"));
    const auto [status, message] = parseStatus(response.payload);
    if (status != SFTPStatus::ok)
        throw SFTPError(status, message, path);
}

namespace {

// A STATUS where a result was expected is the server's refusal, whatever its code.
void expectReply(const SFTPResponse& response, SFTPPacketType expected, const QString& path, const char* expectation)
{
    if (response.type == SFTPPacketType::status) {
        const auto [status, message] = SFTPClient::parseStatus(response.payload);
        throw SFTPError(status, message, path);
    }
    if (response.type != expected)
        throw SFTPError(SFTPStatus::badMessage, QString::fromLatin1(expectation));
}

}  // namespace

QByteArray SFTPClient::parseHandle(const SFTPResponse& response, const QString& path)
{
    expectReply(response, SFTPPacketType::handle, path, "expected HANDLE");
    SFTPReader reader(response.payload);
    return reader.bytes();
}

SFTPAttributes SFTPClient::parseAttrs(const SFTPResponse& response, const QString& path)
{
    expectReply(response, SFTPPacketType::attrs, path, "expected ATTRS");
    SFTPReader reader(response.payload);
    return SFTPAttributes::decode(reader);
}

std::vector<SFTPNameEntry> SFTPClient::parseNames(const SFTPResponse& response, const QString& path, size_t limit,
                                                  bool* more)
{
    expectReply(response, SFTPPacketType::name, path, "expected NAME");
    SFTPReader reader(response.payload);
    const uint32_t count = reader.u32();
    const uint64_t taken = std::min<uint64_t>(count, limit);
    if (more)
        *more = taken < count;
    std::vector<SFTPNameEntry> entries;
    // Every entry takes at least 12 bytes, so a hostile count cannot make us
    // reserve more than the packet could hold.
    entries.reserve(std::min<uint64_t>(taken, uint64_t(reader.remaining()) / 12));
    for (uint64_t i = 0; i < taken; ++i) {
        SFTPNameEntry entry;
        entry.name = reader.name();
        reader.bytes();  // the long name, meant for display by command-line clients
        entry.attrs = SFTPAttributes::decode(reader);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool SFTPClient::appendNames(SFTPListing& listing, const SFTPResponse& response, const SFTPListingLimits& limits,
                             qsizetype& nameBytes)
{
    expectReply(response, SFTPPacketType::name, listing.folder(), "expected NAME");
    SFTPReader reader(response.payload);
    const uint32_t count = reader.u32();
    // Room for the entries still allowed, and for "." and "..", which do not count;
    // a limit of the largest count (no limit) must not wrap around to a small room.
    const uint64_t left = limits.entries - std::min(limits.entries, listing.size());
    const uint64_t room = std::min<uint64_t>(left, std::numeric_limits<uint64_t>::max() - 2) + 2;
    const uint64_t taken = std::min<uint64_t>(count, room);
    bool full = false;
    for (uint64_t i = 0; i < taken; ++i) {
        const QByteArrayView name = reader.bytesView();
        reader.bytesView();  // the long name, meant for display by command-line clients
        const SFTPAttributes attrs = SFTPAttributes::decode(reader);
        // Once the listing is full the rest of the reply is still read through, so a
        // malformed entry fails the listing wherever it stands.
        if (full || name == ".." || name == ".")
            continue;
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
        nameBytes += (ascii ? name.size() : ByteNames::decode(name).size()) * qsizetype(sizeof(QChar));
        if (listing.size() >= limits.entries || nameBytes > limits.nameBytes || !listing.append(name, attrs))
            full = true;
    }
    if (full || taken < count)
        listing.truncated = true;
    return listing.truncated;
}

std::optional<QByteArrayView> SFTPClient::parseData(const SFTPResponse& response, const QString& path)
{
    if (response.type == SFTPPacketType::status) {
        const auto [status, message] = parseStatus(response.payload);
        if (status == SFTPStatus::eof)
            return std::nullopt;
        throw SFTPError(status, message, path);
    }
    if (response.type != SFTPPacketType::data)
        throw SFTPError(SFTPStatus::badMessage, QStringLiteral("unexpected reply to READ"));
    // A view into the reply: file data is not copied once more on its way to disk.
    SFTPReader reader(response.payload);
    const uint32_t count = reader.u32();
    if (uint64_t(reader.remaining()) < count)
        throw SFTPError(SFTPStatus::badMessage, QStringLiteral("truncated string"));
    return QByteArrayView(response.payload).sliced(reader.offset(), qsizetype(count));
}

void SFTPClient::closeHandle(const QByteArray& handle, SFTPConnection& connection)
{
    SFTPWriter body;
    body.bytes(handle);
    checkStatus(connection.request(SFTPPacketType::close, body.data), std::nullopt);
}
