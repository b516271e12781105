#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// What scripts/test-harness.sh brought up for this run (loopback sshd with a test
// user, an Xvfb display, a private D-Bus session with gnome-keyring).
namespace TestHarness {

bool available();
bool inCI();

QString sshHost();
int sshPort();
QString sshUser();
QString sshUserHome();
QString sshKey();       // private key without passphrase, authorised for sshUser()
QString sshPassword();  // sshUser()'s password
QString knownHosts();   // a known-hosts file that holds the server's key
QString sshConfig();    // a client configuration isolated from the machine's own
QString display();
QString sshdLog();  // the sshd's own log (LogLevel VERBOSE): what the server saw

// ssh options that isolate a connection from the machine's own configuration:
// the harness's config file and known-hosts file, the port, no agent.
QStringList isolatedSSHOptions();

}  // namespace TestHarness

// Skips the test when run by hand without the harness; in CI a missing harness is a
// failure, never a silent skip.
#define ORV_REQUIRE_HARNESS()                                                                                          \
    do {                                                                                                               \
        if (!TestHarness::available()) {                                                                               \
            if (TestHarness::inCI())                                                                                   \
                FAIL() << "the test harness is not running (scripts/test-harness.sh)";                                 \
            GTEST_SKIP() << "needs the test harness: run through scripts/test-harness.sh";                             \
        }                                                                                                              \
    } while (0)

// Skips the test when what it sets up needs root (a mount, a file attribute) and
// that failed in a run by hand; under the harness or in CI, where the tests run as
// root, it is a failure. `done` says whether it was set up, `whyNot` why not.
#define ORV_REQUIRE_AS_ROOT(done, what, whyNot)                                                                        \
    do {                                                                                                               \
        if (!(done)) {                                                                                                 \
            if (TestHarness::available() || TestHarness::inCI())                                                       \
                FAIL() << "cannot " << (what) << ": " << (whyNot).toStdString();                                       \
            GTEST_SKIP() << "needs root to " << (what) << ": " << (whyNot).toStdString();                              \
        }                                                                                                              \
    } while (0)
