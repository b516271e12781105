#include "OVTerminal/TerminalTab.h"

#include "OVPlatform/Core/Cancellation.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVPlatform/Core/TimerWait.h"
#include "OVL10n/L10n.h"
#include "OVSSH/LocalBanner.h"
#include "OVSSH/TerminalEnvironment.h"
#include "OVTerminal/LaunchFailureText.h"
#include "OVTerminal/SSHHostKeyRefusal.h"
#include "OVTerminal/TerminalOutputHighlighterAdapter.h"
#include "OVTerminal/Engine/TerminalText.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <chrono>

namespace {

int g_gatheringLocalWelcomes = 0;

const QString esc = QStringLiteral("\x1b");
const QString crlf = QStringLiteral("\r\n");

// One line in an SGR colour, closed so that nothing after it inherits the colour.
QString colouredLine(const QString& sgr, const QString& text)
{
    return esc + QLatin1Char('[') + sgr + QLatin1Char('m') + text + esc + QStringLiteral("[0m") + crlf;
}

// The banner's texts come from the session (name, notes, host) and from ssh's
// view of the configuration: shown, never obeyed. Its own colours are added when
// it is rendered.
SessionBanner withVisibleControls(SessionBanner banner)
{
    banner.title = TerminalText::visibleControls(banner.title);
    banner.destination = TerminalText::visibleControls(banner.destination);
    if (banner.note)
        banner.note = TerminalText::visibleControls(*banner.note);
    for (SessionBanner::Row& row : banner.rows) {
        row.label = TerminalText::visibleControls(row.label);
        row.value = TerminalText::visibleControls(row.value);
    }
    return banner;
}

}  // namespace

TerminalTab::TerminalTab(Target target, SSHLauncher launcher, QObject* parent)
    : QObject(parent), m_id(QUuid::createUuid()), m_target(std::move(target)), m_connection(new TabConnection(this)),
      m_launcher(std::move(launcher))
{
    m_connection->setSession(session());
    QObject::connect(m_connection, &TabConnection::stateChanged, this, &TerminalTab::stateChanged);
    m_session = std::make_unique<TerminalSession>();
    auto adapter = std::make_unique<TerminalOutputHighlighterAdapter>();
    m_highlighterAdapter = adapter.get();
    m_session->setOutputFilter(std::move(adapter));
    QObject::connect(m_session.get(), &TerminalSession::titleChanged, this, &TerminalTab::terminalTitleChanged);
    QObject::connect(m_session.get(), &TerminalSession::directoryChanged, this,
                     [this](const QString& report) { terminalDirectoryChanged(report); });
    QObject::connect(m_session.get(), &TerminalSession::finished, this, &TerminalTab::terminalProcessTerminated);
    QObject::connect(m_session.get(), &TerminalSession::launchFailed, this,
                     [this](const PtyProcess::LaunchFailure& failure) { terminalProcessFailedToStart(failure); });
}

TerminalTab::~TerminalTab()
{
    // A tab dropped without close() still must not leave its registrations behind.
    if (m_launchCancel)
        m_launchCancel->cancel();
    releaseSpec();
    // The view the view layer made for the session goes first: it shows the session.
    delete m_session->display();
}

void TerminalTab::setFontSize(double points)
{
    if (m_fontSize == points)
        return;
    m_fontSize = points;
    emit fontSizeChanged();
}

// --- Observed fields ---------------------------------------------------------------

void TerminalTab::setTarget(const Target& target)
{
    if (m_target == target)
        return;
    m_target = target;
    m_connection->setSession(session());
    emit targetChanged();
}

void TerminalTab::setState(const State& state)
{
    // The connection tells the change; the tab's stateChanged follows from it.
    m_connection->setState(state);
}

void TerminalTab::setRemoteTitle(const std::optional<QString>& title)
{
    if (m_remoteTitle == title)
        return;
    m_remoteTitle = title;
    emit remoteTitleChanged();
}

void TerminalTab::setCurrentDirectory(const std::optional<QString>& directory)
{
    if (m_currentDirectory == directory)
        return;
    m_currentDirectory = directory;
    emit currentDirectoryChanged();
}

