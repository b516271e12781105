// Connecting through the real dialogs: ssh asks through orv-askpass and the
// broker, the user answers in the dialog on the main window, and the tab signs in.

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVSSH/ControlMasterManager.h"
#include "tests/OVUIEndToEnd/EndToEndFixture.h"
#include "OVStorage/KeychainStore.h"
#include "OVUI/Support/PromptTextView.h"
#include "OVUI/Tabs/TerminalAreaView.h"
#include "OVTerminal/OVTerminalView.h"
#include "OVTerminal/TerminalTab.h"
#include "OVTerminal/TerminalTabView.h"
#include "tests/support/TestHarness.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {

class AskpassEndToEnd : public EndToEndTest {
protected:
    // The client port of the tab's connection as the server saw it (SSH_CLIENT), which
    // names that connection in the server's log; 0 when it does not show.
    static int clientPort(const std::shared_ptr<TerminalTab>& tab)
    {
        QTest::keyClicks(TerminalTabView::of(*tab), QStringLiteral("echo P=$(set -- $SSH_CLIENT; echo $2)"));
        QTest::keyClick(TerminalTabView::of(*tab), Qt::Key_Return);
        const QRegularExpression line(QStringLiteral("^P=(\\d+)$"));
        int port = 0;
        waitFor([&] {
            for (const QString& text : screenText(tab).split(QLatin1Char('\n')))
                if (const QRegularExpressionMatch m = line.match(text.trimmed()); m.hasMatch())
                    port = m.captured(1).toInt();
            return port != 0;
        });
        return port;
    }

    // The server's failed password attempts on the connection from that port.
    static int failedPasswords(int port)
    {
        QFile log(TestHarness::sshdLog());
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray suffix = " port " + QByteArray::number(port) + " ssh2";
        int failures = 0;
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains("Failed password for") && line.trimmed().endsWith(suffix))
                ++failures;
        return failures;
    }
};

int visibleQuestionDialogs()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<AskpassDialog*>(w) && w->isVisible())
            ++count;
    return count;
}

// Types text as a keyboard does, also characters QTest has no key for.
void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// A check box takes clicks on its box and title only, not on the rest of its row.
void clickCheckBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
}

// Answers a dialog the way a user does: types into the field and presses Return,
// which the default button takes.
void typeAndConfirm(AskpassDialog* dialog, const QString& text)
{
    ASSERT_TRUE(dialog->field());
    ASSERT_FALSE(dialog->buttons().isEmpty());
    EXPECT_TRUE(dialog->buttons().first()->isDefault()) << "Return must answer, not decline";
    typeText(dialog->field(), text);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
}

