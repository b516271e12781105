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
#include <optional>
#include <vector>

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

// What the scripted server's proxy logs with traffic=log: each request as the link
// takes it and each reply as it passes, in the order the client can see them.
struct LinkPacket {
    bool asked = false;  // a request; else a reply
    uint8_t type = 0;
    uint32_t id = 0;
    QByteArray name;  // the path or handle it names, percent-encoded; empty for most replies
    qint64 at = 0;    // where its line begins in the log
};
// The log from `from` bytes on; lines of other kinds are left out. A hostile or torn
// log yields what parses: at most 16 MiB of it are read.
std::vector<LinkPacket> linkTraffic(const QString& log, qint64 from = 0);
// The log's traffic from `from` on as text, at most its first 60 packets: what a
// failed count saw.
QString linkTrafficText(const QString& log, qint64 from);
// How many replies to other requests (to those of type `to` only, when given) the
// link passed while a listing of `folder` (the path as the client sends it) begun
// once the log had `from` bytes waited: from its first request (any that names the
// folder: a REALPATH, a STAT, its OPENDIR) to the reply that ended it (the STATUS
// to a READDIR on the handle its OPENDIR got). A loaded machine stretches the
// seconds a listing takes, never this count. -1 when the log does not hold the
// whole listing.
int repliesAheadOfListing(const QString& log, qint64 from, const QString& folder,
                          std::optional<SFTPPacketType> to = std::nullopt);
// The most requests of `type` on one handle that the link held at once after the
// log had `from` bytes: what one transfer keeps in flight.
int mostInFlightOnOneHandle(const QString& log, qint64 from, SFTPPacketType type);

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
