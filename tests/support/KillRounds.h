#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace test_support {

// Crash rounds for stores: a child process repeats a store's writes until it is killed with SIGKILL
// at a seeded moment, then the test checks what the files hold.
struct KillRoundsOptions {
    uint64_t seed = 0x5EED;
    int rounds = 100;
    // The kill comes after 0 to this many completed writes...
    int maxCompletedBeforeKill = 3;
    // ...plus a busy spin of 0 to this many steps, so it lands anywhere inside the next write.
    uint32_t maxSpin = 200000;
    // A child never killed stops after this many writes (the round then checks its final state).
    int writeLimit = 100000;
};

struct KillRound {
    uint64_t seed = 0;  // of the whole run
    int round = 0;
    int completed = 0; // writes the child reported finished before it died
    std::string describe() const;
};

// Where kill rounds keep their files: a memory file system when there is one. A kill tests what
// the process leaves behind, which needs no disk, and thousands of disk flushes would take minutes.
std::filesystem::path killRoundsParentFolder();

// Forking is only safe while this process has one thread. When it has more (other tests of the
// binary left some), the current test is run again alone in a fresh copy of this program, its
// outcome is reported here, and the caller should return at once: true means that happened.
bool rerunKillTestInFreshProcess();

// Each round: `prepare(round)` here, then a forked child calls `write(step)` for step 0, 1, 2, ...
// and reports each finished step on a pipe until it is killed; then `check(round)` here. Stops at the
// first round that fails; every failure names the seed and the round.
void runKillRounds(const KillRoundsOptions &options, const std::function<void(int round)> &prepare,
                   const std::function<void(int step)> &write,
                   const std::function<void(const KillRound &)> &check);

} // namespace test_support
