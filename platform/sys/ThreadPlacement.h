#pragma once
#include <vector>

namespace platform::sys {

// Which processors threads run on. A pool keeps its threads on processors of their own: on some
// machines (virtual ones that pack their work on few processors by design) the system wakes a
// thread next to the one that woke it, where it waits for a turn while other processors idle.

// The processor the calling thread runs on now, or -1 when the system does not say.
int currentProcessor();

// The calling thread's id, as placeThread takes it.
int currentThreadId();

// The processors the calling thread may run on, in ascending order (empty when unreadable).
std::vector<int> allowedProcessors();

// Restricts thread `tid` to `processors`; false when the system refuses (none of them in the
// thread's cpuset, or the thread gone). A sleeping thread wakes up on one of them.
bool placeThread(int tid, const std::vector<int> &processors);

} // namespace platform::sys
