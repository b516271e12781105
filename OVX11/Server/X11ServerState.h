#pragma once

// The files of the embedded X server in the runtime folder and the small rules
// around them: the saved display and cookie, the order displays are tried in,
// and the message taken from the server's log.

#include "OVPlatform/Core/OVError.h"
#include "OVX11/Server/X11Authority.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// A file of the runtime folder could not be written or given its mode.
class X11ServerFileError : public OVError {
public:
    X11ServerFileError(const QString& path, int errorNumber);
};

// Where a started server listens and the cookie it admits.
struct X11ServerEndpoint {
    int display = 0;
    X11Authority cookie{QByteArray()};

    bool operator==(const X11ServerEndpoint&) const = default;
};

namespace X11ServerFiles {

inline constexpr int firstDisplay = 41;
inline constexpr int lastDisplay = 60;

QString authorityPath(const QString& directory);
QString logPath(const QString& directory);
QString statePath(const QString& directory);
QString xauthPath(const QString& directory);

// Replaces the file in one step; the new file has `mode` from its creation on.
// Throws X11ServerFileError.
void writeAtomically(const QString& path, const QByteArray& bytes, int mode);

// "<display> <32 hex digits>", exactly two pieces; anything else is nothing.
std::optional<X11ServerEndpoint> parseState(QStringView text);
std::optional<X11ServerEndpoint> loadState(const QString& directory);
// Writes x11-state (0600) and then orv-xauth (0700). Throws X11ServerFileError.
void saveState(const QString& directory, const X11ServerEndpoint& endpoint);

// 41...60, with the saved display (also one outside that range) moved to the front.
QList<int> candidateDisplays(std::optional<int> saved);

// The last line of the log with more than blanks and tabs, as written; empty
// when there is none.
QString lastLogLine(const QByteArray& log);

// Whether a server accepts connections on the display's socket. A stale socket
// file left by a dead server does not count.
bool isListening(int display);

}  // namespace X11ServerFiles
