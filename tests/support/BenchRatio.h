#pragma once
// Benchmarks only (needs Google Benchmark): our code timed against a reference in the same iteration.
#include <benchmark/benchmark.h>

#include <ctime>

namespace test_support {

// This thread's CPU time: the machine may be shared, and wall time would count other work.
inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The whole process's CPU time, for work that spreads over the compute threads.
inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Reports "ratio", our time over the reference's on `clock`, and the "target" it should stay under.
template <typename Clock, typename Ours, typename Reference>
void timedAgainstReferenceOn(Clock &&clock, benchmark::State &state, double target, Ours &&ours,
                             Reference &&reference) {
    double oursTotal = 0, referenceTotal = 0;
    for (auto _ : state) {
        const double t0 = clock();
        benchmark::DoNotOptimize(reference());
        const double t1 = clock();
        benchmark::DoNotOptimize(ours());
        const double t2 = clock();
        referenceTotal += t1 - t0;
        oursTotal += t2 - t1;
    }
    state.counters["ratio"] = oursTotal / referenceTotal;
    state.counters["target"] = target;
}

// The same on this thread's CPU time.
template <typename Ours, typename Reference>
void timedAgainstReference(benchmark::State &state, double target, Ours &&ours, Reference &&reference) {
    timedAgainstReferenceOn(threadCpuSeconds, state, target, ours, reference);
}

} // namespace test_support
