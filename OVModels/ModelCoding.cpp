/*
 * Converts sessions, folders, sign-in methods and the whole library to and from JSON objects.
 * Encoding omits optional fields that are unset and writes dates through JSONDate::format.
 * Decoding descends from the library into its folders and sessions and then into each session's
 * auth, and passes a dotted path along so that any error can name its location. The small helpers
 * treat a missing or null value as absent and throw ModelDecodingError on a wrong JSON type. Any
 * throw aborts the whole call, so no partial result escapes.
 */
#include "OVModels/ModelCoding.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/UUIDText.h"

#include <QJsonArray>

#include <cmath>

// The base class is built before the members, so the lambda captures copies of both arguments
// before they are moved into m_codingPath and m_debugDescription; the location is added to the
// text each time it is worded.
ModelDecodingError::ModelDecodingError(QString codingPath, SharedWording debugDescription)
    : OVError(codingPath.isEmpty() ? debugDescription : wordingOf([debugDescription, codingPath] {
          return L("%1$@ (at %2$@)", wordedNow(debugDescription), codingPath);
      })),
      m_codingPath(std::move(codingPath)), m_debugDescription(std::move(debugDescription))
{
}

namespace JSONDate {

QString format(const QDateTime& date)
{
    if (!date.isValid())
        return QString();
    // The range test runs after converting to UTC, so a local time just past midnight of year
    // 10000 with a positive offset can still fall inside it.
    const QDateTime utc = date.toUTC();
    if (utc.date().year() < 0 || utc.date().year() > 9999)
        return QString();
    return utc.toString(Qt::ISODateWithMs);
}

namespace {

bool digits(QStringView text, qsizetype from, qsizetype count, int& value)
{
    // The bounds are checked before any character is read. For example, digits("2025-03", 0, 4)
    // yields 2025, while reading 4 digits from index 5 fails because only 2 characters remain.
    if (from + count > text.size())
        return false;
    value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

}  // namespace

std::optional<QDateTime> parse(QStringView t)
{
    // yyyy-MM-ddTHH:mm:ss[.fraction](Z|+HH:MM|+HHMM)
    int year, month, day, hour, minute, second;
    // digits checks its own bounds, so the size test only has to come before the separator lookups
    // at indexes 4 to 16.
    if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != u'-' || !digits(t, 5, 2, month) || t[7] != u'-'
        || !digits(t, 8, 2, day) || t[10] != u'T' || !digits(t, 11, 2, hour) || t[13] != u':'
        || !digits(t, 14, 2, minute) || t[16] != u':' || !digits(t, 17, 2, second))
        return std::nullopt;
    qsizetype pos = 19;
    int millis = 0;
    if (pos < t.size() && t[pos] == u'.') {
        ++pos;
        const qsizetype start = pos;
        // Successive digits are weighted 100, 10, 1 and then 0, so digits after the third are
        // consumed but ignored: ".5894" gives 500 + 80 + 9 + 0 = 589 milliseconds, truncated
        // rather than rounded.
        int scale = 100;
        while (pos < t.size() && t[pos] >= u'0' && t[pos] <= u'9') {
            millis += (t[pos].unicode() - u'0') * scale;
            scale /= 10;
            ++pos;
        }
        // A dot with no digits after it is refused.
        if (pos == start)
            return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < t.size() && t[pos] == u'Z') {
        ++pos;
    } else if (pos < t.size() && (t[pos] == u'+' || t[pos] == u'-')) {
        const int sign = t[pos] == u'-' ? -1 : 1;
        int oh, om;
        if (!digits(t, pos + 1, 2, oh))
            return std::nullopt;
        pos += 3;
        if (pos < t.size() && t[pos] == u':')
            ++pos;
        if (!digits(t, pos, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        pos += 2;
        // For example, "+03:00" gives 10800 seconds, and the subtraction below turns 12:00+03:00
        // into 09:00 UTC.
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    // Anything left after the zone marker is refused.
    if (pos != t.size())
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, millis);
    // QDate and QTime reject values such as month 13, February 30 or second 60 that the digit
    // checks let through.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

}  // namespace JSONDate

namespace ModelCoding {

namespace {

QString join(const QString& path, const QString& key)
{
    // For example, "sessions[2]" and "createdAt" give "sessions[2].createdAt"; at the top level
    // the key stands alone.
    return path.isEmpty() ? key : path + u'.' + key;
}

[[noreturn]] void typeMismatch(const QString& path, const char* expected)
{
    throw ModelDecodingError(path, LLater(QStringLiteral("Expected %@"), QString::fromLatin1(expected)));
}

bool absent(const QJsonValue& v)
{
    // A missing key and an explicit null mean the same thing, so "port": null reads as no port.
    return v.isUndefined() || v.isNull();
}

QString stringValue(const QJsonValue& v, const QString& path)
{
    if (!v.isString())
        typeMismatch(path, "a string");
    return v.toString();
}

std::optional<QString> optionalString(const QJsonObject& o, const QString& key, const QString& path)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    return stringValue(v, join(path, key));
}

QString stringOr(const QJsonObject& o, const QString& key, const QString& path)
{
    return optionalString(o, key, path).value_or(QString());
}

bool boolOr(const QJsonObject& o, const QString& key, const QString& path)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return false;
    if (!v.isBool())
        typeMismatch(join(path, key), "a boolean");
    return v.toBool();
}

std::optional<qint64> optionalInteger(const QJsonObject& o, const QString& key, const QString& path)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (!v.isDouble())
        typeMismatch(join(path, key), "an integer");
    // Integers within 64 bits are kept exactly by the JSON reader; a fraction or
    // a value beyond the range is refused rather than rounded.
    const qint64 exact = v.toInteger(0);
    const double d = v.toDouble();
    // toInteger returns the default 0 when the number is not a representable integer. A fraction
    // such as 1.5 then fails the trunc test, and a value such as 1e20 fails because 0 no longer
    // equals it, while 8080 passes all three tests.
    if (!std::isfinite(d) || std::trunc(d) != d || double(exact) != d)
        throw ModelDecodingError(join(path, key),
                                 LLater(QStringLiteral("Number does not fit: %@"), QString::number(d, 'g', 17)));
    return exact;
}

std::optional<QUuid> optionalUUID(const QJsonObject& o, const QString& key, const QString& path)
{
    const std::optional<QString> text = optionalString(o, key, path);
    if (!text)
        return std::nullopt;
    // A present but unparsable UUID is an error rather than absent; a non-string value has already
    // failed in stringValue.
    const std::optional<QUuid> id = UUIDText::parse(*text);
    if (!id)
        throw ModelDecodingError(join(path, key), LLater(QStringLiteral("Invalid UUID: %@"), *text));
    return id;
}

std::optional<QDateTime> optionalDate(const QJsonObject& o, const QString& key, const QString& path)
{
    const std::optional<QString> text = optionalString(o, key, path);
    if (!text)
        return std::nullopt;
    const std::optional<QDateTime> date = JSONDate::parse(*text);
    if (!date)
        throw ModelDecodingError(join(path, key), LLater(QStringLiteral("Invalid date: %@"), *text));
    return date;
}

QJsonObject requireObject(const QJsonValue& v, const QString& path)
{
    if (!v.isObject())
        typeMismatch(path, "an object");
    return v.toObject();
}

QJsonArray optionalArray(const QJsonObject& o, const QString& key, const QString& path)
{
    const QJsonValue v = o.value(key);
    // A missing or null array reads as empty, so a library without "folders" simply has none.
    if (absent(v))
        return {};
    if (!v.isArray())
        typeMismatch(join(path, key), "an array");
    return v.toArray();
}

QString encodeDate(const QDateTime& date, const char* field)
{
    const QString text = JSONDate::format(date);
    // The field name goes into the message so the user can see which date could not be saved.
    if (text.isEmpty())
        throw ModelEncodingError(
            LLater(QStringLiteral("The date “%@” of a session cannot be saved."), QString::fromLatin1(field)));
    return text;
}

}  // namespace

QJsonObject encode(const AuthMethod& auth)
{
    QJsonObject o;
    // "type" is always written. "keyPath" is written only for a publicKey method, even when that
    // path is empty.
    o.insert(QStringLiteral("type"), AuthMethod::rawValue(auth.kind()));
    if (const std::optional<QString> path = auth.keyPath())
        o.insert(QStringLiteral("keyPath"), *path);
    return o;
}

QJsonObject encode(const Session& s)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), UUIDText::format(s.id));
    o.insert(QStringLiteral("name"), s.name);
    o.insert(QStringLiteral("host"), s.host);
    if (s.port)
        o.insert(QStringLiteral("port"), QJsonValue(*s.port));
    if (s.user)
        o.insert(QStringLiteral("user"), *s.user);
    // Plain strings and booleans are written even when empty or false, while optional fields
    // appear only when set.
    o.insert(QStringLiteral("auth"), encode(s.auth));
    if (s.jumpHost)
        o.insert(QStringLiteral("jumpHost"), *s.jumpHost);
    o.insert(QStringLiteral("extraOptions"), s.extraOptions);
    o.insert(QStringLiteral("x11Forwarding"), s.x11Forwarding);
    if (s.folderID)
        o.insert(QStringLiteral("folderID"), UUIDText::format(*s.folderID));
    o.insert(QStringLiteral("isFavorite"), s.isFavorite);
    if (s.color)
        o.insert(QStringLiteral("color"), SessionColors::rawValue(*s.color));
    if (s.icon)
        o.insert(QStringLiteral("icon"), *s.icon);
    o.insert(QStringLiteral("notes"), s.notes);
    // encodeDate throws for an unwritable date, which aborts the whole session and with it any
    // library being encoded.
    o.insert(QStringLiteral("createdAt"), encodeDate(s.createdAt, "createdAt"));
    if (s.lastConnectedAt)
        o.insert(QStringLiteral("lastConnectedAt"), encodeDate(*s.lastConnectedAt, "lastConnectedAt"));
    return o;
}