TEST_F(AskpassEndToEnd, PasswordIsAskedOnceThenComesFromTheKeyring)
{
    ORV_REQUIRE_HARNESS();
    const Session session = addSession(QStringLiteral("pw box"), AuthMethod::password());
    const std::shared_ptr<TerminalTab> tab = connect(session);
    ASSERT_TRUE(tab);

    AskpassDialog* dialog = waitForDialog(0);
    ASSERT_TRUE(dialog) << "no password dialog";
    EXPECT_EQ(dialog->messageLabel()->text(), QStringLiteral("Password for “pw box”"));
    EXPECT_EQ(dialog->parentWidget(), m_window.get()) << "the question sits on the main window";
    EXPECT_EQ(dialog->field()->echoMode(), QLineEdit::Password);
    ASSERT_TRUE(dialog->saveCheckBox());
    EXPECT_EQ(dialog->saveCheckBox()->text(), QStringLiteral("Save in keyring"));
    if (!dialog->saveCheckBox()->isChecked())
        clickCheckBox(dialog->saveCheckBox());
    EXPECT_TRUE(dialog->saveCheckBox()->isChecked());
    typeAndConfirm(dialog, TestHarness::sshPassword());

    ASSERT_TRUE(waitFor([&] { return isRunning(tab); })) << "state stayed " << int(tab->state().kind);
    ASSERT_TRUE(answers(tab, QStringLiteral("pw-signed-in")));
    EXPECT_EQ(visibleQuestionDialogs(), 0);

    // In the desktop's keyring itself, not just in the model's view of it, once the
    // sign-in is done.
    const QString account = KeychainStore::sessionAccount(session.id);
    EXPECT_TRUE(waitFor([&] { return makeSecretServiceBackend()->exists(m_keyring->service(), account); }));
    const std::optional<QByteArray> stored = makeSecretServiceBackend()->lookup(
        m_keyring->service(), KeychainStore::sessionAccount(session.id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(QString::fromUtf8(*stored), TestHarness::sshPassword());

    // Closed, and its master gone, so the next connect really signs in again.
    m_model->workspace().closeTab(tab->id());
    ControlMasterManager::closeAll(runtimeDirectory(), std::nullopt, AppModel::sshPath);
    ASSERT_TRUE(waitFor([&] {
        return QDir(runtimeDirectory()).entryList({QStringLiteral("cm-*")}, QDir::System | QDir::Files).isEmpty();
    }));

    const std::shared_ptr<TerminalTab> again = connect(session);
    ASSERT_TRUE(again);
    ASSERT_TRUE(answers(again, QStringLiteral("pw-again")));
    EXPECT_EQ(m_presenter->asked.size(), 1) << "the saved password must answer the second sign-in";
    EXPECT_EQ(m_dialogs.size(), 1);
}

TEST_F(AskpassEndToEnd, StaleSavedPasswordAsksAgainAndIsReplaced)
{
    ORV_REQUIRE_HARNESS();
    const Session session = addSession(QStringLiteral("stale box"), AuthMethod::password());
    const QString account = KeychainStore::sessionAccount(session.id);
    m_model->keychain().setPassword(QStringLiteral("not-the-password"), account);
    const std::shared_ptr<TerminalTab> tab = connect(session);
    ASSERT_TRUE(tab);

    // The saved password was tried and refused; the user is told so and asked.
    AskpassDialog* dialog = waitForDialog(0);
    ASSERT_TRUE(dialog) << "no retry question";
    EXPECT_EQ(dialog->messageLabel()->text(), QStringLiteral("Authentication failed — try again"));
    ASSERT_TRUE(dialog->saveCheckBox());
    EXPECT_TRUE(dialog->saveCheckBox()->isChecked());
    typeAndConfirm(dialog, TestHarness::sshPassword());

    ASSERT_TRUE(answers(tab, QStringLiteral("stale-replaced")));
    EXPECT_EQ(m_presenter->asked.size(), 1);
    const int port = clientPort(tab);
    ASSERT_NE(port, 0);
    EXPECT_EQ(failedPasswords(port), 1) << "the saved wrong password was sent more than once";
    ASSERT_TRUE(waitFor([&] { return makeSecretServiceBackend()->lookup(m_keyring->service(), account).has_value(); }));
    const std::optional<QByteArray> stored = makeSecretServiceBackend()->lookup(m_keyring->service(), account);
    ASSERT_TRUE(stored);
    EXPECT_EQ(QString::fromUtf8(*stored), TestHarness::sshPassword());
}

TEST_F(AskpassEndToEnd, AWrongPasswordIsNeverSavedAndReconnectAsksBeforeSendingAnything)
{
    ORV_REQUIRE_HARNESS();
    const Session session = addSession(QStringLiteral("typo box"), AuthMethod::password());
    const QString account = KeychainStore::sessionAccount(session.id);
    const std::shared_ptr<TerminalTab> tab = connect(session);
    ASSERT_TRUE(tab);

    // A typo with "Save in keyring" on, as it is by default.
    AskpassDialog* first = waitForDialog(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->saveCheckBox());
    EXPECT_TRUE(first->saveCheckBox()->isChecked());
    typeAndConfirm(first, QStringLiteral("not-") + TestHarness::sshPassword());
    AskpassDialog* retry = waitForDialog(1);
    ASSERT_TRUE(retry) << "no retry question";
    EXPECT_EQ(retry->messageLabel()->text(), QStringLiteral("Authentication failed — try again"));
    EXPECT_FALSE(makeSecretServiceBackend()->exists(m_keyring->service(), account))
        << "a password the server refused reached the keyring";

    // The retry cancelled: the tab ends and nothing is kept.
    QTest::keyClick(retry, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !tab->state().isActive(); }));
    ASSERT_TRUE(waitFor([&] { return m_window->terminalArea()->banner()->isVisible(); }));
    EXPECT_FALSE(makeSecretServiceBackend()->exists(m_keyring->service(), account));

    // Reconnect asks first: nothing saved is sent to the server behind the user's back.
    QTest::mouseClick(m_window->terminalArea()->banner()->button(), Qt::LeftButton);
    AskpassDialog* again = waitForDialog(2);
    ASSERT_TRUE(again) << "reconnect did not ask";
    EXPECT_EQ(again->messageLabel()->text(), QStringLiteral("Password for “typo box”"));
    typeAndConfirm(again, TestHarness::sshPassword());
    ASSERT_TRUE(answers(tab, QStringLiteral("typo-fixed")));
    const int port = clientPort(tab);
    ASSERT_NE(port, 0);
    EXPECT_EQ(failedPasswords(port), 0);

    // The password the server took is kept once the sign-in is done.
    ASSERT_TRUE(waitFor([&] { return makeSecretServiceBackend()->lookup(m_keyring->service(), account).has_value(); }));
    EXPECT_EQ(QString::fromUtf8(*makeSecretServiceBackend()->lookup(m_keyring->service(), account)),
              TestHarness::sshPassword());
}

