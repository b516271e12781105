#pragma once

#include "OVModels/Folder.h"
#include "OVModels/Session.h"
#include "OVModels/SessionLibrary.h"

#include "OVPlatform/Core/OVError.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// JSON layouts of the model records as "sessions.json" holds them. Decoding is
// strict: a value of the wrong JSON type, a malformed UUID, an unknown sign-in
// type or an unreadable date fails the whole record (only an unusable "color"
// quietly reads as no colour). Nothing partial is ever produced.

// A decoding failure: where it happened and what was wrong.
class ModelDecodingError : public OVError {
public:
    // What was wrong is worded each time it is described: the alert that tells
    // of an unreadable library may be up while the language changes.
    ModelDecodingError(QString codingPath, SharedWording debugDescription);
    template <TextWording Wording>
    ModelDecodingError(QString codingPath, Wording debugDescription)
        : ModelDecodingError(std::move(codingPath), shareWording(std::move(debugDescription)))
    {
    }

    // Dotted location such as sessions[2].createdAt (empty at the top level).
    const QString& codingPath() const { return m_codingPath; }
    // What was wrong, e.g. "Invalid date: 14.03.2025".
    QString debugDescription() const { return wordedNow(m_debugDescription); }

private:
    QString m_codingPath;
    SharedWording m_debugDescription;
};

// A record that cannot be written in a form the reader takes back (a date that is
// unset or outside the years 0-9999). Nothing is written then: a file that
// could not be read back would be worse than a failed save.
class ModelEncodingError : public OVError {
public:
    using OVError::OVError;
};

// Dates in files: ISO 8601 in UTC with milliseconds ("2025-03-14T09:26:53.589Z");
// reading also takes the form without fractional seconds.
namespace JSONDate {

// Empty for a date that cannot be written (see ModelEncodingError).
QString format(const QDateTime& date);
// No value unless the text is exactly one of the two forms.
std::optional<QDateTime> parse(QStringView text);

}  // namespace JSONDate

namespace ModelCoding {

// Encoding throws ModelEncodingError for an unwritable date.
QJsonObject encode(const AuthMethod& auth);
QJsonObject encode(const Session& session);
QJsonObject encode(const Folder& folder);
QJsonObject encode(const SessionLibrary& library);

// `now` stands in for a missing creation date; `path` prefixes error locations.
AuthMethod decodeAuthMethod(const QJsonValue& value, const QString& path = QStringLiteral("auth"));
Session decodeSession(const QJsonValue& value, const QDateTime& now, const QString& path = {});
Folder decodeFolder(const QJsonValue& value, const QString& path = {});
SessionLibrary decodeLibrary(const QJsonValue& value, const QDateTime& now);

}  // namespace ModelCoding
