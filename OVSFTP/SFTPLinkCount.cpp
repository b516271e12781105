// Link counts from the long names of a folder listing: version 3 attributes carry
// none.

#include "OVSFTP/SFTPFileUpdate.h"

#include "OVPlatform/Core/ScopeExit.h"

#include <limits>

namespace {

void closeInBackground(SFTPConnection& connection, const QByteArray& handle)
{
    SFTPWriter body;
    body.bytes(handle);
    connection.send(SFTPPacketType::close, body.data);  // the reply is matched by id and dropped
}

}  // namespace

namespace SFTPFileUpdate {

// Lists the folder that holds `path` and reads the link count from the long name of its entry. At
// most `entryLimit` entries are looked at, and reaching that limit gives nothing. Apart from
// SFTPError on a closed client, every failure gives nothing too.
std::optional<uint32_t> linkCount(SFTPClient& client, const QString& path, uint32_t entryLimit)
{
    const QString folder = SFTPClient::parent(path);
    const QString name = SFTPClient::name(path);
    SFTPConnection& connection = client.connection();
    try {
        SFTPWriter opendir;
        opendir.string(folder);
        const QByteArray handle = SFTPClient::parseHandle(connection.request(SFTPPacketType::opendir, opendir.data),
                                                          folder);
        // The handle is closed on every way out of the listing, returns and throws alike, without
        // waiting for the reply.
        ScopeExit closer([&connection, handle] { closeInBackground(connection, handle); });
        SFTPWriter readdir;
        readdir.bytes(handle);
        uint32_t seen = 0;
        while (seen < entryLimit) {
            const SFTPResponse response = connection.request(SFTPPacketType::readdir, readdir.data);
            if (response.type != SFTPPacketType::name)
                return std::nullopt;  // the end of the listing, or a refusal
            SFTPReader reader(response.payload);
            const uint32_t count = reader.u32();
            // A NAME reply with no entries ends the search with nothing.
            if (count == 0)
                return std::nullopt;
            for (uint32_t i = 0; i < count && seen < entryLimit; ++i, ++seen) {
                const QString entry = reader.string();
                const QByteArray longName = reader.bytes();
                const SFTPAttributes attributes = SFTPAttributes::decode(reader);
                if (entry != name)
                    continue;
                // Only a regular file gets a count; any other entry with that name gives nothing.
                if (!attributes.isRegularFile())
                    return std::nullopt;
                return linkCountFromLongName(longName, *attributes.permissions);
            }
        }
    } catch (const SFTPError&) {
        // On an open client a failed request means "unknown"; on a closed one the error goes on to
        // the caller.
        if (client.isClosed())
            throw;
    }
    return std::nullopt;
}

// Trusts the count only when the nine permission letters match `permissions`. Example: 0644 and
// "-rw-r--r--   2 user …": the letters match, at starts at 10, the blanks end at 13, "2" is read,
// a blank follows, and the result is 2.
std::optional<uint32_t> linkCountFromLongName(QByteArrayView longName, uint32_t permissions)
{
    // "-rw-r--r--   2 user group 1234 Jan  1 00:00 name"
    static constexpr char kLetters[] = "rwxrwxrwx";
    static constexpr uint32_t kBits[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
    // Needs index 10 to exist, plus at least a blank and a digit after it.
    if (longName.size() < 12)
        return std::nullopt;
    for (int i = 0; i < 9; ++i) {
        const char shown = longName[1 + i];
        const bool set = (permissions & kBits[i]) != 0;
        if (kLetters[i] == 'x') {
            // Execute columns also carry set-id and sticky marks.
            const bool executable = shown == 'x' || shown == 's' || shown == 't';
            const bool plain = shown == '-' || shown == 'S' || shown == 'T';
            if ((!executable && !plain) || executable != set)
                return std::nullopt;
        } else if (shown != (set ? kLetters[i] : '-')) {
            return std::nullopt;
        }
    }
    qsizetype at = 10;
    if (longName[at] == '+' || longName[at] == '.' || longName[at] == '@')
        ++at;  // an ACL or security-context mark
    const qsizetype blanks = at;
    while (at < longName.size() && longName[at] == ' ')
        ++at;
    // At least one blank must follow the mode, or this is not a listing of that form.
    if (at == blanks)
        return std::nullopt;
    uint64_t count = 0;
    const qsizetype digits = at;
    while (at < longName.size() && longName[at] >= '0' && longName[at] <= '9') {
        count = count * 10 + uint64_t(longName[at] - '0');
        // A count past 32 bits gives nothing, and it is checked on each digit so uint64_t never
        // overflows.
        if (count > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        ++at;
    }
    // The digits must end at a blank, and a count of 0 gives nothing.
    if (at == digits || at >= longName.size() || longName[at] != ' ' || count == 0)
        return std::nullopt;
    return uint32_t(count);
}

}  // namespace SFTPFileUpdate
