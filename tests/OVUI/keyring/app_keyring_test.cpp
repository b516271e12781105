#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/SidebarState.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

// A root model over `dir`'s data folder with a runtime folder of its own and
// the desktop's real Secret Service, as one running copy of the application.
class KeyringCopy {
public:
    KeyringCopy(const QTemporaryDir& dir, const QString& name)
        : m_defaults(dir.filePath(name + QStringLiteral("-defaults.json")))
    {
        AppModel::Services services;
        services.defaults = &m_defaults;
        services.locateX11Installation = false;
        services.saveDelay = std::chrono::milliseconds(50);
        services.libraryCheckInterval = std::chrono::milliseconds(0);  // merges happen at the saves
        model = std::make_unique<AppModel>(
            AppPaths{dir.filePath(QStringLiteral("support")), dir.filePath(name + QStringLiteral("-run"))},
            std::nullopt, services);
    }
    void settle()
    {
        EXPECT_TRUE(waitUntil([this] { return !model->isSaving(); }));
    }

    UserDefaults m_defaults;
    std::unique_ptr<AppModel> model;
    SidebarState sidebar;
};

Session passwordSession(const QString& name)
{
    Session session;
    session.id = QUuid::createUuid();
    session.name = name;
    session.host = QStringLiteral("127.0.0.1");
    session.auth = AuthMethod::password();
    session.createdAt = QDateTime::currentDateTimeUtc();
    return session;
}

// The password of a saved session goes to the desktop's real Secret Service.
TEST(AppModelKeyring, SessionPasswordRoundTripsThroughTheSecretService)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KeyringCopy copy(dir, QStringLiteral("only"));
    AppModel& model = *copy.model;
    model.start();

    const Session session = passwordSession(QStringLiteral("keyring check"));
    model.saveSession(session, QStringLiteral("pässword"), copy.sidebar);
    EXPECT_FALSE(model.errorMessage())
        << (model.errorMessage()
                ? (model.errorMessage()->titleText() + u' ' + model.errorMessage()->messageText()).toStdString()
                : std::string());
    EXPECT_TRUE(model.hasSavedPassword(session.id));
    EXPECT_EQ(model.keychain().password(KeychainStore::sessionAccount(session.id)), QStringLiteral("pässword"));

    model.performDeletion(DeletionRequest(DeletionRequest::Target::session(session.id), session.name), copy.sidebar);
    model.shutdown();
    EXPECT_FALSE(model.hasSavedPassword(session.id));
}

// Two copies share the library; one deletes a session while the other edits it.
// The merge keeps a session changed in one copy over its deletion in the other,
// so the password must outlive the deletion: the session the user ends up with
// still signs in with it. Left alone by the other copy, the deletion takes the
// password with it.
TEST(AppModelKeyring, ASessionKeptOverItsDeletionInAnotherCopyKeepsItsPassword)
{
    ORV_REQUIRE_HARNESS();
    enum class Edit { none, savedBeforeTheDeletion, savedAfterTheDeletion };
    const std::pair<Edit, const char*> cases[] = {
        {Edit::savedBeforeTheDeletion, "edit saved before the deletion"},
        {Edit::savedAfterTheDeletion, "edit saved after the deletion"},
        {Edit::none, "no edit in the other copy"},
    };
    for (const auto& [edit, what] : cases) {
        SCOPED_TRACE(what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const Session db = passwordSession(QStringLiteral("db"));
        {
            KeyringCopy setup(dir, QStringLiteral("setup"));
            setup.model->start();
            setup.model->saveSession(db, QStringLiteral("s3cret"), setup.sidebar);
            setup.model->shutdown();
        }
        KeyringCopy deleting(dir, QStringLiteral("a"));
        KeyringCopy editing(dir, QStringLiteral("b"));
        deleting.model->start();
        editing.model->start();
        const KeychainStore keychain = deleting.model->keychain();
        const QString account = KeychainStore::sessionAccount(db.id);
        ASSERT_EQ(keychain.password(account), QStringLiteral("s3cret"));

        Session renamed = db;
        renamed.name = QStringLiteral("db (renamed)");
        const auto editInTheOtherCopy = [&] {
            editing.model->saveSession(renamed, std::nullopt, editing.sidebar);
            editing.settle();
        };
        if (edit == Edit::savedBeforeTheDeletion)
            editInTheOtherCopy();
        deleting.model->performDeletion(DeletionRequest(DeletionRequest::Target::session(db.id), db.name),
                                        deleting.sidebar);
        deleting.settle();
        if (edit == Edit::savedAfterTheDeletion)
            editInTheOtherCopy();
        deleting.model->shutdown();
        editing.model->shutdown();

        const std::optional<Session> kept =
            SessionRepository(dir.filePath(QStringLiteral("support/sessions.json"))).load().session(db.id);
        if (edit == Edit::none) {
            EXPECT_FALSE(kept);
            EXPECT_FALSE(keychain.hasPassword(account)) << "the deleted session's password stays behind";
        } else {
            ASSERT_TRUE(kept) << "the edit made in the other copy was lost";
            EXPECT_EQ(kept->name, renamed.name);
            EXPECT_EQ(keychain.password(account), QStringLiteral("s3cret"))
                << "the kept session lost its saved password";
        }
        keychain.deletePassword(account);
    }
}

}  // namespace
