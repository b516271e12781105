#pragma once

#include "OVUI/Model/AppModel.h"
#include "tests/support/IsolatedAppModel.h"
#include "OVUI/AskpassDialogs.h"
#include "OVUI/Model/AskpassPresenter.h"
#include "OVUI/MainWindow.h"
#include "OVPlatform/Keychain/SecretBackend.h"
#include "OVPlatform/Core/UserDefaults.h"

#include <QPointer>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

// The desktop's real Secret Service, with every item kept under one service name
// of the test's own and removed at the end, so parallel tests and the user's own
// saved secrets never meet.
class ScopedSecretService : public SecretBackend {
public:
    ScopedSecretService();
    ~ScopedSecretService() override;

    const QString& service() const { return m_service; }

    std::optional<QByteArray> lookup(const QString& service, const QString& account) override;
    bool exists(const QString& service, const QString& account) override;
    bool update(const QString& service, const QString& account, const QByteArray& secret,
                const std::optional<QString>& label) override;
    void add(const QString& service, const QString& account, const QByteArray& secret, const QString& label) override;
    bool remove(const QString& service, const QString& account) override;

private:
    QString m_service;
    std::shared_ptr<SecretBackend> m_real;
    std::mutex m_lock;  // the broker stores from its worker threads
    QSet<QString> m_accounts;
};

// The application as a user meets it: a shown main window over a root model
// with its own support and runtime directories, defaults file and keyring
// service, the real askpass broker and orv-askpass, and sessions that reach the
// harness's sshd isolated from the machine's own ssh configuration.
// The application's own presenter, with a record of every question that reached it.
class RecordingAskpassPresenter : public AskpassPresenter {
public:
    using AskpassPresenter::AskpassPresenter;
    QCoro::Task<std::optional<AskpassAnswer>> present(AskpassQuestion question) override
    {
        asked.append(question);
        return AskpassPresenter::present(std::move(question));
    }
    QList<AskpassQuestion> asked;
};

class EndToEndTest : public ::testing::Test, protected IsolatedAppModel {
protected:
    void SetUp() override;
    void TearDown() override;

    // A saved session to the harness user; the extra ssh options follow the
    // harness's config file.
    Session addSession(const QString& name, const AuthMethod& auth, const QStringList& extraOptions = {});
    std::shared_ptr<TerminalTab> connect(const Session& session);

    // Every question dialog shown so far, in order.
    QList<QPointer<AskpassDialog>> dialogs() const { return m_dialogs; }
    // Waits for the n-th question dialog (0-based) to be on screen.
    AskpassDialog* waitForDialog(int index);

    static bool isRunning(const std::shared_ptr<TerminalTab>& tab);
    // The shell's prompt is on screen: what is typed now reaches the shell.
    static bool showsPrompt(const std::shared_ptr<TerminalTab>& tab);
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);
    static QString screenText(const std::shared_ptr<TerminalTab>& tab);
    // Types a command into the tab's terminal and waits for its output: the
    // session is up and the terminal shows what the remote side prints.
    static bool answers(const std::shared_ptr<TerminalTab>& tab, const QString& marker);

    QString runtimeDirectory() const { return m_runtime.path(); }
    QString tempPath(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_runtime{QStringLiteral("/tmp/orve2e-XXXXXX")};  // short: control sockets live here
    // Set before SetUp: the runtime folder belongs to this other account, as if
    // someone else had made it first (needs root).
    std::optional<uid_t> m_runtimeOwner;
    std::shared_ptr<ScopedSecretService> m_keyring;
    std::unique_ptr<RecordingAskpassPresenter> m_presenter;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<MainWindow> m_window;
    QList<QPointer<AskpassDialog>> m_dialogs;
    QByteArray m_savedHome;
    QByteArray m_savedAgent;
};
