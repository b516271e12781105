#include "tests/OVSFTP/fuzz/SFTPDecoderFuzzEntry.h"

#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPFraming.h"

namespace {

void parseEverything(const SFTPResponse& response)
{
    const QString path = QStringLiteral("/fuzz");
    const auto guard = [&](auto parse) {
        try {
            parse();
        } catch (const SFTPError&) {
        }
    };
    guard([&] { SFTPClient::parseStatus(response.payload); });
    guard([&] { SFTPClient::checkStatus(response, path); });
    guard([&] { SFTPClient::parseHandle(response, path); });
    guard([&] { SFTPClient::parseAttrs(response, path); });
    guard([&] { SFTPClient::parseNames(response, path); });
    // A folder listing taking the reply in, under a small limit and under the usual
    // ones, then sorted as every listing is.
    for (const SFTPListingLimits limits : {SFTPListingLimits{3, 64}, SFTPListingLimits{}}) {
        guard([&] {
            SFTPListing listing(path);
            qsizetype nameBytes = 0;
            SFTPClient::appendNames(listing, response, limits, nameBytes);
            listing.sort();
            for (const SFTPFileInfo& entry : listing)
                (void)entry.isDirectory();
        });
    }
    guard([&] { SFTPClient::parseData(response, path); });
    // The payload read as a bare attribute block, as the parsers of other reply
    // types would meet it.
    guard([&] {
        SFTPReader reader(response.payload);
        const SFTPAttributes attrs = SFTPAttributes::decode(reader);
        (void)attrs.permissionString();
        (void)attrs.modificationDate();
    });
}

}  // namespace

int sftpDecoderFuzzOne(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks how the stream is cut into reads.
    const size_t step = size_t(data[0] % 17) + 1;
    const char* stream = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    SFTPPacketFramer framer;
    try {
        for (size_t at = 0; at < length; at += step) {
            framer.append(stream + at, std::min(step, length - at));
            while (auto packet = framer.next()) {
                try {
                    const SFTPInbound inbound = sftpDecodeInbound(*packet);
                    if (const auto* reply = std::get_if<SFTPInboundReply>(&inbound))
                        parseEverything(reply->response);
                } catch (const SFTPError&) {
                }
            }
            // The head the reader would use to take a large reply over: it only
            // ever describes a packet that is not yet whole.
            if (const auto head = framer.incompleteHead()) {
                if (head->length < 5 || head->length <= framer.buffered() - 4)
                    __builtin_trap();
            }
        }
    } catch (const SFTPError&) {
        // A bad length word ends the stream, as it ends a connection.
    }

    // The same bytes taken as one packet's payload of every reply type.
    const QByteArray payload(stream, qsizetype(length));
    for (SFTPPacketType type : {SFTPPacketType::status, SFTPPacketType::handle, SFTPPacketType::data,
                                SFTPPacketType::name, SFTPPacketType::attrs})
        parseEverything(SFTPResponse{type, payload});
    return 0;
}
