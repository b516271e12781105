#pragma once

class TerminalEmulator;

// Whether ssh's last words in a terminal say that it refused the host because the key
// the host showed is not the one known for it: ssh's warning ("REMOTE HOST
// IDENTIFICATION HAS CHANGED") and, as the last line, "Host key verification failed.".
// Read once ssh has ended, from the end of the grid: at most the last ScannedRows rows,
// so what it costs does not grow with the session. The caller holds the grid's lock.
namespace SSHHostKeyRefusal {

constexpr int ScannedRows = 60;

bool changedHostKeyRefused(const TerminalEmulator& terminal);

}  // namespace SSHHostKeyRefusal
