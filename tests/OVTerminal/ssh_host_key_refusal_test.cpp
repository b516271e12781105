/*
 * Checks that the host-key refusal is recognised from a terminal emulator's contents after
 * ssh-like output has been written to it. Each case feeds bytes into a fresh emulator of a given
 * width and compares changedHostKeyRefused with the expected answer. Only the full warning,
 * followed directly by the failure line, should count, even when wrapped or after long output.
 */
#include "OVTerminal/SSHHostKeyRefusal.h"

#include "OVTerminal/Engine/TerminalEmulator.h"

#include <gtest/gtest.h>

namespace {

// The emulator needs a client; whatever it sends back is dropped here.
struct NoReplies : TerminalEmulatorClient {
    void emulatorOutput(const char*, size_t) override {}
};

// What OpenSSH 9.2 writes when the key on record is another one (paths shortened).
const QByteArray changedKey = "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
                              "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
                              "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
                              "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n"
                              "Offending ED25519 key in /home/u/.ssh/known_hosts:1\r\n"
                              "  remove with:\r\n"
                              "  ssh-keygen -f \"/home/u/.ssh/known_hosts\" -R \"[127.0.0.1]:2222\"\r\n"
                              "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\r\n"
                              "Host key verification failed.\r\n";

TEST(SSHHostKeyRefusal, OnlySshsWarningEndedByTheFailureCounts)
{
    // columns sets the width: at 23 the warning's lines wrap onto several rows. refused is the
    // answer expected.
    const struct {
        const char* what;
        QByteArray output;
        int columns;
        bool refused;
    } cases[] = {
        {"ssh's warning", changedKey, 80, true},
        {"in a narrow terminal, its lines wrapped", changedKey, 23, true},
        {"after a long session", QByteArray("$ ls\r\n").repeated(500) + changedKey, 80, true},
        {"an unknown host refused: no warning", "Host key verification failed.\r\n", 80, false},
        {"the warning without the failure at the end", changedKey + "something else\r\n", 80, false},
        {"the warning scrolled far above the failure",
         changedKey.left(changedKey.indexOf("IT IS")) + QByteArray("line\r\n").repeated(80)
             + "Host key verification failed.\r\n",
         80, false},
        {"nothing", "", 80, false},
    };
    for (const auto& c : cases) {
        NoReplies client;
        // A new 24-row emulator for each case, so no screen from an earlier case is left behind.
        TerminalEmulator terminal(24, c.columns, &client);
        terminal.write(c.output);
        // The check gets only the emulator, so it must judge from what the written bytes left in
        // it.
        EXPECT_EQ(SSHHostKeyRefusal::changedHostKeyRefused(terminal), c.refused) << c.what;
    }
}

}  // namespace
