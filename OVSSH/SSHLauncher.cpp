#include "OVSSH/SSHLauncher.h"

#include "OVAskpassProtocol/AskpassEnvironment.h"
#include "OVSSH/ControlMasterManager.h"
#include "OVStorage/PublicKeyFile.h"
#include "OVL10n/L10n.h"
#include "OVSSH/ResolvedSSHConfig.h"
#include "OVSSH/ShellWords.h"
#include "OVSSH/TerminalEnvironment.h"
#include "OVPlatform/Core/WorkerPool.h"
#include "OVPlatform/Core/TextTrim.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

BannerFileError::BannerFileError() : OVError(LLater(QStringLiteral("The banner file could not be written."))) {}

namespace {

struct BannerFacts {
    bool isShared = false;
    std::optional<QString> keyComment;
};

BannerFacts gatherBannerFacts(const Session& session, const SSHCommandBuilder& builder)
{
    BannerFacts facts;
    facts.isShared = ControlMasterManager::isMasterRunningBlocking(session, builder);
    if (const std::optional<QString> keyPath = session.auth.keyPath()) {
        const QString publicKey = SSHCommandBuilder::expandTilde(TextTrim::separatorsAndTabs(*keyPath))
                                  + QStringLiteral(".pub");
        // A key given without a comment, or with an empty one, shows none.
        const std::optional<QString> comment = PublicKeyFile::read(publicKey).comment;
        if (comment && !comment->isEmpty())
            facts.keyComment = comment;
    }
    return facts;
}

// ssh's master gives every tab sharing it the display it was started with. An X11
// tab with a display never shares a master started with another display or none
// (the X server restarted elsewhere, or could not start for the first tab): that
// master stops taking tabs, the ones it serves go on, and this tab starts its own.
QCoro::Task<void> keepX11MasterTrue(SSHLauncher launcher, Session session, QString display)
{
    const QString key = X11MasterDisplays::key(session, launcher.builder);
    auto checking = ControlMasterManager::isMasterRunning(session, launcher.builder);
    if (!co_await std::move(checking)) {
        launcher.x11Masters->record(key, display);
        co_return;
    }
    // A tab without a display may share any master: it has no X either way.
    if (display.isEmpty() || launcher.x11Masters->displayOf(key) == display)
        co_return;
    auto stopping = WorkerPool::run(
        [session, builder = launcher.builder] { ControlMasterManager::stopListeningBlocking(session, builder); });
    co_await std::move(stopping);
    launcher.x11Masters->record(key, display);
}

// ssh writes a host on a port other than 22 as "[host]:port" in known_hosts.
QString knownHostsName(const QString& host, std::optional<qint64> port)
{
    if (!port || *port == 22)
        return host;
    return u'[' + host + QStringLiteral("]:") + QString::number(*port);
}

QCoro::Task<SSHLaunchSpec> prepareLaunch(SSHLauncher launcher, Session session, bool isSaved)
{
    if (launcher.unavailable)
        throw LaunchUnavailable(wordingOf([why = launcher.unavailable] {
            return L("Orvalis cannot connect to servers: %@. It keeps its sign-in sockets in a folder only "
                     "you may use. Log in through a desktop session that provides one "
                     "(XDG_RUNTIME_DIR), or have that folder removed.",
                     wordedNow(why));
        }));
    const SSHCommandBuilder builder = launcher.builder;
    const QStringList arguments = builder.arguments(session);

    std::optional<ResolvedSSHConfig> resolved;
    const bool askpass = launcher.broker && launcher.askpassHelperPath;
    if (launcher.banner || askpass) {
        auto resolving = SSHConfigResolver::resolve(builder.sshPath, arguments);
        resolved = co_await std::move(resolving);
    }

    std::optional<QString> token;
    std::shared_ptr<SignInProcess> signIn;
    if (askpass) {
        AskpassContext context;
        context.sessionID = session.id;
        context.sessionName = session.displayName();
        context.hostCandidates << session.host;
        if (resolved && resolved->hostName)
            context.hostCandidates << *resolved->hostName;
        context.user = resolved && resolved->user ? resolved->user : session.user;
        context.hasJumpHost = (session.jumpHost && !session.jumpHost->isEmpty()) || (resolved && resolved->proxyJump);
        context.canSavePassword = isSaved;
        if (resolved && resolved->controlPath)
            context.controlPath = *resolved->controlPath;
        try {
            signIn = std::make_shared<SignInProcess>();
            token = launcher.broker->registerLaunch(context, signIn);
        } catch (const AskpassTokenError&) {
            // Without a safe token ssh asks on its own terminal instead.
        }
    }

    QMap<QString, QString> extra;
    QStringList notices;
    if (session.x11Forwarding) {
        std::optional<QString> reason;
        if (!launcher.x11) {
            reason = L(QStringLiteral("No X server is available."));
        } else {
            try {
                auto display = launcher.x11->prepareDisplay();
                extra.insert(QStringLiteral("DISPLAY"), co_await std::move(display));
            } catch (const OVError& error) {
                reason = error.description();
            } catch (const std::exception& error) {
                reason = QString::fromUtf8(error.what());
            }
        }
        if (reason) {
            // The reason comes from whichever layer failed, often without a full
            // stop: it ends as a sentence before the next one starts.
            QString sentence = reason->trimmed();
            if (!sentence.isEmpty() && !QStringLiteral(".!?…").contains(sentence.back()))
                sentence += QLatin1Char('.');
            notices << QStringLiteral("X11: ") + sentence + QLatin1Char(' ')
                           + L(QStringLiteral("Windows from the server will not open."));
        }
        if (launcher.x11Masters) {
            auto keeping = keepX11MasterTrue(launcher, session, extra.value(QStringLiteral("DISPLAY")));
            co_await std::move(keeping);
        }
    }

    SSHLaunchSpec spec;
    spec.executable = builder.sshPath;
    spec.arguments = arguments;
    spec.askpassToken = token;
    if (token)
        spec.signIn = signIn;
    spec.commandLine = ShellWords::join(QStringList{QStringLiteral("ssh")} + arguments);
    spec.notices = notices;
    spec.knownHostsName = resolved && resolved->hostKeyAlias
                              ? *resolved->hostKeyAlias
                              : knownHostsName(resolved && resolved->hostName ? *resolved->hostName : session.host,
                                               resolved && resolved->port ? resolved->port : session.port);

    if (launcher.banner) {
        auto gathering = WorkerPool::run([session, builder] { return gatherBannerFacts(session, builder); });
        const BannerFacts facts = co_await std::move(gathering);
        SessionBanner::Context context(launcher.banner->appVersion, resolved);
        context.keyComment = facts.keyComment;
        context.isShared = facts.isShared;
        if (facts.isShared && launcher.tabsOnMaster)
            context.sharedWithOpenTab = launcher.tabsOnMaster(session) > 1;
        if (session.x11Forwarding)
            context.x11Ready = extra.contains(QStringLiteral("DISPLAY"));
        context.monitoring = launcher.banner->monitoring;
        context.isSaved = isSaved;
        spec.banner = SessionBanner(session, context);
        spec.bannerTiming = facts.isShared || !resolved || resolved->localCommand ? BannerTiming::beforeConnecting
                                                                                  : BannerTiming::afterAuthentication;
    }
    spec.environment = launcher.environment(token, extra);
    if (session.x11Forwarding && !extra.contains(QStringLiteral("DISPLAY"))) {
        // Without our own X server, ssh must not fall back to the desktop's display:
        // trusted forwarding (-Y) there would give the remote host the user's screen
        // and keyboard.
        spec.environment.erase(std::remove_if(spec.environment.begin(), spec.environment.end(),
                                              [](const QString& e) { return e.startsWith(QLatin1String("DISPLAY=")); }),
                               spec.environment.end());
    }
    co_return spec;
}

}  // namespace

