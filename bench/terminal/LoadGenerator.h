#pragma once

#include <sys/types.h>

#include <vector>

// Busy processes beside the measured terminals, so figures can be taken on a loaded
// machine on purpose rather than only by chance: each one spins on a core until the
// generator goes (or the bench dies).
class LoadGenerator {
public:
    explicit LoadGenerator(int processes);
    ~LoadGenerator();
    LoadGenerator(const LoadGenerator&) = delete;
    LoadGenerator& operator=(const LoadGenerator&) = delete;

    int size() const { return int(m_children.size()); }

private:
    std::vector<pid_t> m_children;
};
