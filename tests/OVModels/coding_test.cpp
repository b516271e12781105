/*
 * Checks how ModelCoding turns JSON objects into Session and SessionLibrary values and back, and
 * how JSONDate writes and reads timestamps. parseObject fails the test on malformed JSON. decode
 * passes the parsed object to decodeSession with the fixed readingTime, which becomes createdAt
 * when the JSON gives none. Decoding failures arrive as ModelDecodingError, carrying the coding
 * path of the offending value. Encoding an unwritable date throws ModelEncodingError.
 */
#include "OVModels/ModelCoding.h"

#include "OVPlatform/Core/UUIDText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// A parse error is reported as a test failure, and the document's object, empty in that case, is
// still returned.
QJsonObject parseObject(const char* json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

// Its milliseconds, 589, let the tests see whether fractions of a second survive writing and
// reading.
const QDateTime readingTime = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);

Session decode(const char* json)
{
    return ModelCoding::decodeSession(parseObject(json), readingTime);
}

}  // namespace

TEST(SessionCoding, AnObjectWithOnlyAHostGetsTheDefaults)
{
    const Session s = decode(R"({"host": "db1"})");
    // A missing id is filled with a fresh UUID rather than left null.
    EXPECT_FALSE(s.id.isNull());
    EXPECT_EQ(s.host, QStringLiteral("db1"));
    EXPECT_TRUE(s.name.isEmpty());
    EXPECT_EQ(s.auth, AuthMethod::system());
    EXPECT_FALSE(s.port || s.user || s.jumpHost || s.folderID || s.color || s.icon || s.lastConnectedAt);
    EXPECT_FALSE(s.x11Forwarding);
    EXPECT_FALSE(s.isFavorite);
    EXPECT_TRUE(s.notes.isEmpty());
    // A missing createdAt takes the time passed to the decoder.
    EXPECT_EQ(s.createdAt, readingTime);

    // An explicit null counts as absent, for optional fields and for auth alike.
    const Session nulls = decode(R"({"host": "db1", "port": null, "auth": null, "color": null, "createdAt": null})");
    EXPECT_FALSE(nulls.port);
    EXPECT_EQ(nulls.auth, AuthMethod::system());
}

TEST(SessionCoding, AnUnusableColourIsDroppedButTheSessionKept)
{
    // Colour names are matched exactly. An unknown name, a number, an object and the capitalised
    // "Red" are all dropped, while the rest of the session still decodes.
    for (const char* json :
         {R"({"host": "a", "name": "n", "color": "magenta"})", R"({"host": "a", "name": "n", "color": 3})",
          R"({"host": "a", "name": "n", "color": {}})", R"({"host": "a", "name": "n", "color": "Red"})"}) {
        const Session s = decode(json);
        EXPECT_FALSE(s.color) << json;
        EXPECT_EQ(s.name, QStringLiteral("n"));
    }
    // A known colour name decodes even when the object has no host.
    EXPECT_EQ(decode(R"({"color": "teal"})").color, SessionColor::teal);
}

TEST(SessionCoding, WrongTypesAndUnknownValuesFailTheWholeSession)
{
    struct Case {
        const char* json;
        const char* location;
    };
    // Each case pairs bad input with the coding path the error must name, with nested values named
    // by a dotted path such as auth.keyPath. The string "22", the fraction 22.5 and 1e300 all fail
    // on port, and a braced UUID and a numeric timestamp are refused too.
    const Case cases[] = {
        {R"({"auth": {"type": "kerberos"}})", "auth.type"},
        {R"({"auth": {"type": 1}})", "auth.type"},
        {R"({"auth": "password"})", "auth"},
        {R"({"auth": {"type": "publicKey", "keyPath": 7}})", "auth.keyPath"},
        {R"({"port": "22"})", "port"},
        {R"({"port": 22.5})", "port"},
        {R"({"port": 1e300})", "port"},
        {R"({"id": "not-a-uuid"})", "id"},
        {R"({"id": "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"})", "id"},
        {R"({"folderID": 12})", "folderID"},
        {R"({"name": 5})", "name"},
        {R"({"isFavorite": "yes"})", "isFavorite"},
        {R"({"x11Forwarding": 1})", "x11Forwarding"},
        {R"({"createdAt": 1741944413})", "createdAt"},
        {R"({"lastConnectedAt": "yesterday"})", "lastConnectedAt"},
    };
    for (const Case& c : cases) {
        // Any exception of another type escapes this catch and fails the test through gtest.
        try {
            decode(c.json);
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const ModelDecodingError& e) {
            EXPECT_EQ(e.codingPath(), QString::fromLatin1(c.location)) << c.json;
            EXPECT_FALSE(e.description().isEmpty());
        }
    }
}