TEST_F(AskpassEndToEnd, PassphraseOfAKeyIsAskedAndNotKeptWhenSavingIsOff)
{
    ORV_REQUIRE_HARNESS();
    // The harness's authorised key, protected by a passphrase.
    const QString key = tempPath(QStringLiteral("id_pp"));
    ASSERT_TRUE(QFile::copy(TestHarness::sshKey(), key));
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    const QString passphrase = QStringLiteral("pp ünïcode 7");
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(), QStringLiteral("-N"),
                  passphrase, QStringLiteral("-f"), key});
    ASSERT_TRUE(keygen.waitForFinished(30000));
    ASSERT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();

    const Session session = addSession(QStringLiteral("key box"), AuthMethod::publicKey(key));
    const std::shared_ptr<TerminalTab> tab = connect(session);
    ASSERT_TRUE(tab);
    AskpassDialog* dialog = waitForDialog(0);
    ASSERT_TRUE(dialog) << "no passphrase dialog";
    EXPECT_EQ(dialog->messageLabel()->text(), QStringLiteral("Key passphrase for “key box”"));
    ASSERT_TRUE(dialog->saveCheckBox());
    clickCheckBox(dialog->saveCheckBox());
    EXPECT_FALSE(dialog->saveCheckBox()->isChecked());
    typeText(dialog->field(), passphrase);
    QTest::mouseClick(dialog->buttons().first(), Qt::LeftButton);

    ASSERT_TRUE(answers(tab, QStringLiteral("pp-signed-in")));
    EXPECT_TRUE(isRunning(tab));
    EXPECT_EQ(m_presenter->asked.size(), 1);
    EXPECT_FALSE(makeSecretServiceBackend()->exists(m_keyring->service(), KeychainStore::keyAccount(key)))
        << "an answer the user chose not to save must not reach the keyring";
}