void TerminalTab::setCommandLine(const QString& line)
{
    if (m_commandLine == line)
        return;
    m_commandLine = line;
    emit commandLineChanged();
}

// --- Derived -----------------------------------------------------------------------

std::optional<Session> TerminalTab::session() const
{
    if (const Target::SSH* ssh = m_target.sshTarget())
        return ssh->session;
    return std::nullopt;
}

bool TerminalTab::isSaved() const
{
    const Target::SSH* ssh = m_target.sshTarget();
    return ssh && ssh->isSaved;
}

QString TerminalTab::title() const
{
    if (const Target::SSH* ssh = m_target.sshTarget())
        return ssh->session.displayName();
    return L(QStringLiteral("Local Terminal"));
}

QString TerminalTab::subtitle() const
{
    if (const Target::SSH* ssh = m_target.sshTarget())
        return ssh->session.target();
    if (!m_currentDirectory)
        return QStringLiteral("~");
    return abbreviatedPath(*m_currentDirectory, QDir::homePath());
}

QString TerminalTab::abbreviatedPath(const QString& path, const QString& home)
{
    QString base = home;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty() || base == QLatin1String("/"))
        return path;
    if (path == base)
        return QStringLiteral("~");
    if (path.startsWith(base) && path.at(base.size()) == QLatin1Char('/'))
        return QLatin1Char('~') + path.mid(base.size());
    return path;
}

// --- Writing -----------------------------------------------------------------------

void TerminalTab::write(const QString& text)
{
    // Straight to the engine: the system's own lines never pass the highlighter.
    m_session->feed(text.toUtf8());
}

void TerminalTab::releaseWith(const SSHLauncher& launcher, const SSHLaunchSpec& spec)
{
    launcher.finish(spec);
    emit launchReleased(spec);
}

void TerminalTab::releaseSpec()
{
    if (!m_spec)
        return;
    const SSHLaunchSpec spec = std::move(*m_spec);
    m_spec.reset();
    releaseWith(m_launcher, spec);
}

// --- Paste -------------------------------------------------------------------------

bool TerminalTab::offerPaste(const QString& text, bool alternateScreen, Paster paste)
{
    if (!m_pasteReviewHandler || !paste)
        return false;
    const PasteDecision decision = PastePolicy::decide(text, m_pasteSettings, alternateScreen);
    if (const auto* send = std::get_if<PasteDecision::Send>(&decision.value)) {
        paste(send->text);
        return true;
    }
    if (const auto* review = std::get_if<PasteDecision::Review>(&decision.value)) {
        m_pasteReviewHandler(review->review, [paste = std::move(paste)](std::optional<QString> accepted) {
            if (accepted && !accepted->isEmpty())
                paste(*accepted);
        });
        return true;
    }
    return false;
}

// --- Lifecycle ---------------------------------------------------------------------

void TerminalTab::connect()
{
    if (state().isActive())
        return;
    setRemoteTitle(std::nullopt);
    if (const Target::SSH* ssh = m_target.sshTarget()) {
        const Target::SSH copy = *ssh;
        startSSH(copy.session, copy.isSaved);
    } else {
        startLocalShell();
    }
}

void TerminalTab::reconnect()
{
    if (state().isActive())
        return;
    write(crlf);
    connect();
}

void TerminalTab::close()
{
    if (m_launchCancel)
        m_launchCancel->cancel();
    if (state().kind == State::Kind::running)
        m_session->terminate();
    releaseSpec();
    setState(State::exited(std::nullopt));
}

void TerminalTab::updateSession(const Session& session)
{
    const Target::SSH* ssh = m_target.sshTarget();
    if (!ssh || ssh->session.id != session.id)
        return;
    setTarget(Target::ssh(session, ssh->isSaved));
}

int TerminalTab::gatheringLocalWelcomes()
{
    return g_gatheringLocalWelcomes;
}

void TerminalTab::startLocalShell()
{
    if (!localBanner) {
        launchLocalShell();
        return;
    }
    setState(State::connecting());
    m_launchCancel = std::make_shared<CancellationSource>();
    QCoro::Task<void> running = runLocalWelcome(QPointer<TerminalTab>(this), *localBanner, m_launchCancel);
    Q_UNUSED(running);  // runs on by itself; it checks the tab after every await
}

