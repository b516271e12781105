/*
 * Builds and tears down end-to-end runs of the whole app. Each test gets an empty HOME of its own,
 * no ssh agent, a keyring wrapper that files its items under one unique service name and deletes
 * those it added, and a model wired to a recording askpass presenter. A main window is then shown
 * over that model. Helpers add sessions aimed at the harness sshd, open tabs, wait for askpass
 * dialogs, and type commands into the terminal view as real key events, then read the screen for
 * the answer. TearDown shuts the model down and closes any leftover ssh masters. It then releases
 * the objects, flushes deferred deletes and restores the environment.
 */
#include "tests/OVUIEndToEnd/EndToEndFixture.h"

#include "tests/support/EventLoopWait.h"

#include "OVSSH/ControlMasterManager.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTabView.h"
#include "OVSSH/ShellWords.h"
#include "OVTerminal/TerminalTab.h"
#include "tests/support/TestHarness.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

bool EndToEndTest::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return waitUntil(condition, timeoutMs);
}

// --- ScopedSecretService ------------------------------------------------------------

ScopedSecretService::ScopedSecretService()
    : m_service(QStringLiteral("OrvalisTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_real(makeSecretServiceBackend())
{
}

// Removes every account `add` recorded. A failure is reported as a test failure and not rethrown,
// so the destructor never throws.
ScopedSecretService::~ScopedSecretService()
{
    for (const QString& account : std::as_const(m_accounts)) {
        try {
            m_real->remove(m_service, account);
        } catch (...) {
            ADD_FAILURE() << "could not remove the test's keyring item " << account.toStdString();
        }
    }
}

// Each call ignores the service the caller passes and uses this instance's unique name, which
// keeps test items apart from any others in the keyring.
std::optional<QByteArray> ScopedSecretService::lookup(const QString&, const QString& account)
{
    return m_real->lookup(m_service, account);
}

bool ScopedSecretService::exists(const QString&, const QString& account)
{
    return m_real->exists(m_service, account);
}

bool ScopedSecretService::update(const QString&, const QString& account, const QByteArray& secret,
                                 const std::optional<QString>& label)
{
    return m_real->update(m_service, account, secret, label);
}

// The account is recorded under `m_lock` before the real add, so the destructor also tries to
// remove an item whose add threw part way.
void ScopedSecretService::add(const QString&, const QString& account, const QByteArray& secret, const QString& label)
{
    {
        std::lock_guard lock(m_lock);
        m_accounts.insert(account);
    }
    m_real->add(m_service, account, secret, label);
}

bool ScopedSecretService::remove(const QString&, const QString& account)
{
    return m_real->remove(m_service, account);
}

// --- EndToEndTest -------------------------------------------------------------------

void EndToEndTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(m_runtime.isValid());
    // Local shells read their start-up files from an empty home of their own, and
    // no ssh run may reach an agent.
    m_savedHome = qgetenv("HOME");
    m_savedAgent = qgetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
    qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
    qunsetenv("SSH_AUTH_SOCK");
    // With `m_runtimeOwner` set, the runtime folder is made world-writable and handed to that id
    // as both user and group. Both calls need root.
    if (m_runtimeOwner) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give the runtime folder to another account";
        const QByteArray runtime = QFile::encodeName(m_runtime.path());
        ASSERT_EQ(::chmod(runtime.constData(), 0777), 0);
        ASSERT_EQ(::chown(runtime.constData(), *m_runtimeOwner, *m_runtimeOwner), 0);
    }

    m_keyring = std::make_shared<ScopedSecretService>();
    AppModel::Services extra;
    extra.secrets = m_keyring;
    m_presenter = std::make_unique<RecordingAskpassPresenter>();
    extra.askpassPresenter = m_presenter.get();
    // `isolatedServices` is given the keyring and presenter set just above.
    const AppModel::Services services = isolatedServices(std::move(extra));
    m_model = std::make_unique<AppModel>(AppPaths{supportDirectory(), m_runtime.path()},
                                         QCoreApplication::applicationDirPath() + QStringLiteral("/orv-askpass"),
                                         services);
    // No welcome card, so local shells start at once.
    m_model->settings().setShowLocalBanner(false);
    // The askpass broker is only required when the runtime folder still belongs to the test's own
    // account.
    if (!m_runtimeOwner) {
        ASSERT_TRUE(m_model->broker()) << "the askpass broker did not start";
    }
    ASSERT_EQ(m_model->askpassPresenter(), m_presenter.get());
    // Dialogs are appended in the order they are shown, so `waitForDialog(n)` means the n-th
    // dialog of the test.
    QObject::connect(m_presenter.get(), &AskpassPresenter::dialogShown, m_model.get(),
                     [this](QDialog* dialog) { m_dialogs.append(qobject_cast<AskpassDialog*>(dialog)); });

    m_window = std::make_unique<MainWindow>(*m_model);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get(), 30000));
}

