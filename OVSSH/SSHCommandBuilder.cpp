/*
 * Builds the OpenSSH argument vectors for a session, and the BuildError values thrown when a
 * session field cannot be used. arguments trims and checks host, user, port, key path and jump
 * host, then assembles the control options, per-session flags, the split extra options and a final
 * "--" with the host. controlArguments and muxArguments reshape that vector for `ssh -O` and for
 * multiplexed commands, and commandLine joins it for display. isSafeToken rejects values that
 * start with "-" or contain space, line-break, control or format characters.
 */
#include "OVSSH/SSHCommandBuilder.h"

#include "OVL10n/L10n.h"
#include "OVSSH/ShellWords.h"
#include "OVPlatform/Core/UUIDText.h"
#include "OVPlatform/Core/TextTrim.h"

#include <QDir>

#include <charconv>
#include <pwd.h>

BuildError::BuildError(Kind kind, QString payload, SharedWording description)
    : OVError(std::move(description)), m_kind(kind), m_payload(std::move(payload))
{
}

BuildError BuildError::invalidHost(const QString& text)
{
    return BuildError(Kind::invalidHost, text, shareWording(LLater(QStringLiteral("Invalid host: %@"), text)));
}

BuildError BuildError::invalidPort(qint64 port)
{
    // The number is formatted once and used both as the payload and in the message, so the two
    // agree.
    const QString number = L10nDetail::argumentText(port);
    return BuildError(Kind::invalidPort, number, shareWording(LLater(QStringLiteral("Invalid port: %@"), number)));
}

BuildError BuildError::invalidJumpHost(const QString& text)
{
    return BuildError(Kind::invalidJumpHost, text, shareWording(LLater(QStringLiteral("Invalid jump host: %@"), text)));
}

BuildError BuildError::invalidExtraOptions(const ShellWordsError& splitError)
{
    // The payload holds the split error's description as it reads when the error is built.
    return BuildError(Kind::invalidExtraOptions, splitError.description(), wordingOf([splitError] {
                          return L(QStringLiteral("Extra options: %@"), splitError.description());
                      }));
}

BuildError BuildError::emptyHost()
{
    return BuildError(Kind::emptyHost, QString(), shareWording(LLater(QStringLiteral("Host is empty"))));
}

BuildError BuildError::invalidKeyPath()
{
    return BuildError(Kind::invalidKeyPath, QString(), shareWording(LLater(QStringLiteral("Key file is not set"))));
}

namespace {

QString decimal(qint64 value)
{
    // A qint64 needs at most 20 characters, sign included, so to_chars always fits and r.ptr marks
    // the end of the digits.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, r.ptr - buffer);
}

}  // namespace

bool SSHCommandBuilder::isSafeToken(const QString& text)
{
    if (text.startsWith(QLatin1Char('-')))
        return false;
    // toUcs4 lets characters outside the BMP be judged as whole code points rather than surrogate
    // halves. A tab is Other_Control, so "a\tb" fails just as "a b" fails on Separator_Space.
    for (uint cp : text.toUcs4()) {
        if ((cp >= 0x0A && cp <= 0x0D) || cp == 0x85)
            return false;
        switch (QChar::category(cp)) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Control:
        case QChar::Other_Format:
            return false;
        default:
            break;
        }
    }
    return true;
}

QString SSHCommandBuilder::expandTilde(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    // For "~alice/.ssh/id" the slash is at index 6, giving name "alice" and rest "/.ssh/id". A
    // bare "~" gives an empty name and rest, which becomes the home path.
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (name.isEmpty())
        return QDir::homePath() + rest;
    const passwd* entry = ::getpwnam(name.toLocal8Bit().constData());
    // An unknown user name leaves the path exactly as written.
    if (!entry || !entry->pw_dir)
        return path;
    return QString::fromLocal8Bit(entry->pw_dir) + rest;
}

QString SSHCommandBuilder::controlSocketName(const Session& session)
{
    // The result is the prefix, then the first eight characters of the session id's text in lower
    // case, then a trailing "-".
    return controlSocketPrefix + UUIDText::format(session.id).left(8).toLower() + QLatin1Char('-');
}

QString SSHCommandBuilder::controlPath(const Session& session) const
{
    // "%C" is left for ssh to expand. The "x-" part gives a session a different master socket when
    // X11 forwarding is switched on or off.
    return controlDirectory + QLatin1Char('/') + controlSocketName(session)
           + (session.x11Forwarding ? QStringLiteral("x-") : QString()) + QStringLiteral("%C");
}