QCoro::Task<void> TerminalTab::runLocalWelcome(QPointer<TerminalTab> tab, LocalBannerOptions options,
                                               std::shared_ptr<CancellationSource> cancel)
{
    // Counted until the coroutine ends, so that a shutdown can let every pending
    // card finish instead of leaving its frame suspended.
    ++g_gatheringLocalWelcomes;
    const ScopeExit counted([] { --g_gatheringLocalWelcomes; });
    LocalBanner::Facts facts;
    auto gathering = LocalBanner::gatherFacts(QStringLiteral("/usr/bin/ssh"), QStringLiteral("/usr/bin/ssh-add"));
    try {
        facts = co_await std::move(gathering);
    } catch (const CancelledError&) {
        co_return;  // the worker pool has ended: the program is quitting
    }
    facts.shell = TerminalText::visibleControls(facts.shell);

    // Give a tab that is just being shown a moment to get its real width, so the
    // card is laid out for the terminal the user sees.
    for (int pass = 0; pass < 20; ++pass) {
        if (!tab || cancel->isCancelled())
            co_return;
        if (tab->m_session->isShown())
            break;
        auto sleeping = TimerWait::sleepFor(std::chrono::milliseconds(25));
        co_await std::move(sleeping);
    }
    auto yielding = TimerWait::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(yielding);

    if (!tab || !tab->isCurrentLaunch(cancel))
        co_return;
    // Laid out for the width the terminal has when it reaches it, and again for every
    // new width (a new text size) while it stands as written.
    tab->m_session->feedLaidOut(
        [card = LocalBanner(options.appVersion, facts)](int columns) { return card.render(columns, true).toUtf8(); });
    tab->launchLocalShell();
}

void TerminalTab::launchLocalShell()
{
    const QString shell = TerminalEnvironment::userShell();
    setCommandLine(shell);
    const QStringList environment = TerminalEnvironment::make();
    // A leading "-" in argument zero makes the shell a login shell.
    m_session->start(shell, {}, environment, QLatin1Char('-') + QFileInfo(shell).fileName(), QDir::homePath());
    setState(State::running());
}

void TerminalTab::startSSH(const Session& session, bool isSaved)
{
    setState(State::connecting());
    // The target comes from the user or a saved file: shown, never interpreted.
    write(colouredLine(QStringLiteral("2"),
                       L(QStringLiteral("Connecting to %@…"), TerminalText::visibleControls(session.target()))));
    m_launchCancel = std::make_shared<CancellationSource>();
    QCoro::Task<void> running = runSSHPreparation(QPointer<TerminalTab>(this), m_launcher, session, isSaved,
                                                  m_launchCancel);
    Q_UNUSED(running);  // runs on by itself; it checks the tab after every await
}

QCoro::Task<void> TerminalTab::runSSHPreparation(QPointer<TerminalTab> tab, SSHLauncher launcher, Session session,
                                                 bool isSaved, std::shared_ptr<CancellationSource> cancel)
{
    std::optional<SSHLaunchSpec> spec;
    std::exception_ptr failure;
    try {
        auto preparing = launcher.prepare(session, isSaved);
        spec = co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!spec) {
        if (tab && tab->isCurrentLaunch(cancel)) {
            // The banner words the error when it shows it; the terminal's line is
            // history and stays in the language it was written in.
            tab->setState(State::failed(failure));
            tab->write(colouredLine(QStringLiteral("31"), TerminalText::visibleControls(describeError(failure))));
        }
        co_return;
    }
    if (!tab || !tab->isCurrentLaunch(cancel)) {
        // Closed while preparing (and maybe started again since): nothing starts,
        // and what this launch registered is released now.
        if (tab)
            tab->releaseWith(launcher, *spec);
        else
            launcher.finish(*spec);
        co_return;
    }
    tab->sshPrepared(launcher, session, std::move(*spec));
}

