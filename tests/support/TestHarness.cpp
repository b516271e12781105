/*
 * Reads what the harness script exported for this run from environment variables. An unset
 * variable gives an empty string.
 */
#include "tests/support/TestHarness.h"

namespace TestHarness {

static QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

bool available()
{
    // Only the exact value "1" counts, so "0" or "yes" leave the harness unavailable.
    return qEnvironmentVariable("ORV_TEST_HARNESS") == QLatin1String("1");
}

bool inCI()
{
    // Any non-empty value of CI counts, whatever it says.
    return !qEnvironmentVariable("CI").isEmpty();
}

QString sshHost()
{
    return env("ORV_TEST_SSH_HOST");
}
int sshPort()
{
    // toInt gives 0 when the variable is unset or is not a number.
    return env("ORV_TEST_SSH_PORT").toInt();
}
QString sshUser()
{
    return env("ORV_TEST_SSH_USER");
}
QString sshUserHome()
{
    return env("ORV_TEST_SSH_HOME");
}
QString sshKey()
{
    return env("ORV_TEST_SSH_KEY");
}
QString sshPassword()
{
    return env("ORV_TEST_SSH_PASSWORD");
}
QString knownHosts()
{
    return env("ORV_TEST_SSH_KNOWN_HOSTS");
}
QString sshConfig()
{
    return env("ORV_TEST_SSH_CONFIG");
}
QString display()
{
    return env("ORV_TEST_DISPLAY");
}
QString sshdLog()
{
    return env("ORV_TEST_SSHD_LOG");
}

QStringList isolatedSSHOptions()
{
    // The port comes from sshPort(), so it is "0" when the variable is unset.
    return {QStringLiteral("-F"), sshConfig(),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + knownHosts(),
            QStringLiteral("-o"), QStringLiteral("IdentityAgent=none"),
            QStringLiteral("-p"), QString::number(sshPort())};
}

}  // namespace TestHarness
