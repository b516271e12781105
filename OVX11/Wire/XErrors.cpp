/*
 * Builds the two error types from their raw parts. XProtocolError keeps the error packet's fields
 * and also renders them into one message, while XConnectionError can only be made through its
 * named factories, each pairing a Kind with a fixed English description; only the ConnectFailed
 * and SetupRefused factories keep a bare detail in `text`.
 */
#include "OVX11/Wire/XErrors.h"

namespace {

QString protocolErrorText(uint8_t code, uint8_t major, uint16_t minor, uint32_t resource)
{
    // Example: code 3, major 4, minor 0 and resource 0x1a00001 give "X error 3 (request 4.0,
    // resource 0x1a00001)"; the resource is lowercase hex with no zero padding.
    return QStringLiteral("X error %1 (request %2.%3, resource 0x%4)")
        .arg(code)
        .arg(major)
        .arg(minor)
        .arg(QString::number(resource, 16));
}

}  // namespace

// The raw fields are kept beside the message so callers can test the code or request without
// parsing text.
XProtocolError::XProtocolError(uint8_t code, uint8_t majorOpcode, uint16_t minorOpcode, uint32_t resource)
    : OVError(protocolErrorText(code, majorOpcode, minorOpcode, resource)), code(code), majorOpcode(majorOpcode),
      minorOpcode(minorOpcode), resource(resource)
{
}

// The description goes to the OVError base; `text` keeps only the caller's detail, unprefixed.
XConnectionError::XConnectionError(Kind kind, QString text, const QString& description)
    : OVError(description), kind(kind), text(std::move(text))
{
}

XConnectionError XConnectionError::connectFailed(const QString& text)
{
    return XConnectionError(Kind::ConnectFailed, text, QStringLiteral("Cannot connect to the X server: ") + text);
}

XConnectionError XConnectionError::setupRefused(const QString& text)
{
    return XConnectionError(Kind::SetupRefused, text, QStringLiteral("The X server refused the connection: ") + text);
}

XConnectionError XConnectionError::closed()
{
    // Kinds without a detail leave `text` empty.
    return XConnectionError(Kind::Closed, {}, QStringLiteral("The X server connection was closed"));
}

XConnectionError XConnectionError::replyLost()
{
    return XConnectionError(Kind::ReplyLost, {},
                            QStringLiteral("The X server reply was lost: too many requests were outstanding"));
}

XConnectionError XConnectionError::outOfResourceIDs()
{
    return XConnectionError(Kind::OutOfResourceIDs, {},
                            QStringLiteral("The X server has no resource ids left for this connection"));
}
