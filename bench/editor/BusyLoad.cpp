/*
 * Forks `count` children that spin on the CPU; the destructor kills and reaps each one.
 */
#include "BusyLoad.h"

#include <QFile>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

BusyLoad::BusyLoad(int count)
{
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child gets SIGKILL when the parent dies.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        // A failed fork (-1) records nothing, so count() can be below `count`.
        if (pid > 0)
            m_children.push_back(pid);
    }
}

BusyLoad::~BusyLoad()
{
    for (const pid_t pid : m_children)
        kill(pid, SIGKILL);
    // Reaped so no zombies are left.
    for (const pid_t pid : m_children)
        waitpid(pid, nullptr, 0);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().trimmed());
}
