#pragma once
// A length budget as a benchmark measures it: the time and the peak-memory growth per input byte of one
// call at two lengths (the second four times the first), and whether the call still runs on a small
// stack (its recursion does not follow the input's length).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

inline double peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Runs `call` on a thread of `stackBytes` of stack; false when the thread could not be made. A call
// whose recursion outgrows the stack ends the process, which the benchmark run shows.
inline bool runsOnStackOf(std::size_t stackBytes, const std::function<void()> &call) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    auto body = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    const bool made = pthread_create(&thread, &attributes, body, const_cast<std::function<void()> *>(&call)) == 0;
    pthread_attr_destroy(&attributes);
    if (made)
        pthread_join(thread, nullptr);
    return made;
}

// Counters: secondsPerInputByte at each length, their ratio (1 for linear time), peak resident growth per
// input byte of the long input, and ranOnSmallStack (1 when the long input ran on a 256 KB stack).
inline void measureLengthBudget(benchmark::State &state, const std::string &shortInput, const std::string &longInput,
                                const std::function<void(const std::string &)> &call) {
    using clock = std::chrono::steady_clock;
    double shortSeconds = 1e30, longSeconds = 1e30;
    const double residentBefore = peakResidentBytes();
    for (auto _ : state) {
        auto start = clock::now();
        call(shortInput);
        shortSeconds = std::min(shortSeconds, std::chrono::duration<double>(clock::now() - start).count());
        start = clock::now();
        call(longInput);
        const double took = std::chrono::duration<double>(clock::now() - start).count();
        longSeconds = std::min(longSeconds, took);
        state.SetIterationTime(took);
    }
    const double shortPerByte = shortSeconds / static_cast<double>(shortInput.size());
    const double longPerByte = longSeconds / static_cast<double>(longInput.size());
    state.counters["secondsPerInputByteShort"] = shortPerByte;
    state.counters["secondsPerInputByteLong"] = longPerByte;
    state.counters["perByteLongOverShort"] = longPerByte / shortPerByte;
    state.counters["peakResidentGrowthPerInputByte"] =
        (peakResidentBytes() - residentBefore) / static_cast<double>(longInput.size());
    state.counters["ranOnSmallStack"] = runsOnStackOf(256 * 1024, [&] { call(longInput); }) ? 1 : 0;
}

} // namespace test_support