void EndToEndTest::TearDown()
{
    if (m_model) {
        m_model->shutdown();
        // Whatever shutdown left behind (a master of a tab that never got far).
        ControlMasterManager::closeAll(m_runtime.path(), std::nullopt, AppModel::sshPath);
    }
    m_window.reset();
    m_model.reset();
    m_presenter.reset();
    // Objects queued with `deleteLater` are deleted here, before the keyring is released and the
    // environment restored.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_keyring.reset();
    qputenv("HOME", m_savedHome);
    // An empty saved value means the variable was unset, and it stays unset.
    if (!m_savedAgent.isEmpty())
        qputenv("SSH_AUTH_SOCK", m_savedAgent);
}

Session EndToEndTest::addSession(const QString& name, const AuthMethod& auth, const QStringList& extraOptions)
{
    Session s;
    s.id = QUuid::createUuid();
    s.name = name;
    s.host = TestHarness::sshHost();
    s.port = TestHarness::sshPort();
    s.user = TestHarness::sshUser();
    s.auth = auth;
    s.createdAt = QDateTime::currentDateTimeUtc();
    QStringList options{QStringLiteral("-F"), TestHarness::sshConfig(), QStringLiteral("-o"),
                        QStringLiteral("IdentityAgent=none")};
    // The harness known-hosts file is added only when the caller passes no extra options of its
    // own.
    if (extraOptions.isEmpty())
        options << QStringLiteral("-o") << QStringLiteral("UserKnownHostsFile=") + TestHarness::knownHosts();
    // The options are joined into one shell-quoted string, so paths with spaces stay single words.
    s.extraOptions = ShellWords::join(options + extraOptions);
    SessionLibrary library = m_model->library();
    library.upsert(s);
    m_model->setLibrary(library);
    return s;
}

std::shared_ptr<TerminalTab> EndToEndTest::connect(const Session& session)
{
    const qsizetype before = m_model->workspace().tabs().size();
    m_model->connectSession(session.id);
    // Returns null when the connect call did not add exactly one tab.
    if (m_model->workspace().tabs().size() != before + 1)
        return nullptr;
    return m_model->workspace().tabs().last();
}

AskpassDialog* EndToEndTest::waitForDialog(int index)
{
    const bool shown = waitFor(
        [&] { return m_dialogs.size() > index && m_dialogs[index] && m_dialogs[index]->isVisible(); });
    return shown ? m_dialogs[index].data() : nullptr;
}

bool EndToEndTest::isRunning(const std::shared_ptr<TerminalTab>& tab)
{
    return tab && tab->state().kind == TerminalTab::State::Kind::running;
}

bool EndToEndTest::showsPrompt(const std::shared_ptr<TerminalTab>& tab)
{
    const QStringList lines = screenText(tab).split(QLatin1Char('\n'));
    return std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        const QString trimmed = line.trimmed();
        // A prompt is any screen line ending in '#' or '$' once surrounding whitespace is trimmed.
        return trimmed.endsWith(u'#') || trimmed.endsWith(u'$');
    });
}

QString EndToEndTest::screenText(const std::shared_ptr<TerminalTab>& tab)
{
    // The screen is read through the view's emulator, that is, what the widget shows.
    const auto grid = TerminalTabView::of(*tab)->emulator();
    const TerminalEmulator& e = *grid;
    QString text;
    for (int r = 0; r < e.lineCount(); ++r)
        text += e.lineText(r) + QLatin1Char('\n');
    return text;
}

bool EndToEndTest::answers(const std::shared_ptr<TerminalTab>& tab, const QString& marker)
{
    if (!waitFor([&] { return showsPrompt(tab); })) {
        ADD_FAILURE() << "no prompt; screen:\n" << screenText(tab).toStdString();
        return false;
    }
    // The arithmetic makes the expected line differ from the typed command's echo.
    QTest::keyClicks(TerminalTabView::of(*tab), QStringLiteral("echo ") + marker + QStringLiteral("-$((40+2))"));
    QTest::keyClick(TerminalTabView::of(*tab), Qt::Key_Return);
    const QString expected = marker + QStringLiteral("-42");
    const bool seen = waitFor([&] {
        const QStringList lines = screenText(tab).split(QLatin1Char('\n'));
        // A line must equal "marker-42" exactly after trimming, so the echoed command line never
        // counts.
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString& line) { return line.trimmed() == expected; });
    });
    if (!seen)
        ADD_FAILURE() << "no answer to the command; screen:\n" << screenText(tab).toStdString();
    return seen;
}