QCoro::Task<SSHLaunchSpec> SSHLauncher::prepare(Session session, bool isSaved) const
{
    // Hand a copy over: the coroutine must not depend on this launcher living on.
    return prepareLaunch(*this, std::move(session), isSaved);
}

std::optional<QString> X11MasterDisplays::displayOf(const QString& master) const
{
    const auto found = m_displays.constFind(master);
    return found == m_displays.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

void X11MasterDisplays::record(const QString& master, const QString& display)
{
    m_displays.insert(master, display);
}

QString X11MasterDisplays::key(const Session& session, const SSHCommandBuilder& builder)
{
    return builder.arguments(session).join(QChar(0x1f));
}

QStringList SSHLauncher::environment(const std::optional<QString>& token, const QMap<QString, QString>& extra) const
{
    QMap<QString, QString> vars = extra;
    if (token && askpassHelperPath && broker) {
        vars.insert(QStringLiteral("SSH_ASKPASS"), *askpassHelperPath);
        vars.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        vars.insert(QLatin1String(AskpassEnvironment::socketPath), broker->socketPath());
        vars.insert(QLatin1String(AskpassEnvironment::token), *token);
    }
    return TerminalEnvironment::make(vars);
}

void SSHLauncher::installBanner(const QString& text, SSHLaunchSpec& spec) const
{
    const qsizetype dashes = spec.arguments.lastIndexOf(QStringLiteral("--"));
    if (dashes < 0)
        throw BannerFileError();
    // Named after this process: a later start removes the files of a copy that
    // was killed before it could, and leaves those of one still running.
    const QString path = builder.controlDirectory + QStringLiteral("/banner-") + QString::number(qint64(::getpid()))
                         + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower()
                         + QStringLiteral(".txt");
    const QByteArray fsPath = QFile::encodeName(path);
    ::unlink(fsPath.constData());
    // Created 0600 from the start and never through a link someone planted.
    const int fd = ::open(fsPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw BannerFileError();
    const QByteArray bytes = text.toUtf8();
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(fsPath.constData());
            throw BannerFileError();
        }
        written += n;
    }
    ::close(fd);

    spec.bannerFile = path;
    // ssh expands "%" tokens in a local command, so a literal "%" is doubled.
    QString word = QStringLiteral("LocalCommand=/bin/cat ")
                   + ShellWords::quote(path).replace(QLatin1Char('%'), QStringLiteral("%%"));
    spec.arguments.insert(dashes, word);
    spec.arguments.insert(dashes, QStringLiteral("-o"));
    spec.arguments.insert(dashes, QStringLiteral("PermitLocalCommand=yes"));
    spec.arguments.insert(dashes, QStringLiteral("-o"));
}

void SSHLauncher::finish(const SSHLaunchSpec& spec) const
{
    if (spec.askpassToken && broker)
        broker->unregisterLaunch(*spec.askpassToken);
    if (spec.signIn)
        spec.signIn->detach();
    if (spec.bannerFile)
        ::unlink(QFile::encodeName(*spec.bannerFile).constData());
}
