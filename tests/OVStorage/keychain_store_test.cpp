#include "OVStorage/KeychainStore.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"

#include <gtest/gtest.h>

// The store's rules on top of any item store; the real Secret Service is
// exercised in keychain_test.

TEST(KeychainAccounts, AreBuiltFromTheCanonicalIdAndTheVerbatimPath)
{
    EXPECT_EQ(KeychainStore::sessionAccount(QUuid::fromString(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f")),
              QStringLiteral("session:E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(KeychainStore::keyAccount(QStringLiteral("/home/me/.ssh/id_ed25519")),
              QStringLiteral("key:/home/me/.ssh/id_ed25519"));
    EXPECT_NE(KeychainStore::keyAccount(QStringLiteral("~/.ssh/id_ed25519")),
              KeychainStore::keyAccount(QStringLiteral("/home/me/.ssh/id_ed25519")));
}

TEST(KeychainStoreRules, UpdateKeepsTheLabelUnlessANewOneIsGiven)
{
    const auto backend = std::make_shared<MemorySecretBackend>();
    const KeychainStore store(QStringLiteral("Orvalis"), backend);
    store.setPassword(QStringLiteral("one"), QStringLiteral("session:A"), QStringLiteral("Orvalis: db"));
    store.setPassword(QStringLiteral("two"), QStringLiteral("session:A"));
    EXPECT_EQ(backend->count(), 1);
    EXPECT_EQ(backend->item(QStringLiteral("Orvalis"), QStringLiteral("session:A"))->label,
              QStringLiteral("Orvalis: db"));
    EXPECT_EQ(store.password(QStringLiteral("session:A")), QStringLiteral("two"));

    // Without a label a new item is named by its account.
    store.setPassword(QString(), QStringLiteral("key:/k"));
    EXPECT_EQ(backend->item(QStringLiteral("Orvalis"), QStringLiteral("key:/k"))->label, QStringLiteral("key:/k"));
    EXPECT_EQ(store.password(QStringLiteral("key:/k")), QStringLiteral(""));
    // Another service does not see the items.
    EXPECT_FALSE(KeychainStore(QStringLiteral("Other"), backend).hasPassword(QStringLiteral("session:A")));
}

TEST(KeychainStoreRules, BytesThatAreNoUTF8ReadAsNoPassword)
{
    const auto backend = std::make_shared<MemorySecretBackend>();
    backend->add(QStringLiteral("Orvalis"), QStringLiteral("session:B"), QByteArray("\xff\xfe\x80", 3), QString());
    const KeychainStore store(QStringLiteral("Orvalis"), backend);
    EXPECT_TRUE(store.hasPassword(QStringLiteral("session:B")));
    EXPECT_EQ(store.password(QStringLiteral("session:B")), std::nullopt);
}

TEST(KeychainStoreRules, BackendFailuresBecomeKeychainErrorsExceptForHasPassword)
{
    const auto backend = std::make_shared<MemorySecretBackend>();
    const KeychainStore store(QStringLiteral("Orvalis"), backend);
    backend->setFailure(SecretBackendError{2, QStringLiteral("Cannot reach the bus"), true});
    EXPECT_FALSE(store.hasPassword(QStringLiteral("a")));
    try {
        store.setPassword(QStringLiteral("x"), QStringLiteral("a"));
        FAIL() << "stored";
    } catch (const KeychainStore::KeychainError& e) {
        EXPECT_EQ(e.status(), 2);
        EXPECT_TRUE(e.serviceUnavailable());
        EXPECT_TRUE(e.description().contains(QStringLiteral("Cannot reach the bus")));
        EXPECT_TRUE(e.description().contains(QStringLiteral("Secret Service")));
    }
    backend->setFailure(SecretBackendError{-25293, QString(), false});
    try {
        store.password(QStringLiteral("a"));
        FAIL() << "read";
    } catch (const KeychainStore::KeychainError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Keyring error -25293"));
    }
    EXPECT_THROW(store.deletePassword(QStringLiteral("a")), KeychainStore::KeychainError);
    backend->setFailure(std::nullopt);
    EXPECT_EQ(backend->count(), 0);
}