TEST(SessionCoding, AnUnreadableDateNamesTheText)
{
    try {
        decode(R"({"createdAt": "14.03.2025"})");
        FAIL() << "decoded";
    } catch (const ModelDecodingError& e) {
        // debugDescription holds the exact rejected text; description only has to contain it.
        EXPECT_EQ(e.debugDescription(), QStringLiteral("Invalid date: 14.03.2025"));
        EXPECT_TRUE(e.description().contains(QStringLiteral("14.03.2025")));
    }
}

TEST(SessionCoding, APublicKeyWithoutPathReadsEmptyAndIsWrittenWithBothKeys)
{
    // publicKey without a keyPath decodes to an empty path, and writing it back puts keyPath next
    // to type.
    const Session s = decode(R"({"auth": {"type": "publicKey"}})");
    EXPECT_EQ(s.auth, AuthMethod::publicKey(QString()));
    const QJsonObject auth = ModelCoding::encode(s).value(QStringLiteral("auth")).toObject();
    EXPECT_EQ(auth.value(QStringLiteral("type")), QStringLiteral("publicKey"));
    EXPECT_EQ(auth.value(QStringLiteral("keyPath")), QString());

    // The key path of other kinds is ignored, whatever it holds.
    EXPECT_EQ(decode(R"({"auth": {"type": "password", "keyPath": 3}})").auth, AuthMethod::password());
    EXPECT_EQ(decode(R"({"auth": {}})").auth, AuthMethod::system());
    // Encoding an AuthMethod on its own leaves keyPath out for kinds that carry none.
    EXPECT_FALSE(ModelCoding::encode(AuthMethod::password()).contains(QStringLiteral("keyPath")));
}

TEST(SessionCoding, AbsentValuesAreLeftOutAndEverythingRoundTrips)
{
    Session minimal;
    minimal.id = QUuid::createUuid();
    minimal.createdAt = readingTime;
    const QJsonObject written = ModelCoding::encode(minimal);
    // QJsonObject::keys comes back sorted. Unset optional fields are left out rather than written
    // as null.
    EXPECT_EQ(written.keys(),
              (QStringList{QStringLiteral("auth"), QStringLiteral("createdAt"), QStringLiteral("extraOptions"),
                           QStringLiteral("host"), QStringLiteral("id"), QStringLiteral("isFavorite"),
                           QStringLiteral("name"), QStringLiteral("notes"), QStringLiteral("x11Forwarding")}));
    for (const QJsonValue& v : written)
        EXPECT_FALSE(v.isNull());

    Session full = minimal;
    full.name = QStringLiteral("Прод «db»");
    full.host = QStringLiteral("fe80::1");
    // The largest qint64 lies far beyond 2^53, so it can only come back equal if the port is kept
    // as an integer rather than a double.
    full.port = 9223372036854775807LL;
    // An empty user differs from no user and must stay empty through the round trip.
    full.user = QStringLiteral("");
    full.auth = AuthMethod::publicKey(QStringLiteral("~/.ssh/id_ed25519"));
    full.jumpHost = QStringLiteral("bastion");
    full.extraOptions = QStringLiteral("-o ServerAliveInterval=30");
    full.x11Forwarding = true;
    full.folderID = QUuid::createUuid();
    full.isFavorite = true;
    full.color = SessionColor::indigo;
    full.icon = QStringLiteral("not.a.known.icon");
    full.notes = QStringLiteral("line 1\nline 2");
    full.lastConnectedAt = readingTime.addMSecs(1);
    // decodeSession gets a null time here, which does no harm because createdAt is present.
    EXPECT_EQ(ModelCoding::decodeSession(ModelCoding::encode(full), QDateTime()), full);
    EXPECT_EQ(ModelCoding::encode(full).value(QStringLiteral("id")).toString(), UUIDText::format(full.id));
}

