/*
 * Tests the session editor's pure helpers: section names, port text parsing, the order of
 * validation checks, building a Session from edited fields, the key picker's choices and the order
 * of the folder list. Each test builds plain values and checks what the helpers return, with no
 * model or view involved. A SessionEditorState keeps typed texts (port, user, jump, key path) and
 * an auth kind beside its copy of the session. validationError checks them against an
 * SSHCommandBuilder, and composed merges them back into a Session.
 */
#include "tests/OVUI/AppModelFixture.h"
#include "OVSSH/SSHCommandBuilder.h"
#include "OVUI/Editor/SessionEditorState.h"

namespace {

// The raw values also give the tab order, and fromRawValue matches case-sensitively, so lower-case
// "advanced" yields nullopt.
TEST(EditorSections, RawValuesAreExactAndInTabOrder)
{
    QStringList raw;
    for (EditorSection section : EditorSections::allCases)
        raw << EditorSections::rawValue(section);
    EXPECT_EQ(raw, QStringList({"Authentication", "Advanced", "Organization"}));
    EXPECT_EQ(EditorSections::fromRawValue(QStringLiteral("Advanced")), EditorSection::advanced);
    EXPECT_EQ(EditorSections::fromRawValue(QStringLiteral("advanced")), std::nullopt);
}

// Spaces and tabs around the text are trimmed, but an embedded newline makes it invalid. A single
// sign is allowed, and a number too large to parse is invalid rather than clamped. No port range
// is applied here, so "-1" and "0" still parse as numbers.
TEST(PortText, AcceptsOnlyASignAndAsciiDigits)
{
    struct Case {
        QString text;
        PortText::Kind kind;
        qint64 value;
    };
    const std::vector<Case> cases{
        {"", PortText::Kind::empty, 0},
        {" \t ", PortText::Kind::empty, 0},
        {" 22 ", PortText::Kind::number, 22},
        {"+22", PortText::Kind::number, 22},
        {"-1", PortText::Kind::number, -1},
        {"0", PortText::Kind::number, 0},
        {"22a", PortText::Kind::invalid, 0},
        {QString::fromUtf8("\xEF\xBC\x92\xEF\xBC\x92"), PortText::Kind::invalid, 0},  // full-width 22
        {"22\n", PortText::Kind::invalid, 0},
        {"+", PortText::Kind::invalid, 0},
        {"-", PortText::Kind::invalid, 0},
        {"+-2", PortText::Kind::invalid, 0},
        {"0x16", PortText::Kind::invalid, 0},
        {"99999999999999999999", PortText::Kind::invalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const PortText parsed = PortText::parse(c.text);
        EXPECT_EQ(parsed.kind, c.kind);
        // The value is compared only for numbers, so the 0 in the empty and invalid rows is never
        // checked.
        if (c.kind == PortText::Kind::number) {
            EXPECT_EQ(parsed.value, c.value);
        }
    }
}

// A builder with fixed ssh and control paths, made fresh for each validationError call below.
SSHCommandBuilder builder()
{
    SSHCommandBuilder b;
    b.sshPath = QStringLiteral("/usr/bin/ssh");
    b.controlDirectory = QStringLiteral("/tmp/orv-test-control");
    return b;
}

// The host starts as blanks, so once the port passes, the host check fails next. Each step then
// fixes one field to expose the next check: port, missing host, host form, jump host, key file.
TEST(SessionEditorState, ValidationReportsTheFirstFailingCheck)
{
    SessionEditorState state = SessionEditorState::from(makeSession(QStringLiteral("web"), QStringLiteral("  ")));
    const QString portMessage = QStringLiteral("Port must be a number from 1 to 65535");

    // The port is checked before the host.
    for (const QString& port : {QStringLiteral("0"), QStringLiteral("65536"), QStringLiteral("-1"),
                                QStringLiteral("22a"), QStringLiteral("\xEF\xBC\x92")}) {
        state.portText = port;
        // Out-of-range values (0, 65536, -1) and unparsable texts all give the same message.
        EXPECT_EQ(state.validationError(builder()), portMessage) << port.toStdString();
    }
    state.portText = QStringLiteral("65535");
    EXPECT_EQ(state.validationError(builder()), QStringLiteral("Host is required"));

    // A host starting with a dash is rejected, and the message quotes it as typed.
    state.session.host = QStringLiteral("-oProxyCommand=x");
    EXPECT_EQ(state.validationError(builder()), QStringLiteral("Invalid host: -oProxyCommand=x"));
    // Surrounding spaces pass, so the host is trimmed before it is checked.
    state.session.host = QStringLiteral(" example.org ");
    EXPECT_EQ(state.validationError(builder()), std::nullopt);

    state.jumpText = QStringLiteral("bad host");
    EXPECT_EQ(state.validationError(builder()), QStringLiteral("Invalid jump host: bad host"));
    // A blank jump text counts as no jump host at all.
    state.jumpText = QStringLiteral("  ");
    state.authKind = AuthMethod::Kind::publicKey;
    // With public-key auth and no key path, the key check is the one that fails.
    EXPECT_EQ(state.validationError(builder()), QStringLiteral("Key file is not set"));
    state.keyPath = QStringLiteral("/keys/id");
    EXPECT_EQ(state.validationError(builder()), std::nullopt);
}

// composed trims the name, host, port, user and jump texts, and a blank user becomes nullopt. The
// id, notes and extra options come through from the original session untouched.
TEST(SessionEditorState, ComposedTrimsWhatIsTypedAndKeepsTheRest)
{
    Session original = makeSession(QStringLiteral("x"));
    original.notes = QStringLiteral("  keep \t as is ");
    original.extraOptions = QStringLiteral(" -C ");
    SessionEditorState state = SessionEditorState::from(original);
    state.session.host = QStringLiteral(" \thost.example\t ");
    state.session.name = QStringLiteral("  Name  ");
    state.portText = QStringLiteral(" 2222 ");
    state.userText = QStringLiteral("   ");
    state.jumpText = QStringLiteral(" jump ");
    state.authKind = AuthMethod::Kind::publicKey;
    state.keyPath = QStringLiteral(" /k ");

    const Session s = state.composed();
    EXPECT_EQ(s.id, original.id);
    EXPECT_EQ(s.host, QStringLiteral("host.example"));
    EXPECT_EQ(s.name, QStringLiteral("Name"));
    EXPECT_EQ(s.port, 2222);
    EXPECT_EQ(s.user, std::nullopt);
    EXPECT_EQ(s.jumpHost, QStringLiteral("jump"));
    // The key path keeps its surrounding spaces, unlike the other typed fields.
    EXPECT_EQ(s.auth, AuthMethod::publicKey(QStringLiteral(" /k ")));
    EXPECT_EQ(s.notes, original.notes);
    EXPECT_EQ(s.extraOptions, original.extraOptions);

    // An empty port text composes to no port rather than failing.
    state.portText = QString();
    state.authKind = AuthMethod::Kind::password;
    EXPECT_EQ(state.composed().port, std::nullopt);
    EXPECT_EQ(state.composed().auth, AuthMethod::password());  // the key path is forgotten
}

// The choices start with "None" and an empty path, then list one entry per scanned key. Each label
// is the key's file name, followed by its type in parentheses when the type is known.
TEST(KeyChoices, OfferNoneTheScannedKeysAndAPathFromElsewhere)
{
    const QList<SSHKeyInfo> keys{{QStringLiteral("/h/.ssh/id_ed25519"), QStringLiteral("ssh-ed25519"), std::nullopt},
                                 {QStringLiteral("/h/.ssh/work"), std::nullopt, std::nullopt}};
    EXPECT_EQ(keyChoices({}, QString()), (std::vector<KeyChoice>{{"None", ""}}));
    EXPECT_EQ(keyChoices(keys, QString()),
              (std::vector<KeyChoice>{
                  {"None", ""}, {"id_ed25519  (ssh-ed25519)", "/h/.ssh/id_ed25519"}, {"work", "/h/.ssh/work"}}));
    EXPECT_EQ(keyChoices(keys, QStringLiteral("/h/.ssh/work")).size(), 2u);
    const auto outside = keyChoices(keys, QStringLiteral("/elsewhere/key"));
    ASSERT_EQ(outside.size(), 3u);
    // A current path outside the scanned keys is listed last, labelled by its full path.
    EXPECT_EQ(outside.back(), (KeyChoice{"/elsewhere/key", "/elsewhere/key"}));
}

// Folders are ordered by their full " / "-joined path. Case is ignored, so "A" comes before "b",
// and digit runs compare as numbers, so "x2" comes before "x10".
TEST(SortedFolders, ListEveryFolderByFullPath)
{
    const Folder b{QUuid::createUuid(), QStringLiteral("b"), std::nullopt};
    const Folder a{QUuid::createUuid(), QStringLiteral("A"), std::nullopt};
    const Folder a10{QUuid::createUuid(), QStringLiteral("x10"), a.id};
    const Folder a2{QUuid::createUuid(), QStringLiteral("x2"), a.id};
    // Children are listed before their parent, so the input order is not the output order.
    const SessionLibrary library{{a10, b, a2, a}, {}};
    QStringList paths;
    for (const Folder& folder : sortedFolders(library))
        paths << library.path(folder.id);
    EXPECT_EQ(paths, QStringList({"A", "A / x2", "A / x10", "b"}));
}

}  // namespace
