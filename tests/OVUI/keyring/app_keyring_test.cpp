#include "OVUI/Model/AppModel.h"
#include "OVUI/Model/SidebarState.h"
#include "tests/support/TestHarness.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The password of a saved session goes to the desktop's real Secret Service.
TEST(AppModelKeyring, SessionPasswordRoundTripsThroughTheSecretService)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    AppModel::Services services;
    services.defaults = &defaults;
    services.locateX11Installation = false;
    AppModel model(AppPaths{dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("run"))}, std::nullopt,
                   services);
    SidebarState sidebar;

    Session session;
    session.id = QUuid::createUuid();
    session.name = QStringLiteral("keyring check");
    session.host = QStringLiteral("127.0.0.1");
    session.auth = AuthMethod::password();
    session.createdAt = QDateTime::currentDateTimeUtc();
    model.saveSession(session, QStringLiteral("pässword"), sidebar);
    EXPECT_FALSE(model.errorMessage());
    EXPECT_TRUE(model.hasSavedPassword(session.id));
    EXPECT_EQ(model.keychain().password(KeychainStore::sessionAccount(session.id)), QStringLiteral("pässword"));

    model.performDeletion(DeletionRequest(DeletionRequest::Target::session(session.id), session.name), sidebar);
    EXPECT_FALSE(model.hasSavedPassword(session.id));
    model.shutdown();
}

}  // namespace
