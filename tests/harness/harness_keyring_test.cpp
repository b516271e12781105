/*
 * Checks through the secret-tool command that the harness's keyring stores a secret and returns
 * it. It then checks that after clearing, a lookup exits with an error.
 */
#include "tests/support/TestHarness.h"

#include <QProcess>

namespace {

// The input goes to stdin, which is then closed, so store reads the secret and ends. The wait is
// limited to 15 seconds, and whatever output came is returned.
QByteArray secretTool(const QStringList& args, const QByteArray& input = {}, int* exitCode = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), args);
    tool.write(input);
    tool.closeWriteChannel();
    tool.waitForFinished(15000);
    if (exitCode)
        *exitCode = tool.exitCode();
    return tool.readAllStandardOutput();
}

}  // namespace

TEST(HarnessKeyring, SecretIsStoredAndReadBack)
{
    ORV_REQUIRE_HARNESS();
    const QStringList attrs{QStringLiteral("service"), QStringLiteral("orv-harness"), QStringLiteral("account"),
                            QStringLiteral("probe")};
    int rc = -1;
    secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=orv harness probe")} + attrs,
               "s3cret-value", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(secretTool(QStringList{QStringLiteral("lookup")} + attrs), QByteArray("s3cret-value"));
    secretTool(QStringList{QStringLiteral("clear")} + attrs, {}, &rc);
    EXPECT_EQ(rc, 0);
    secretTool(QStringList{QStringLiteral("lookup")} + attrs, {}, &rc);
    EXPECT_NE(rc, 0);
}
