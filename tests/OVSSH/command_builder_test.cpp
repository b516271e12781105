/*
 * Tests how SSHCommandBuilder turns a Session into ssh argument vectors: a normal login, the
 * control-master check, mux commands over an existing master, and a shell-quoted command line. A
 * fixed runtime directory and a persist time of 600 make the expected vectors literal. A
 * validation table checks the error kind, the message and the order of checks, and the last test
 * has the real ssh -G parse every produced vector.
 */
#include "OVSSH/SSHCommandBuilder.h"

#include "OVPlatform/Core/ChildProcess.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// The control socket directory that shows up in every ControlPath.
const QString dir = QStringLiteral("/tmp/orv-501");

SSHCommandBuilder builder()
{
    // The 600 shows up as ControlPersist=600.
    return SSHCommandBuilder{QStringLiteral("/usr/bin/ssh"), dir, 600, std::nullopt};
}

// The default host has surrounding spaces, so every test also checks trimming: "  db1 " becomes
// "db1". The UUID is upper case, but the control path uses its first group in lower case.
Session plain(const QString& host = QStringLiteral("  db1 "))
{
    Session s;
    s.id = QUuid::fromString(QStringLiteral("3F2A91C0-1111-2222-3333-444455556666"));
    s.host = host;
    return s;
}

// Sets every optional field; the ~ in the key path is expected to expand to QDir::homePath().
Session full()
{
    Session s = plain();
    s.port = 2222;
    s.user = QStringLiteral("root");
    s.auth = AuthMethod::publicKey(QStringLiteral("~/.ssh/id_ed25519"));
    s.jumpHost = QStringLiteral("bastion");
    s.x11Forwarding = true;
    s.extraOptions = QStringLiteral("-v -o Compression=yes");
    return s;
}

// Returns the kind of the BuildError thrown, and copies its text out when asked. If nothing is
// thrown the test is marked failed, and the returned kind only satisfies the return type.
BuildError::Kind failureOf(const SSHCommandBuilder& b, const Session& s, QString* description = nullptr)
{
    try {
        b.arguments(s);
    } catch (const BuildError& e) {
        if (description)
            *description = e.description();
        return e.kind();
    }
    ADD_FAILURE() << "expected a build error";
    return BuildError::Kind::emptyHost;
}

}  // namespace

TEST(SSHCommandBuilder, PlainSessionArguments)
{
    // The three control options come first and "--" comes right before the host, so the host can
    // never be read as an option.
    EXPECT_EQ(builder().arguments(plain()),
              (QStringList{"-o", "ControlMaster=auto", "-o", "ControlPath=/tmp/orv-501/cm-3f2a91c0-%C", "-o",
                           "ControlPersist=600", "--", "db1"}));
}

TEST(SSHCommandBuilder, FullSessionArgumentsInOrder)
{
    SSHCommandBuilder b = builder();
    b.xauthPath = QStringLiteral("/tmp/orv-501/orv-xauth");
    // Expected order: control options, port, user, key with IdentitiesOnly, jump host, -Y with
    // XAuthLocation, extra options split like a shell would, then "--" and the host. This
    // session's control path carries an extra "x-" segment.
    EXPECT_EQ(b.arguments(full()), (QStringList{"-o",
                                                "ControlMaster=auto",
                                                "-o",
                                                "ControlPath=/tmp/orv-501/cm-3f2a91c0-x-%C",
                                                "-o",
                                                "ControlPersist=600",
                                                "-p",
                                                "2222",
                                                "-l",
                                                "root",
                                                "-i",
                                                QDir::homePath() + "/.ssh/id_ed25519",
                                                "-o",
                                                "IdentitiesOnly=yes",
                                                "-J",
                                                "bastion",
                                                "-Y",
                                                "-o",
                                                "XAuthLocation=/tmp/orv-501/orv-xauth",
                                                "-v",
                                                "-o",
                                                "Compression=yes",
                                                "--",
                                                "db1"}));

    Session pw = plain();
    pw.user = QStringLiteral("u");
    pw.auth = AuthMethod::password();
    const QStringList args = b.arguments(pw);
    // Skips the six control-option strings: password auth puts PreferredAuthentications right
    // after -l.
    EXPECT_EQ(args.mid(6, 4), (QStringList{"-l", "u", "-o", "PreferredAuthentications=keyboard-interactive,password"}));
}