void TerminalTab::sshPrepared(const SSHLauncher& launcher, const Session& session, SSHLaunchSpec spec)
{
    setCommandLine(spec.commandLine);
    for (const QString& notice : spec.notices)
        write(colouredLine(QStringLiteral("33"), TerminalText::visibleControls(notice)));
    if (spec.banner) {
        const QString text = withVisibleControls(*spec.banner).render(m_session->columns(), true);
        bool installed = false;
        if (spec.bannerTiming == BannerTiming::afterAuthentication) {
            try {
                launcher.installBanner(text, spec);
                installed = true;
            } catch (const OVError&) {
                // ssh cannot print it after login; show it now instead.
            }
        }
        if (!installed)
            write(text);
    }
    m_spec = spec;
    m_session->start(spec.executable, spec.arguments, spec.environment, QStringLiteral("ssh"), std::nullopt);
    if (spec.signIn)
        spec.signIn->attach(m_session->process().pid());
    setState(State::running());
    if (onLaunched)
        onLaunched(session);
}

bool TerminalTab::isCurrentLaunch(const std::shared_ptr<CancellationSource>& launch) const
{
    // Still connecting is not enough: a tab closed and started again meanwhile is
    // connecting for a newer launch, which alone may start a child.
    return state().kind == State::Kind::connecting && m_launchCancel == launch;
}

// --- View reports ------------------------------------------------------------------

void TerminalTab::terminalTitleChanged(const QString& title)
{
    setRemoteTitle(title.isEmpty() ? std::nullopt : std::optional<QString>(title));
}

void TerminalTab::terminalDirectoryChanged(const std::optional<QString>& directory)
{
    if (!directory) {
        setCurrentDirectory(std::nullopt);
        return;
    }
    const QUrl url(*directory, QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("file"))
        setCurrentDirectory(url.path(QUrl::FullyDecoded));
    else
        setCurrentDirectory(*directory);
}

void TerminalTab::terminalProcessTerminated(std::optional<int> exitCode)
{
    const bool signInCancelled = m_spec && m_spec->signIn && m_spec->signIn->isCancelled();
    const std::optional<QString> knownHostsName = m_spec ? std::optional(m_spec->knownHostsName) : std::nullopt;
    releaseSpec();
    if (state().kind != State::Kind::running)
        return;
    if (signInCancelled) {
        // The user's own Cancel: no exit code to report, only that it was cancelled.
        setState(State::failed(std::make_exception_ptr(OVError(LLater(QStringLiteral("Sign-in cancelled"))))));
        write(crlf
              + colouredLine(QStringLiteral("2"),
                             u'[' + L(QStringLiteral("Sign-in cancelled. Press ⌘R to reconnect.")) + u']'));
        return;
    }
    // ssh refused a host whose key changed: the banner says so and how to accept the
    // new key. ssh's own words stay in the terminal above the exit line.
    bool changedHostKey = false;
    if (knownHostsName && exitCode == 255) {
        auto lock = m_session->output().lock();
        changedHostKey = SSHHostKeyRefusal::changedHostKeyRefused(m_session->output().emulator());
    }
    setState(changedHostKey ? State::refusedChangedHostKey(exitCode, *knownHostsName) : State::exited(exitCode));
    const QString code = exitCode ? L10nDetail::argumentText(*exitCode) : L(QStringLiteral("signal"));
    const QString message = isLocal()
                                ? L(QStringLiteral("Shell exited, exit code %@. Press ⌘R to restart."), code)
                                : L(QStringLiteral("Connection closed, exit code %@. Press ⌘R to reconnect."), code);
    write(crlf + colouredLine(QStringLiteral("2"), u'[' + message + u']'));
}

void TerminalTab::terminalProcessFailedToStart(const QString& error)
{
    releaseSpec();
    setState(State::failed(error));
}

void TerminalTab::terminalProcessFailedToStart(const PtyProcess::LaunchFailure& failure)
{
    struct Wording {
        PtyProcess::LaunchFailure failure;
        QString text() const { return launchFailureText(failure); }
    };
    releaseSpec();
    setState(State::failed(std::make_exception_ptr(OVError(Wording{failure}))));
}