TEST(SessionCoding, AnUnwritableDateFailsTheEncodingInsteadOfWritingAnUnreadableFile)
{
    Session unset;
    unset.id = QUuid::createUuid();
    // A session whose createdAt was never set cannot be written.
    EXPECT_THROW(ModelCoding::encode(unset), ModelEncodingError);
    Session far = unset;
    far.createdAt = readingTime;
    // A date in the year 10000 also fails, here through the library encoder.
    far.lastConnectedAt = QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_THROW(ModelCoding::encode(SessionLibrary({}, {far})), ModelEncodingError);
}

TEST(SessionCoding, UUIDsAreReadInEitherCaseAndWrittenUpperCase)
{
    // Lower-case input is accepted and written back upper-case, as UUIDText formats it.
    const Session s = decode(R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})");
    EXPECT_EQ(ModelCoding::encode(s).value(QStringLiteral("id")).toString(),
              QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

TEST(JSONDates, WriteUTCWithMillisecondsAndReadBothForms)
{
    EXPECT_EQ(JSONDate::format(readingTime), QStringLiteral("2025-03-14T09:26:53.589Z"));
    // A time at +03:00 is written as the same instant in UTC.
    EXPECT_EQ(JSONDate::format(readingTime.toOffsetFromUtc(3 * 3600)), QStringLiteral("2025-03-14T09:26:53.589Z"));
    EXPECT_EQ(JSONDate::parse(u"2025-03-14T09:26:53.589Z"), readingTime);
    // Without a fraction the milliseconds read as zero, which is 589 ms before readingTime.
    EXPECT_EQ(JSONDate::parse(u"2025-03-14T09:26:53Z"), readingTime.addMSecs(-589));
    EXPECT_EQ(JSONDate::parse(u"2025-03-14T12:26:53.589+03:00"), readingTime);
    // Rejected forms: date only, no zone, 30 February, an empty fraction, trailing text and a
    // leading space.
    for (const char16_t* bad : {u"14.03.2025", u"2025-03-14", u"2025-03-14T09:26:53", u"2025-02-30T09:26:53Z",
                                u"2025-03-14T09:26:53.Z", u"2025-03-14T09:26:53Zjunk", u" 2025-03-14T09:26:53Z"})
        EXPECT_FALSE(JSONDate::parse(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(LibraryCoding, VersionAndListsDefaultAndTheVersionIsKept)
{
    // An empty object gives the default library, with schemaVersion 1.
    const SessionLibrary empty = ModelCoding::decodeLibrary(parseObject("{}"), readingTime);
    EXPECT_EQ(empty, SessionLibrary());
    EXPECT_EQ(empty.schemaVersion, 1);

    // A version other than 1 is kept through decoding and encoding, and a null folders list reads
    // as empty.
    const SessionLibrary seven = ModelCoding::decodeLibrary(parseObject(R"({"schemaVersion": 7, "folders": null})"),
                                                            readingTime);
    EXPECT_EQ(seven.schemaVersion, 7);
    EXPECT_EQ(ModelCoding::encode(seven).value(QStringLiteral("schemaVersion")).toInteger(), 7);
    // Empty lists are still written as arrays.
    const QJsonObject written = ModelCoding::encode(SessionLibrary());
    EXPECT_TRUE(written.value(QStringLiteral("folders")).isArray());
    EXPECT_TRUE(written.value(QStringLiteral("sessions")).isArray());
}

TEST(LibraryCoding, FoldersNeedIdAndNameAndOneBadElementFailsTheLibrary)
{
    const SessionLibrary ok = ModelCoding::decodeLibrary(
        parseObject(R"({"folders": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": "Prod"}]})"), readingTime);
    ASSERT_EQ(ok.folders.size(), 1);
    // parentID is optional in a folder.
    EXPECT_FALSE(ok.folders[0].parentID);

    // Each of these must throw: a folder without a name or an id, a null name, folders given as an
    // object, one bad session among good ones, a session that is not an object, and a string
    // version.
    const char* bad[] = {
        R"({"folders": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}]})",
        R"({"folders": [{"name": "x"}]})",
        R"({"folders": [{"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "name": null}]})",
        R"({"folders": {}})",
        R"({"sessions": [{"host": "fine"}, {"port": true}]})",
        R"({"sessions": [7]})",
        R"({"schemaVersion": "1"})",
    };
    for (const char* json : bad)
        EXPECT_THROW(ModelCoding::decodeLibrary(parseObject(json), readingTime), ModelDecodingError) << json;
}
