#include "OVSFTP/SFTPLinks.h"

#include "OVSFTP/SFTPWire.h"

namespace SFTPLinks {

QString target(SFTPClient& client, const QString& path, const SFTPWait& wait)
{
    SFTPWriter body;
    body.string(path);
    const auto names = SFTPClient::parseNames(client.connection().request(SFTPPacketType::readlink, body.data, wait),
                                              path, 1);
    if (names.empty())
        throw SFTPError(SFTPStatus::badMessage, QStringLiteral("empty READLINK reply"));
    return names.front().name;
}

}  // namespace SFTPLinks
