#include "platform/sys/ThreadPlacement.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::sys {

int currentProcessor() {
    return sched_getcpu();
}

int currentThreadId() {
    return static_cast<int>(::syscall(SYS_gettid));
}

std::vector<int> allowedProcessors() {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            out.push_back(cpu);
    return out;
}

bool placeThread(int tid, const std::vector<int> &processors) {
    if (tid <= 0)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : processors)
        if (cpu >= 0 && cpu < CPU_SETSIZE)
            CPU_SET(cpu, &set);
    if (CPU_COUNT(&set) == 0)
        return false;
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

} // namespace platform::sys