TEST_F(AskpassEndToEnd, UnknownHostKeyIsTrustedIntoTheSessionsKnownHostsFile)
{
    ORV_REQUIRE_HARNESS();
    const QString knownHosts = tempPath(QStringLiteral("known_hosts"));
    {
        QFile empty(knownHosts);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    const Session session = addSession(QStringLiteral("new host"), AuthMethod::publicKey(TestHarness::sshKey()),
                                       {QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
                                        QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                                        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask")});
    const std::shared_ptr<TerminalTab> tab = connect(session);
    ASSERT_TRUE(tab);
    AskpassDialog* dialog = waitForDialog(0);
    ASSERT_TRUE(dialog) << "no host-key question";
    EXPECT_EQ(dialog->messageLabel()->text(), QStringLiteral("Unknown host key for “new host”"));
    EXPECT_TRUE(dialog->informativeView()->promptText().contains(QStringLiteral("SHA256:")))
        << dialog->informativeView()->promptText().toStdString();
    EXPECT_FALSE(dialog->field());
    ASSERT_EQ(dialog->buttons().first()->text(), QStringLiteral("Trust and Connect"));
    QTest::mouseClick(dialog->buttons().first(), Qt::LeftButton);

    ASSERT_TRUE(answers(tab, QStringLiteral("hk-signed-in")));
    // The server's own key, as the harness recorded it, is now in the file.
    QFile harnessHosts(TestHarness::knownHosts());
    ASSERT_TRUE(harnessHosts.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = harnessHosts.readLine().trimmed().split(' ');
    ASSERT_GE(fields.size(), 3);
    QFile written(knownHosts);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray contents = written.readAll();
    EXPECT_TRUE(contents.contains(fields[1] + ' ' + fields[2])) << contents.toStdString();
    EXPECT_EQ(m_presenter->asked.size(), 1);
}

TEST_F(AskpassEndToEnd, RefusedHostKeyEndsTheTabAndWritesNothing)
{
    ORV_REQUIRE_HARNESS();
    const QString knownHosts = tempPath(QStringLiteral("known_hosts"));
    {
        QFile empty(knownHosts);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    const Session session = addSession(QStringLiteral("doubtful host"), AuthMethod::publicKey(TestHarness::sshKey()),
                                       {QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
                                        QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                                        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask")});
    const std::shared_ptr<TerminalTab> tab = connect(session);
    ASSERT_TRUE(tab);
    AskpassDialog* dialog = waitForDialog(0);
    ASSERT_TRUE(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);

    ASSERT_TRUE(waitFor([&] { return !tab->state().isActive(); })) << "the refused connection kept going";
    EXPECT_TRUE(waitFor([&] { return m_window->terminalArea()->banner()->isVisible(); }));
    // Cancel ends ssh before it hears the answer: the tab says so and offers Reconnect.
    EXPECT_EQ(m_window->terminalArea()->banner()->label()->text(), L("Sign-in cancelled"));
    EXPECT_TRUE(m_window->terminalArea()->banner()->button()->isVisible());
    EXPECT_TRUE(waitFor([&] { return screenText(tab).contains(L("Sign-in cancelled. Press ⌘R to reconnect.")); }))
        << screenText(tab).toStdString();
    EXPECT_EQ(QFileInfo(knownHosts).size(), 0);

    // The banner, text and button, follows a switch of the language made after it
    // showed; the line in the terminal is history and stays as written.
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    DisconnectedBanner* banner = m_window->terminalArea()->banner();
    struct Shown {
        AppLanguage language;
        QString text;
        QString button;
    };
    const Shown shown[] = {
        {AppLanguage::russian, QStringLiteral("Вход отменён"), QStringLiteral("Переподключить  ")},
        {AppLanguage::english, QStringLiteral("Sign-in cancelled"), QStringLiteral("Reconnect  ")},
    };
    for (const Shown& c : shown) {
        L10n::shared().overrideForThisRun(c.language);
        EXPECT_EQ(banner->label()->text(), c.text);
        EXPECT_TRUE(banner->button()->text().startsWith(c.button)) << banner->button()->text().toStdString();
    }
}

// ssh refuses a host whose key is not the one on record. The ended-session banner says
// why in words and names the command that forgets the old key, in the language of the
// moment; ssh's own warning stays in the terminal.
TEST_F(AskpassEndToEnd, AChangedHostKeyEndsTheTabWithTheCommandThatForgetsTheOldKey)
{
    ORV_REQUIRE_HARNESS();
    // The harness's record of its server with another key of the same type in it.
    QFile harnessHosts(TestHarness::knownHosts());
    ASSERT_TRUE(harnessHosts.open(QIODevice::ReadOnly));
    const QList<QByteArray> recorded = harnessHosts.readLine().trimmed().split(' ');
    ASSERT_GE(recorded.size(), 3);
    const QString otherKey = tempPath(QStringLiteral("other_key"));
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"),
                  QString::fromLatin1(recorded[1]).remove(QStringLiteral("ssh-")), QStringLiteral("-N"), QString(),
                  QStringLiteral("-f"), otherKey});
    ASSERT_TRUE(keygen.waitForFinished(30000));
    ASSERT_EQ(keygen.exitCode(), 0);
    QFile otherPublic(otherKey + QStringLiteral(".pub"));
    ASSERT_TRUE(otherPublic.open(QIODevice::ReadOnly));
    const QList<QByteArray> other = otherPublic.readAll().trimmed().split(' ');
    ASSERT_EQ(other[0], recorded[1]);
    const QString knownHosts = tempPath(QStringLiteral("known_hosts"));
    {
        QFile wrong(knownHosts);
        ASSERT_TRUE(wrong.open(QIODevice::WriteOnly));
        wrong.write(recorded[0] + ' ' + recorded[1] + ' ' + other[1] + '\n');
    }

    const Session session = addSession(QStringLiteral("changed host"), AuthMethod::publicKey(TestHarness::sshKey()),
                                       {QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts,
                                        QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
                                        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=ask")});
    const std::shared_ptr<TerminalTab> tab = connect(session);
    ASSERT_TRUE(tab);
    ASSERT_TRUE(waitFor([&] { return !tab->state().isActive(); })) << screenText(tab).toStdString();
    DisconnectedBanner* banner = m_window->terminalArea()->banner();
    EXPECT_TRUE(waitFor([&] { return banner->isVisible(); }));
    EXPECT_EQ(tab->state().exitCode, 255);
    EXPECT_TRUE(m_presenter->asked.isEmpty()) << "ssh asks nothing about a changed key";
    const QString screen = screenText(tab);
    EXPECT_TRUE(screen.contains(QStringLiteral("REMOTE HOST IDENTIFICATION HAS CHANGED"))) << screen.toStdString();
    EXPECT_TRUE(screen.contains(L("Connection closed, exit code %@. Press ⌘R to reconnect.", qint64(255))));

    // The host as known_hosts names it on a port other than 22, quoted for the shell.
    const QString command =
        QStringLiteral("ssh-keygen -R '[%1]:%2'").arg(TestHarness::sshHost()).arg(TestHarness::sshPort());
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        L10n::shared().overrideForThisRun(language);
        const QString expected = L(
            "The host key has changed and ssh refused to connect. If you trust the new key, run %@", command);
        // The sentence, then the command whole on a line of its own.
        const QString shown = banner->label()->text() + u' ' + banner->remedyLabel()->text();
        EXPECT_EQ(shown.toStdString(), expected.toStdString()) << "the whole text on the banner itself";
        EXPECT_EQ(banner->remedyLabel()->text(), command);
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_TRUE(banner->label()->text().startsWith(QStringLiteral("The host key has changed")));

    // Reconnect ends the same way while the key stays as it is.
    banner->button()->click();
    ASSERT_TRUE(waitFor([&] { return tab->state().kind == TerminalTab::State::Kind::exited; }));
    EXPECT_TRUE(waitFor([&] { return banner->isVisible() && banner->remedyLabel()->text() == command; }));
}

TEST_F(AskpassEndToEnd, QuestionsFromTwoTabsQueue)
{
    ORV_REQUIRE_HARNESS();
    const Session first = addSession(QStringLiteral("queue one"), AuthMethod::password());
    const Session second = addSession(QStringLiteral("queue two"), AuthMethod::password());
    const std::shared_ptr<TerminalTab> tabOne = connect(first);
    const std::shared_ptr<TerminalTab> tabTwo = connect(second);
    ASSERT_TRUE(tabOne && tabTwo);

    // Both questions have arrived; only one of them is on screen.
    ASSERT_TRUE(waitFor([&] { return m_presenter->asked.size() == 2; })) << "asked " << m_presenter->asked.size();
    AskpassDialog* shown = waitForDialog(0);
    ASSERT_TRUE(shown);
    QTest::qWait(300);
    EXPECT_EQ(visibleQuestionDialogs(), 1);
    EXPECT_EQ(m_dialogs.size(), 1);

    const QString firstMessage = shown->messageLabel()->text();
    typeAndConfirm(shown, TestHarness::sshPassword());
    AskpassDialog* next = waitForDialog(1);
    ASSERT_TRUE(next) << "the second question never showed";
    EXPECT_TRUE(m_dialogs[0].isNull() || !m_dialogs[0]->isVisible());
    EXPECT_EQ(visibleQuestionDialogs(), 1);
    // One dialog per session, each naming its own.
    const QStringList messages{firstMessage, next->messageLabel()->text()};
    EXPECT_TRUE(messages.contains(QStringLiteral("Password for “queue one”"))) << messages.join(u'|').toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("Password for “queue two”"))) << messages.join(u'|').toStdString();
    typeAndConfirm(next, TestHarness::sshPassword());

    ASSERT_TRUE(answers(tabOne, QStringLiteral("queue-one")));
    ASSERT_TRUE(answers(tabTwo, QStringLiteral("queue-two")));
    EXPECT_EQ(m_dialogs.size(), 2);
}

}  // namespace

namespace {

// The presenter going away (the application quitting) with one question on
// screen and another in line: the dialog closes and both sign-ins get their
// "no answer" at once, so ssh gives up instead of waiting for ever.
TEST_F(AskpassEndToEnd, PresenterGoingAwayAnswersEveryWaitingQuestion)
{
    ORV_REQUIRE_HARNESS();
    const Session first = addSession(QStringLiteral("quit one"), AuthMethod::password());
    const Session second = addSession(QStringLiteral("quit two"), AuthMethod::password());
    const std::shared_ptr<TerminalTab> tabOne = connect(first);
    const std::shared_ptr<TerminalTab> tabTwo = connect(second);
    ASSERT_TRUE(tabOne && tabTwo);
    ASSERT_TRUE(waitFor([&] { return m_presenter->asked.size() == 2; }));
    ASSERT_TRUE(waitForDialog(0));

    m_presenter.reset();
    EXPECT_TRUE(m_dialogs[0].isNull()) << "the dialog outlived its presenter";
    EXPECT_EQ(visibleQuestionDialogs(), 0);
    EXPECT_TRUE(waitFor([&] { return !tabOne->state().isActive() && !tabTwo->state().isActive(); }))
        << "a sign-in still waits for an answer";
}

}  // namespace
