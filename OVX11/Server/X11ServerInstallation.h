#pragma once

// Where the Xvfb executable for the embedded X server is installed.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

struct X11ServerInstallation {
    QString executable;
    // Passed to the server with "-xkbdir"; absent: the server's own default.
    std::optional<QString> xkbDirectory;

    bool operator==(const X11ServerInstallation&) const = default;

    // The standard places, in order; Debian installs Xvfb in /usr/bin.
    static QStringList standardLocations();

    // ORV_X11_SERVER (an executable, or a directory holding bin/Xvfb and
    // share/X11/xkb) first, then `resourceDirectory`/xserver when given, then the
    // first executable of `locations`. ORV_X11_XKBDIR applies only to an
    // executable named directly by ORV_X11_SERVER.
    static std::optional<X11ServerInstallation> locate(const QProcessEnvironment& environment,
                                                       const QString& resourceDirectory = {},
                                                       const QStringList& locations = standardLocations());

private:
    static std::optional<X11ServerInstallation> fromDirectory(const QString& directory);
};
