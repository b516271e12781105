#pragma once

#include <QString>

#include <sys/types.h>

#include <vector>

// A load generator of the bench's own: `count` child processes that spin on the CPU
// until the object goes (or the bench dies: they follow their parent). Figures
// taken beside it show what a busy machine does to the GUI thread.
class BusyLoad {
public:
    explicit BusyLoad(int count);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    int count() const { return int(m_children.size()); }

private:
    std::vector<pid_t> m_children;
};

// /proc/loadavg as it reads now: the 1, 5 and 15 minute averages and the runnable
// and total task counts.
QString loadAverage();
