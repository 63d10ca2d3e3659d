#pragma once
// How a prediction's time holds up on several threads: back to back, after a pause, the spread of
// a series, and what the process burns while it waits for the next one.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace encoderbench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// CPU seconds (user and system, all threads) the process has used so far.
inline double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double medianOf(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Wall times of a series of runs, and the process's CPU time in each: a run that takes longer in
// wall time but not in CPU time waited, off the processor, rather than worked more.
struct Series {
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;

    double best() const { return seconds.empty() ? 0 : *std::min_element(seconds.begin(), seconds.end()); }
    double median() const { return medianOf(seconds); }
    double cpuMedian() const { return medianOf(cpuSeconds); }
    double total() const {
        double sum = 0;
        for (double s : seconds)
            sum += s;
        return sum;
    }
};

inline double timed(const std::function<void()> &run) {
    const auto t0 = Clock::now();
    run();
    return seconds(Clock::now() - t0);
}

// One run timed into `series`; returns its wall time.
inline double timedInto(Series &series, const std::function<void()> &run) {
    const double cpu = processCpuSeconds();
    const double wall = timed(run);
    series.seconds.push_back(wall);
    series.cpuSeconds.push_back(processCpuSeconds() - cpu);
    return wall;
}

// `runs` runs one straight after another.
inline Series backToBack(const std::function<void()> &run, int runs) {
    Series s;
    for (int i = 0; i < runs; ++i)
        timedInto(s, run);
    return s;
}

// `runs` runs, each after `pause` of idle: what live dictation sees between two windows.
inline Series afterIdle(const std::function<void()> &run, int runs, std::chrono::milliseconds pause) {
    Series s;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(pause);
        timedInto(s, run);
    }
    return s;
}

// CPU seconds (user and system, all threads) the process spends per wall second while idle for
// `span`, starting right after a run: threads spinning between predictions show up here.
inline double idleCpuPerWall(const std::function<void()> &run, std::chrono::milliseconds span) {
    run();
    auto cpu = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        auto s = [](const timeval &t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
        };
        return s(usage.ru_utime) + s(usage.ru_stime);
    };
    const double c0 = cpu();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    return (cpu() - c0) / seconds(Clock::now() - t0);
}

// One figure against its target, with the verdict.
inline void printAgainst(const std::string &what, double value, double target) {
    std::printf("  %-44s %7.3f   target <= %.2f   %s\n", what.c_str(), value, target,
                value <= target ? "met" : "NOT MET");
}

// A comma-separated list of thread widths ("1,4,8"), each at least 1.
inline std::vector<int> widthList(const std::string &text) {
    std::vector<int> out;
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        out.push_back(std::max(1, std::atoi(item.c_str())));
    return out;
}

} // namespace encoderbench
