// Owns an embedded X server for a test that then kills this process with
// SIGKILL: starts the server in the folder given as the only argument, prints the
// display number and the pid of a later child, and waits until it is killed.
// The later child inherits every descriptor that is not close-on-exec, as any
// program the application starts after the server would.

#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <spawn.h>
#include <exception>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const auto installation = X11ServerInstallation::locate(QProcessEnvironment::systemEnvironment());
    if (!installation)
        return 3;
    auto server = std::make_shared<X11ServerProcess>(*installation, QString::fromLocal8Bit(argv[1]));
    try {
        const X11ServerProcess::Endpoint endpoint = server->startBlocking(640, 480, 96);
        pid_t later = -1;
        char sleepName[] = "sleep";
        char seconds[] = "60";
        char* arguments[] = {sleepName, seconds, nullptr};
        if (::posix_spawnp(&later, "sleep", nullptr, nullptr, arguments, environ) != 0)
            return 4;
        std::printf("%d %d\n", endpoint.display, int(later));
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    for (;;)
        ::pause();
}
