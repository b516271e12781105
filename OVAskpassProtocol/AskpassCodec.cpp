/*
 * Converts askpass requests and responses to single-line compact JSON objects and back. The
 * encoders build a QJsonObject, leaving out any optional field that has no value, and pass it to
 * finish, which escapes "/" and adds the closing line feed. The decoders cut the input at its
 * first line feed and parse it with parseObject, then read keys with requiredString or
 * optionalString. Any malformed line or wrongly typed key throws AskpassCodecError.
 */
#include "OVAskpassProtocol/AskpassCodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace AskpassCodec {
namespace {

QByteArray finish(const QJsonObject& object)
{
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Compact output never holds "/" outside a string, so this only escapes
    // solidus inside texts, which every JSON reader reads back unchanged.
    json.replace('/', "\\/");
    // The line feed marks the end of one message. Compact JSON escapes control characters inside
    // strings, so it holds no other raw line feed.
    json.append('\n');
    return json;
}

QJsonObject parseObject(const QByteArray& bytes)
{
    const qsizetype end = bytes.indexOf('\n');
    // Anything after the first line feed is ignored: "{...}\nrest" parses only "{...}".
    const QByteArray line = end < 0 ? bytes : bytes.left(end);
    // This also catches input that begins with a line feed.
    if (line.isEmpty())
        throw AskpassCodecError(QStringLiteral("The data is empty."));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        throw AskpassCodecError(
            QStringLiteral("Invalid JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    if (!document.isObject())
        throw AskpassCodecError(QStringLiteral("The JSON text is not an object."));
    return document.object();
}

QString requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw AskpassCodecError(QStringLiteral("The key \"%1\" is missing or not a string.").arg(key));
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // A missing key and an explicit null both read as no value. For "answer", either one means
    // cancelled or refused.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw AskpassCodecError(QStringLiteral("The key \"%1\" is not a string.").arg(key));
    return value.toString();
}

}  // namespace

QByteArray encodeLine(const AskpassRequest& request)
{
    QJsonObject object{{QStringLiteral("token"), request.token}, {QStringLiteral("prompt"), request.prompt}};
    if (request.hint)
        object.insert(QStringLiteral("hint"), *request.hint);
    return finish(object);
}

QByteArray encodeLine(const AskpassResponse& response)
{
    QJsonObject object;
    if (response.answer)
        object.insert(QStringLiteral("answer"), *response.answer);
    return finish(object);
}

AskpassRequest decodeRequest(const QByteArray& bytes)
{
    const QJsonObject object = parseObject(bytes);
    AskpassRequest request;
    request.token = requiredString(object, QStringLiteral("token"));
    request.prompt = requiredString(object, QStringLiteral("prompt"));
    request.hint = optionalString(object, QStringLiteral("hint"));
    return request;
}

AskpassResponse decodeResponse(const QByteArray& bytes)
{
    const QJsonObject object = parseObject(bytes);
    return AskpassResponse{optionalString(object, QStringLiteral("answer"))};
}

}  // namespace AskpassCodec
