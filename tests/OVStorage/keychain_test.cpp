#include "OVStorage/KeychainStore.h"

#include "tests/support/TestHarness.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test uses a service name of its own, so parallel runs never meet.
QString uniqueService()
{
    return QStringLiteral("Orvalis-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray secretTool(const QStringList& args, const QByteArray& input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), args);
    tool.write(input);
    tool.closeWriteChannel();
    EXPECT_TRUE(tool.waitForFinished(30000));
    return tool.readAllStandardOutput() + tool.readAllStandardError();
}

// What the keyring itself holds for an account, as another tool sees it.
QByteArray itemsFor(const QString& service, const QString& account)
{
    return secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service,
                       QStringLiteral("account"), account});
}

}  // namespace

TEST(KeychainStoreSecretService, StoresUpdatesReadsAndDeletes)
{
    ORV_REQUIRE_HARNESS();
    const KeychainStore store(uniqueService());
    const QString account = KeychainStore::sessionAccount(QUuid::createUuid());

    EXPECT_EQ(store.password(account), std::nullopt);
    EXPECT_FALSE(store.hasPassword(account));
    store.deletePassword(account);  // nothing there: no error

    store.setPassword(QStringLiteral("first пароль"), account, QStringLiteral("Orvalis: db"));
    EXPECT_TRUE(store.hasPassword(account));
    EXPECT_EQ(store.password(account), QStringLiteral("first пароль"));

    store.setPassword(QStringLiteral("second"), account);
    EXPECT_EQ(store.password(account), QStringLiteral("second"));
    const QByteArray items = itemsFor(store.service(), account);
    EXPECT_EQ(items.count("label = "), 1) << items.constData();  // updated in place, one item
    EXPECT_TRUE(items.contains("label = Orvalis: db")) << items.constData();

    store.setPassword(QStringLiteral("third"), account, QStringLiteral("Orvalis: renamed"));
    EXPECT_TRUE(itemsFor(store.service(), account).contains("label = Orvalis: renamed"));

    store.deletePassword(account);
    EXPECT_FALSE(store.hasPassword(account));
    EXPECT_EQ(store.password(account), std::nullopt);
    EXPECT_EQ(itemsFor(store.service(), account).count("label = "), 0);
}

TEST(KeychainStoreSecretService, EmptyAndForeignValues)
{
    ORV_REQUIRE_HARNESS();
    const KeychainStore store(uniqueService());
    const QString key = KeychainStore::keyAccount(QStringLiteral("/home/me/.ssh/id_ed25519"));
    store.setPassword(QString(), key, QStringLiteral("Orvalis: key /home/me/.ssh/id_ed25519"));
    EXPECT_EQ(store.password(key), QStringLiteral(""));
    store.deletePassword(key);

    // Bytes that are no UTF-8, written by another program, read as no password.
    const QString odd = QStringLiteral("session:odd");
    secretTool({QStringLiteral("store"), QStringLiteral("--label=odd"), QStringLiteral("service"), store.service(),
                QStringLiteral("account"), odd},
               QByteArray("\xff\xfe\x01", 3));
    EXPECT_TRUE(store.hasPassword(odd));
    EXPECT_EQ(store.password(odd), std::nullopt);
    store.deletePassword(odd);
    EXPECT_FALSE(store.hasPassword(odd));
}

TEST(KeychainStoreSecretService, WithoutASecretServiceEveryCallFailsClearlyAndNothingIsWritten)
{
    ORV_REQUIRE_HARNESS();
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    env.remove(QStringLiteral("DISPLAY"));

    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/keychain_probe"),
                {uniqueService(), QStringLiteral("session:probe")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().constData();
    EXPECT_TRUE(out.contains(QStringLiteral("set: error unavailable No keyring service (Secret Service) is running")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("get: error unavailable"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("has: ok no"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("delete: error unavailable"))) << out.toStdString();

    QStringList written;
    QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        written.append(it.next());
    EXPECT_TRUE(written.isEmpty()) << written.join(u' ').toStdString();
}
