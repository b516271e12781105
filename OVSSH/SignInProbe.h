#pragma once

#include <QString>

#include <sys/types.h>

// Whether ssh has signed in. A master connection opens its control socket only
// after the server has accepted the sign-in, and the kernel keeps the process id
// of whoever listens on it, so a listener with ssh's own process id is the proof:
// a master left over from another launch, or one another tab of the same session
// started meanwhile, does not count.
namespace SignInProbe {

// Connects without blocking and compares the listener's process id with sshPid;
// with no process id (the launch's ssh was never attached) any listener counts.
// False when nothing listens there or the path is empty.
bool masterListens(const QString& controlPath, pid_t sshPid);

}  // namespace SignInProbe
