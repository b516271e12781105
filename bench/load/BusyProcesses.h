#pragma once

// A load generator for benchmarks: N processes that spin on the CPU for as long
// as the object lives (and die with the benchmark if it is killed), so a figure
// can be taken on a busy machine the same way on every run. Header-only, so
// each benchmark takes it without a library of its own.

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class BusyProcesses {
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyProcesses()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

    int count() const { return int(m_pids.size()); }

    // The first three fields of /proc/loadavg ("3.02 2.11 1.40"), to print beside a figure.
    static QByteArray loadAverage()
    {
        QFile file(QStringLiteral("/proc/loadavg"));
        if (!file.open(QIODevice::ReadOnly))
            return "?";
        const QList<QByteArray> fields = file.readAll().split(' ');
        return fields.size() >= 3 ? fields[0] + ' ' + fields[1] + ' ' + fields[2] : QByteArray("?");
    }

    // Processor time the host of a virtual machine took from its processors since
    // boot ("steal" in /proc/stat), in seconds over all of them; 0 on bare metal.
    // A run during which it grew measured a machine that was not all its own.
    static double stolenSeconds()
    {
        QFile file(QStringLiteral("/proc/stat"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        // "cpu  user nice system idle iowait irq softirq steal ..."
        const QList<QByteArray> fields = file.readLine(4096).simplified().split(' ');
        if (fields.size() < 9 || fields[0] != "cpu")
            return 0;
        return fields[8].toDouble() / double(::sysconf(_SC_CLK_TCK));
    }

private:
    std::vector<pid_t> m_pids;
};
