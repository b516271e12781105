#pragma once

#include "OVAskpassProtocol/AskpassMessages.h"
#include "OVPlatform/Core/OVError.h"

#include <QByteArray>

// A line that is not the JSON object the other side expects.
class AskpassCodecError : public OVError {
public:
    using OVError::OVError;
};

// One compact JSON object per line, ended by a single line feed. "/" is written
// as "\/" and non-ASCII as UTF-8; readers accept any key order and ignore
// unknown keys.
namespace AskpassCodec {

QByteArray encodeLine(const AskpassRequest& request);
QByteArray encodeLine(const AskpassResponse& response);

// Only the bytes before the first line feed are read; without a line feed all of
// them. Throws AskpassCodecError.
AskpassRequest decodeRequest(const QByteArray& bytes);
AskpassResponse decodeResponse(const QByteArray& bytes);

}  // namespace AskpassCodec