QJsonObject encode(const Folder& f)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), UUIDText::format(f.id));
    o.insert(QStringLiteral("name"), f.name);
    if (f.parentID)
        o.insert(QStringLiteral("parentID"), UUIDText::format(*f.parentID));
    return o;
}

QJsonObject encode(const SessionLibrary& library)
{
    QJsonArray folders;
    for (const Folder& f : library.folders)
        folders.append(encode(f));
    QJsonArray sessions;
    for (const Session& s : library.sessions)
        sessions.append(encode(s));
    QJsonObject o;
    o.insert(QStringLiteral("schemaVersion"), QJsonValue(library.schemaVersion));
    o.insert(QStringLiteral("folders"), folders);
    o.insert(QStringLiteral("sessions"), sessions);
    return o;
}

AuthMethod decodeAuthMethod(const QJsonValue& value, const QString& path)
{
    const QJsonObject o = requireObject(value, path);
    const std::optional<QString> type = optionalString(o, QStringLiteral("type"), path);
    // A missing or null type reads as system, but an unknown string is an error.
    if (!type)
        return AuthMethod::system();
    const std::optional<AuthMethod::Kind> kind = AuthMethod::kindFromRawValue(*type);
    if (!kind)
        throw ModelDecodingError(join(path, QStringLiteral("type")),
                                 LLater(QStringLiteral("Unknown sign-in type: %@"), *type));
    switch (*kind) {
    case AuthMethod::Kind::publicKey:
        // A publicKey method without "keyPath" gets an empty path.
        return AuthMethod::publicKey(stringOr(o, QStringLiteral("keyPath"), path));
    case AuthMethod::Kind::password:
        return AuthMethod::password();
    case AuthMethod::Kind::system:
        break;
    }
    return AuthMethod::system();
}

