/*
 * Builds the sample session library for the pictures, and the sessions that reach the test
 * harness. make creates four folders, one of them nested in Production, and ten sessions that
 * differ in colour, icon, favourite flag, port, jump host, auth and last connection. Three of the
 * sessions are set up to be refused, to hang, or to fail before starting. make records the ids of
 * the sessions that scenes act on. harnessSession reads the host, port, user, ssh config and known
 * hosts from ORV_TEST_SSH_* environment variables.
 */
#include "tests/screenshots/ScreenshotLibrary.h"

#include "OVSSH/ShellWords.h"

#include <QDateTime>

namespace {

// Every session from this helper has a fresh id and was created 30 days ago. Its lastConnectedAt
// stays unset unless the caller sets it.
Session session(const QString& name, const QString& host, std::optional<QString> user, std::optional<QUuid> folder,
                std::optional<SessionColor> color, std::optional<QString> icon)
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.host = host;
    s.user = std::move(user);
    s.folderID = folder;
    s.color = color;
    s.icon = std::move(icon);
    s.createdAt = QDateTime::currentDateTimeUtc().addDays(-30);
    return s;
}

}  // namespace

ScreenshotLibrary ScreenshotLibrary::make()
{
    ScreenshotLibrary result;
    SessionLibrary& lib = result.library;
    const QDateTime now = QDateTime::currentDateTimeUtc();

    // A folder is made from an id, a name and an optional parent; Databases is the only one with a
    // parent.
    const Folder production{QUuid::createUuid(), QStringLiteral("Production"), std::nullopt};
    const Folder databases{QUuid::createUuid(), QStringLiteral("Databases"), production.id};
    const Folder staging{QUuid::createUuid(), QStringLiteral("Staging"), std::nullopt};
    const Folder lab{QUuid::createUuid(), QStringLiteral("Home lab"), std::nullopt};
    for (const Folder& f : {production, databases, staging, lab})
        lib.upsert(f);

    Session web = session(QStringLiteral("Web frontend"), QStringLiteral("web-01.example.net"),
                          QStringLiteral("deploy"), production.id, SessionColor::green, QStringLiteral("globe"));
    web.isFavorite = true;
    // The last connections are spread out in time: 600 s is ten minutes ago, 3600 * 5 is five
    // hours, then two days and seven days. Sessions without a last connection were never
    // connected.
    web.lastConnectedAt = now.addSecs(-600);
    web.notes = QStringLiteral("nginx + the static site");
    Session api = session(QStringLiteral("API gateway"), QStringLiteral("api.example.net"), QStringLiteral("deploy"),
                          production.id, SessionColor::blue, QStringLiteral("network"));
    api.port = 2222;
    api.lastConnectedAt = now.addSecs(-3600 * 5);
    Session pg = session(QStringLiteral("PostgreSQL primary"), QStringLiteral("db-1.internal"),
                         QStringLiteral("postgres"), databases.id, SessionColor::purple,
                         QStringLiteral("externaldrive"));
    pg.isFavorite = true;
    pg.jumpHost = QStringLiteral("bastion.example.net");
    pg.lastConnectedAt = now.addDays(-2);
    Session replica = session(QStringLiteral("PostgreSQL replica with a rather long name that will not fit"),
                              QStringLiteral("db-2.internal"), QStringLiteral("postgres"), databases.id,
                              SessionColor::indigo, QStringLiteral("externaldrive"));
    Session stage = session(QStringLiteral("Staging box"), QStringLiteral("staging.example.net"), std::nullopt,
                            staging.id, SessionColor::orange, QStringLiteral("hammer"));
    stage.auth = AuthMethod::password();
    stage.lastConnectedAt = now.addDays(-7);
    Session pi = session(QStringLiteral("Raspberry Pi"), QStringLiteral("pi.local"), QStringLiteral("pi"), lab.id,
                         SessionColor::red, QStringLiteral("cpu"));
    pi.x11Forwarding = true;
    Session nas = session(QStringLiteral("NAS"), QStringLiteral("nas.local"), QStringLiteral("admin"), lab.id,
                          std::nullopt, std::nullopt);

    Session refused = session(QStringLiteral("Refused port"), QStringLiteral("127.0.0.1"), QStringLiteral("nobody"),
                              std::nullopt, SessionColor::pink, QStringLiteral("server.rack"));
    // Port 1 on the loopback address, where nothing is expected to listen; BatchMode=yes keeps ssh
    // from asking anything.
    refused.port = 1;
    refused.extraOptions = QStringLiteral("-o BatchMode=yes");
    Session connecting = session(QStringLiteral("Slow link"), QStringLiteral("slow.example.net"), QStringLiteral("ops"),
                                 std::nullopt, SessionColor::teal, QStringLiteral("cloud"));
    // The proxy never says a word, so ssh waits on it until the tab closes.
    connecting.extraOptions = QStringLiteral("-o ProxyCommand=sleep\\ 600 -o BatchMode=yes");

    // Options ssh could never be given: the tab fails before anything starts.
    Session broken = session(QStringLiteral("Broken options"), QStringLiteral("broken.example.net"), std::nullopt,
                             std::nullopt, SessionColor::yellow, QStringLiteral("shield"));
    // The opening quote is never closed, so the options cannot be split into words.
    broken.extraOptions = QStringLiteral("-o \"ProxyJump=unclosed");

    // The order of upsert is the order in which the sessions are added to the library.
    for (const Session& s : {web, api, pg, replica, stage, pi, nas, refused, connecting, broken})
        lib.upsert(s);
    result.refusedSessionID = refused.id;
    result.connectingSessionID = connecting.id;
    result.failedSessionID = broken.id;
    result.editedSessionID = pg.id;
    return result;
}

Session ScreenshotLibrary::harnessSession(const QString& name, const AuthMethod& auth)
{
    Session session;
    session.id = QUuid::createUuid();
    session.createdAt = QDateTime::currentDateTimeUtc();  // a session without one cannot be saved
    session.name = name;
    session.host = qEnvironmentVariable("ORV_TEST_SSH_HOST");
    // toInt yields 0 when the port variable is unset or not a number.
    session.port = qEnvironmentVariable("ORV_TEST_SSH_PORT").toInt();
    session.user = qEnvironmentVariable("ORV_TEST_SSH_USER");
    session.auth = auth;
    // ShellWords::join quotes each word, so config and known-hosts paths containing spaces stay
    // single arguments.
    session.extraOptions = ShellWords::join(
        {QStringLiteral("-F"), qEnvironmentVariable("ORV_TEST_SSH_CONFIG"), QStringLiteral("-o"),
         QStringLiteral("UserKnownHostsFile=") + qEnvironmentVariable("ORV_TEST_SSH_KNOWN_HOSTS")});
    return session;
}