QStringList SSHCommandBuilder::arguments(const Session& session) const
{
    // The host is trimmed before the checks, so a host of only spaces throws emptyHost rather than
    // invalidHost.
    const QString host = TextTrim::separatorsAndTabs(session.host);
    if (host.isEmpty())
        throw BuildError::emptyHost();
    if (!isSafeToken(host))
        throw BuildError::invalidHost(host);

    // ControlMaster=auto sits at index 1. muxArguments finds it by value, so this copy is found
    // before any copy the extra options might add.
    QStringList args{QStringLiteral("-o"), QStringLiteral("ControlMaster=auto"),
                     QStringLiteral("-o"), QStringLiteral("ControlPath=") + controlPath(session),
                     QStringLiteral("-o"), QStringLiteral("ControlPersist=") + decimal(controlPersistSeconds)};

    if (session.port) {
        // The range 1..65535 is checked only when a port is set. Without one, no "-p" is passed.
        if (*session.port < 1 || *session.port > 65535)
            throw BuildError::invalidPort(*session.port);
        args << QStringLiteral("-p") << decimal(*session.port);
    }
    if (session.user) {
        const QString user = TextTrim::separatorsAndTabs(*session.user);
        if (!user.isEmpty()) {
            if (!isSafeToken(user))
                throw BuildError::invalidHost(user);
            args << QStringLiteral("-l") << user;
        }
    }
    if (session.auth.isPassword()) {
        args << QStringLiteral("-o") << QStringLiteral("PreferredAuthentications=keyboard-interactive,password");
    } else if (session.auth.isPublicKey()) {
        // A missing key path counts as empty and throws invalidKeyPath.
        const QString path = TextTrim::separatorsAndTabs(session.auth.keyPath().value_or(QString()));
        if (path.isEmpty())
            throw BuildError::invalidKeyPath();
        args << QStringLiteral("-i") << expandTilde(path) << QStringLiteral("-o")
             << QStringLiteral("IdentitiesOnly=yes");
    }
    if (session.jumpHost) {
        const QString jump = TextTrim::separatorsAndTabs(*session.jumpHost);
        // A jump host that is blank after trimming is left out, not rejected.
        if (!jump.isEmpty()) {
            if (!isSafeToken(jump))
                throw BuildError::invalidJumpHost(jump);
            args << QStringLiteral("-J") << jump;
        }
    }
    if (session.x11Forwarding) {
        args << QStringLiteral("-Y");
        if (xauthPath)
            args << QStringLiteral("-o") << QStringLiteral("XAuthLocation=") + *xauthPath;
    }
    try {
        // The extra options are split shell-style and land after the built options but before
        // "--", so none of them can become the host.
        args << ShellWords::split(session.extraOptions);
    } catch (const ShellWordsError& e) {
        throw BuildError::invalidExtraOptions(e);
    }
    // "--" ends option parsing for ssh, so the host is never read as an option.
    args << QStringLiteral("--") << host;
    return args;
}

QStringList SSHCommandBuilder::checkArguments(const Session& session) const
{
    return controlArguments(session, QStringLiteral("check"));
}

QStringList SSHCommandBuilder::controlArguments(const Session& session, const QString& command) const
{
    QStringList args = arguments(session);
    // removeAll drops every "-Y", including one that came from the extra options. The two prepends
    // make the vector start "-O", command, for example "-O check -o ControlMaster=auto …".
    args.removeAll(QStringLiteral("-Y"));
    args.prepend(command);
    args.prepend(QStringLiteral("-O"));
    return args;
}

QStringList SSHCommandBuilder::muxArguments(const Session& session, const std::optional<QString>& subsystem,
                                            const QStringList& command) const
{
    QStringList args = arguments(session);
    args.removeAll(QStringLiteral("-Y"));
    // With ControlMaster=no the client uses an existing master but never becomes one itself.
    const qsizetype master = args.indexOf(QStringLiteral("ControlMaster=auto"));
    if (master >= 0)
        args[master] = QStringLiteral("ControlMaster=no");
    const qsizetype dashes = args.lastIndexOf(QStringLiteral("--"));
    if (dashes < 0)
        return args;
    QStringList mux{QStringLiteral("-T"), QStringLiteral("-x"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes")};
    if (subsystem)
        mux << QStringLiteral("-s");
    // Inserting at dashes + i keeps the mux flags in order just before "--". After the host come
    // the subsystem name, if any, and then the command words.
    for (qsizetype i = 0; i < mux.size(); ++i)
        args.insert(dashes + i, mux[i]);
    if (subsystem)
        args << *subsystem;
    args << command;
    return args;
}

QString SSHCommandBuilder::commandLine(const Session& session) const
{
    try {
        // Only BuildError is caught here. It turns into an empty string, as the header promises.
        return ShellWords::join(QStringList{QStringLiteral("ssh")} + arguments(session));
    } catch (const BuildError&) {
        return QString();
    }
}