Session decodeSession(const QJsonValue& value, const QDateTime& now, const QString& path)
{
    const QJsonObject o = requireObject(value, path);
    Session s;
    // A record with no id gets a new random UUID each time it is decoded, so that id does not stay
    // the same across loads.
    s.id = optionalUUID(o, QStringLiteral("id"), path).value_or(QUuid::createUuid());
    s.name = stringOr(o, QStringLiteral("name"), path);
    s.host = stringOr(o, QStringLiteral("host"), path);
    s.port = optionalInteger(o, QStringLiteral("port"), path);
    s.user = optionalString(o, QStringLiteral("user"), path);
    const QJsonValue auth = o.value(QStringLiteral("auth"));
    // The auth object gets its own path, so its errors read as "sessions[2].auth.type".
    s.auth = absent(auth) ? AuthMethod::system() : decodeAuthMethod(auth, join(path, QStringLiteral("auth")));
    s.jumpHost = optionalString(o, QStringLiteral("jumpHost"), path);
    s.extraOptions = stringOr(o, QStringLiteral("extraOptions"), path);
    s.x11Forwarding = boolOr(o, QStringLiteral("x11Forwarding"), path);
    s.folderID = optionalUUID(o, QStringLiteral("folderID"), path);
    s.isFavorite = boolOr(o, QStringLiteral("isFavorite"), path);
    // A colour this version does not know (or a value of the wrong kind) is only
    // a missing tag, never a reason to refuse the session.
    const QJsonValue color = o.value(QStringLiteral("color"));
    if (color.isString())
        s.color = SessionColors::fromRawValue(color.toString());
    s.icon = optionalString(o, QStringLiteral("icon"), path);
    s.notes = stringOr(o, QStringLiteral("notes"), path);
    // A missing creation date takes the caller's `now`, while a present but unreadable one fails
    // the session.
    s.createdAt = optionalDate(o, QStringLiteral("createdAt"), path).value_or(now);
    s.lastConnectedAt = optionalDate(o, QStringLiteral("lastConnectedAt"), path);
    return s;
}