TEST(SSHCommandBuilder, ValidationTable)
{
    // A null description means only the error kind is checked.
    struct Case {
        const char* what;
        std::function<void(Session&)> change;
        BuildError::Kind kind;
        const char* description;
    };
    // Blank hosts trim to empty; a leading '-', whitespace, a line break or a zero-width format
    // character make a host invalid; ports must lie in 1..65535; a user of "-l" is reported as an
    // invalid host; the jump host appears trimmed in its message. The last row shows the port is
    // checked before the jump host.
    const Case cases[] = {
        {"empty host", [](Session& s) { s.host = QString(); }, BuildError::Kind::emptyHost, "Host is empty"},
        {"blank host", [](Session& s) { s.host = QStringLiteral("  \t"); }, BuildError::Kind::emptyHost, nullptr},
        {"option host", [](Session& s) { s.host = QStringLiteral("-oProxyCommand=x"); }, BuildError::Kind::invalidHost,
         "Invalid host: -oProxyCommand=x"},
        {"space in host", [](Session& s) { s.host = QStringLiteral("db 1"); }, BuildError::Kind::invalidHost, nullptr},
        {"line break", [](Session& s) { s.host = QStringLiteral("db1\n"); }, BuildError::Kind::invalidHost, nullptr},
        {"format char", [](Session& s) { s.host = QStringLiteral("db\u200B1"); }, BuildError::Kind::invalidHost,
         nullptr},
        {"port 0", [](Session& s) { s.port = 0; }, BuildError::Kind::invalidPort, "Invalid port: 0"},
        {"port 65536", [](Session& s) { s.port = 65536; }, BuildError::Kind::invalidPort, nullptr},
        {"user -l", [](Session& s) { s.user = QStringLiteral("-l"); }, BuildError::Kind::invalidHost,
         "Invalid host: -l"},
        {"jump a b", [](Session& s) { s.jumpHost = QStringLiteral(" a b "); }, BuildError::Kind::invalidJumpHost,
         "Invalid jump host: a b"},
        {"blank key", [](Session& s) { s.auth = AuthMethod::publicKey(QStringLiteral("  ")); },
         BuildError::Kind::invalidKeyPath, "Key file is not set"},
        {"open quote", [](Session& s) { s.extraOptions = QStringLiteral("-o 'A=b"); },
         BuildError::Kind::invalidExtraOptions, "Extra options: Unterminated ' quote"},
        {"port before jump host",
         [](Session& s) {
             s.port = 0;
             s.jumpHost = QStringLiteral("a b");
         },
         BuildError::Kind::invalidPort, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s = plain();
        c.change(s);
        QString description;
        EXPECT_EQ(failureOf(builder(), s, &description), c.kind);
        if (c.description) {
            EXPECT_EQ(description, QString::fromUtf8(c.description));
        }
        // commandLine reports any build error as an empty string instead of throwing.
        EXPECT_EQ(builder().commandLine(s), QString());
    }

    // Blank user and jump host leave out -l and -J, extra options pass through unchanged, and both
    // ends of the port range build.
    Session edges = plain();
    edges.port = 65535;
    edges.user = QStringLiteral("  ");
    edges.jumpHost = QStringLiteral("  ");
    edges.extraOptions = QStringLiteral("-o ProxyJump=x");
    const QStringList args = builder().arguments(edges);
    EXPECT_FALSE(args.contains(QStringLiteral("-l")));
    EXPECT_FALSE(args.contains(QStringLiteral("-J")));
    EXPECT_TRUE(args.contains(QStringLiteral("ProxyJump=x")));
    edges.port = 1;
    EXPECT_NO_THROW(builder().arguments(edges));
}

TEST(SSHCommandBuilder, CheckAndMuxForms)
{
    SSHCommandBuilder b = builder();
    b.xauthPath = QStringLiteral("/tmp/orv-501/orv-xauth");
    const Session s = full();
    // The check form starts with "-O check" and drops -Y, but keeps XAuthLocation and the same
    // ControlPath so it reaches the same master.
    const QStringList check = b.checkArguments(s);
    EXPECT_EQ(check.mid(0, 2), (QStringList{"-O", "check"}));
    EXPECT_FALSE(check.contains(QStringLiteral("-Y")));
    EXPECT_TRUE(check.contains(QStringLiteral("XAuthLocation=/tmp/orv-501/orv-xauth")));
    EXPECT_TRUE(check.contains(QStringLiteral("ControlPath=/tmp/orv-501/cm-3f2a91c0-x-%C")));

    // Mux commands use ControlMaster=no and end with no-tty, no-X11 and batch options; a subsystem
    // adds -s before "--", the host and its name.
    const QStringList sftp = b.muxArguments(s, QStringLiteral("sftp"), {});
    EXPECT_EQ(sftp.mid(sftp.size() - 8), (QStringList{"-T", "-x", "-o", "BatchMode=yes", "-s", "--", "db1", "sftp"}));
    EXPECT_TRUE(sftp.contains(QStringLiteral("ControlMaster=no")));
    EXPECT_FALSE(sftp.contains(QStringLiteral("ControlMaster=auto")));
    EXPECT_FALSE(sftp.contains(QStringLiteral("-Y")));

    Session dashes = plain();
    // The user's own "--" inside the extra options stays in place, so the vector holds two.
    dashes.extraOptions = QStringLiteral("-o SendEnv=X --");
    const QStringList cmd = b.muxArguments(dashes, std::nullopt, {QStringLiteral("uptime")});
    EXPECT_EQ(cmd.mid(cmd.size() - 7), (QStringList{"-T", "-x", "-o", "BatchMode=yes", "--", "db1", "uptime"}));
    EXPECT_EQ(cmd.count(QStringLiteral("--")), 2) << "the user's own -- stays before the mux options";
}

TEST(SSHCommandBuilder, ControlPathsAndCommandLine)
{
    Session a = plain();
    Session b = plain(QStringLiteral("other"));
    b.id = QUuid::fromString(QStringLiteral("3f2a91c0-9999-2222-3333-444455556666"));
    // The name comes from only the first UUID group in lower case, so sessions differing after it
    // share a name. ssh's %C token, a hash of the connection, keeps their sockets apart.
    EXPECT_EQ(SSHCommandBuilder::controlSocketName(a), QStringLiteral("cm-3f2a91c0-"));
    EXPECT_EQ(SSHCommandBuilder::controlSocketName(a), SSHCommandBuilder::controlSocketName(b));

    Session spaced = plain();
    spaced.extraOptions = QStringLiteral("-o 'SetEnv=A=b c'");
    // The program appears by its base name, and an argument with spaces is wrapped in single
    // quotes.
    EXPECT_EQ(
        builder().commandLine(spaced),
        QStringLiteral("ssh -o ControlMaster=auto -o ControlPath=/tmp/orv-501/cm-3f2a91c0-%C -o ControlPersist=600 "
                       "-o 'SetEnv=A=b c' -- db1"));
    // An invalid host gives an empty command line.
    EXPECT_EQ(builder().commandLine(plain(QStringLiteral("my host"))), QString());
}

TEST(SSHCommandBuilder, RealSshAcceptsEveryProducedVector)
{
    // ssh -G parses the whole command line without connecting; -F /dev/null keeps
    // the machine's own configuration out of it.
    SSHCommandBuilder b = builder();
    b.xauthPath = QStringLiteral("/tmp/orv-501/orv-xauth");
    Session pw = plain();
    pw.auth = AuthMethod::password();
    const QList<QStringList> vectors{b.arguments(plain()), b.arguments(full()), b.arguments(pw),
                                     b.muxArguments(full(), QStringLiteral("sftp"), {}),
                                     b.muxArguments(full(), std::nullopt, {QStringLiteral("uptime")})};
    for (const QStringList& args : vectors) {
        ChildProcess::Options options;
        options.program = QStringLiteral("/usr/bin/ssh");
        // "-G" makes ssh print its resolved configuration without connecting, with stderr merged
        // into the piped stdout and a 20 s limit. The printed lower-case "controlpath" line shows
        // the ControlPath option was taken up.
        options.arguments = QStringList{"-G", "-F", "/dev/null"} + args;
        options.stdoutMode = ChildProcess::Output::Pipe;
        options.stderrMode = ChildProcess::Output::ToStdout;
        const ChildProcess::Result r = ChildProcess::run(options, 20000);
        EXPECT_TRUE(r.exit.succeeded()) << args.join(' ').toStdString() << "\n" << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("controlpath /tmp/orv-501/cm-3f2a91c0-")) << r.output.left(200).toStdString();
    }
}
