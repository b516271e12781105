/*
 * Finds the Xvfb executable for the embedded server, and optionally an xkb folder, by trying
 * sources in a fixed order and taking the first one that yields an executable regular file. locate
 * tries ORV_X11_SERVER, then resourceDirectory/xserver, then each path of `locations`.
 * fromDirectory turns a directory into an installation.
 */
#include "OVX11/Server/X11ServerInstallation.h"

#include <QFileInfo>

namespace {

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    // A directory can carry the execute bit as search permission and would pass isExecutable, so
    // it is excluded here.
    return info.exists() && !info.isDir() && info.isExecutable();
}

}  // namespace

QStringList X11ServerInstallation::standardLocations()
{
    return {QStringLiteral("/opt/X11/bin/Xvfb"), QStringLiteral("/opt/homebrew/bin/Xvfb"),
            QStringLiteral("/usr/local/bin/Xvfb"), QStringLiteral("/usr/bin/Xvfb")};
}

std::optional<X11ServerInstallation> X11ServerInstallation::fromDirectory(const QString& directory)
{
    const QString executable = directory + QStringLiteral("/bin/Xvfb");
    if (!isExecutableFile(executable))
        return std::nullopt;
    // The xkb folder need not exist: the server reports that itself.
    return X11ServerInstallation{executable, directory + QStringLiteral("/share/X11/xkb")};
}

std::optional<X11ServerInstallation> X11ServerInstallation::locate(const QProcessEnvironment& environment,
                                                                   const QString& resourceDirectory,
                                                                   const QStringList& locations)
{
    if (environment.contains(QStringLiteral("ORV_X11_SERVER"))) {
        const QString path = environment.value(QStringLiteral("ORV_X11_SERVER"));
        if (isExecutableFile(path)) {
            std::optional<QString> xkb;
            if (environment.contains(QStringLiteral("ORV_X11_XKBDIR")))
                xkb = environment.value(QStringLiteral("ORV_X11_XKBDIR"));
            return X11ServerInstallation{path, xkb};
        }
        // A value that is not an executable file is tried as a directory holding bin/Xvfb. If that
        // also fails, the search goes on to the later sources instead of giving up.
        if (auto found = fromDirectory(path))
            return found;
    }
    if (!resourceDirectory.isEmpty()) {
        if (auto found = fromDirectory(resourceDirectory + QStringLiteral("/xserver")))
            return found;
    }
    // Only the executable is checked here, so the installation leaves xkbDirectory empty and the
    // server falls back to its own default.
    for (const QString& candidate : locations) {
        if (isExecutableFile(candidate))
            return X11ServerInstallation{candidate, std::nullopt};
    }
    return std::nullopt;
}
