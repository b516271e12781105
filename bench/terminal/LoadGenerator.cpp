#include "bench/terminal/LoadGenerator.h"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

LoadGenerator::LoadGenerator(int processes)
{
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls that are safe after fork() in a threaded process: the loop
            // touches nothing but a local.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        if (pid > 0)
            m_children.push_back(pid);
    }
}

LoadGenerator::~LoadGenerator()
{
    for (const pid_t pid : m_children)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : m_children)
        ::waitpid(pid, nullptr, 0);
}
