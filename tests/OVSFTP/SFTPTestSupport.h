#pragma once

// Shared fixtures of the SFTP tests: a real sftp-server child on a temporary
// folder (optionally as an unprivileged user, optionally logging every request),
// the scripted fake server, and small file helpers.

#include "OVSFTP/SFTPClient.h"
#include "tests/support/FileChecksum.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace SFTPTest {

inline const QString kServer = QStringLiteral("/usr/lib/openssh/sftp-server");

struct ServerOptions {
    QString log;                // when set, the server's per-request log goes here
    bool unprivileged = false;  // run as nobody, so permission checks apply to root's tests
    QStringList extra;          // more server options, e.g. {"-P", "write"} to refuse writes
};

std::shared_ptr<SFTPClient> connectLocal(const QString& startFolder, const ServerOptions& options = {});
std::shared_ptr<SFTPClient> connectFake(const QString& scenario, const QString& log, const QStringList& options = {});

QStringList readLines(const QString& path);
// Lines of a server log that record a request of the given kind ("read", "open", ...).
QStringList serverRequests(const QString& log, const QString& kind);

void writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);
QByteArray pseudoRandom(qsizetype size, uint32_t seed);

// Waits (spinning no event loop) until the condition holds or the deadline passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000);
int threadsNamed(const char* name);
// Times the threads of this process with that name went to sleep so far (each one a
// wake-up later). Switches forced by other busy processes are not counted: they say
// nothing of how often the thread is woken.
uint64_t sleepsOf(const char* name);
bool processAlive(pid_t pid);

template <typename F>
SFTPError sftpErrorOf(F f)
{
    try {
        f();
    } catch (const SFTPError& e) {
        return e;
    }
    ADD_FAILURE() << "no SFTPError thrown";
    return SFTPError(std::nullopt, {});
}

}  // namespace SFTPTest
