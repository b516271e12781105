/*
 * Gives the process tests three probes of the machine. The first runs xdpyinfo against a display
 * with a chosen authority file. The second lists a process's live children by the name found in
 * /proc/<pid>/stat. The third holds a display's socket path with a listener of the test's own. The
 * first two only read; occupyDisplay changes /tmp/.X11-unix and hands the listening descriptor to
 * the caller, who closes it and may unlink the file.
 */
#include "tests/OVX11Server/X11ServerTestSupport.h"

#include "OVX11/Server/X11ServerState.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace X11ServerTest {

bool xdpyinfoConnects(int display, const QString& authorityFile)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XAUTHORITY"), authorityFile);
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), QStringLiteral(":%1").arg(display)});
    // xdpyinfo gets 20 seconds; a process still running then is killed and reaped before false is
    // reported.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    // A refused connection makes xdpyinfo fail, so success needs a normal exit, exit code 0 and
    // the first screen in its output.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
           && process.readAllStandardOutput().contains("screen #0");
}

QList<pid_t> childrenNamed(pid_t parent, const QString& name)
{
    QList<pid_t> found;
    // Each thread's children file lists only the children of that thread, so every thread of the
    // parent is read.
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(parent));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& pid : children.readAll().split(' ')) {
            if (pid.trimmed().isEmpty())
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const qsizetype open = text.indexOf('(');
            // The name sits in parentheses and may hold ')' itself, hence the last one; the state
            // letter follows one space after it. For the text 123 (Xvfb) S, open is 4, close is 9
            // and the letter at 11 is S.
            const qsizetype close = text.lastIndexOf(')');
            if (open < 0 || close < open || close + 2 >= text.size())
                continue;
            // Zombie (Z) and dead (X) children are skipped, so a killed child that is not yet
            // reaped no longer counts.
            const bool ended = text[close + 2] == 'Z' || text[close + 2] == 'X';
            if (!ended && text.mid(open + 1, close - open - 1) == name.toUtf8())
                found.append(pid.trimmed().toInt());
        }
    }
    return found;
}

int occupyDisplay(int display)
{
    // Never takes a display that something already serves.
    if (X11ServerFiles::isListening(display))
        return -1;
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(display);
    ::mkdir("/tmp/.X11-unix", 01777);
    ::unlink(path.constData());  // not listening: a stale file at most
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zero-initialized address supplies the terminator that the copy leaves out.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 4) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace X11ServerTest