Folder decodeFolder(const QJsonValue& value, const QString& path)
{
    const QJsonObject o = requireObject(value, path);
    Folder f;
    const std::optional<QUuid> id = optionalUUID(o, QStringLiteral("id"), path);
    // Unlike a session, a folder needs both its id and its name; a missing or null value is
    // reported as missing.
    if (!id)
        throw ModelDecodingError(join(path, QStringLiteral("id")), LLater(QStringLiteral("Missing value")));
    const std::optional<QString> name = optionalString(o, QStringLiteral("name"), path);
    if (!name)
        throw ModelDecodingError(join(path, QStringLiteral("name")), LLater(QStringLiteral("Missing value")));
    f.id = *id;
    f.name = *name;
    // parentID is only parsed here and is not checked against the other folders.
    f.parentID = optionalUUID(o, QStringLiteral("parentID"), path);
    return f;
}

SessionLibrary decodeLibrary(const QJsonValue& value, const QDateTime& now)
{
    const QJsonObject o = requireObject(value, QString());
    SessionLibrary library;
    library.schemaVersion =
        optionalInteger(o, QStringLiteral("schemaVersion"), QString()).value_or(SessionLibrary::currentSchemaVersion);
    const QJsonArray folders = optionalArray(o, QStringLiteral("folders"), QString());
    // Folders are decoded before sessions, so a bad folder is the error reported even when a
    // session is also bad. Each element's path carries its index, for example "folders[3]".
    for (qsizetype i = 0; i < folders.size(); ++i)
        library.folders.append(decodeFolder(folders[i], QStringLiteral("folders[%1]").arg(i)));
    const QJsonArray sessions = optionalArray(o, QStringLiteral("sessions"), QString());
    for (qsizetype i = 0; i < sessions.size(); ++i)
        library.sessions.append(decodeSession(sessions[i], now, QStringLiteral("sessions[%1]").arg(i)));
    return library;
}

}  // namespace ModelCoding
