// Memory and time per input byte of the grammar road (nemo_tn_fst) and the rule roads on English
// documents of growing length. Peak memory is measured in a forked child per call (its high-water
// resident size less what it had before the call). Each size is reported as a ratio to the 2 KB
// document of the same run: near 1 means memory and time follow the longest piece read, not the
// document.
#include "lexaro/nemo.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string englishDocument(std::size_t bytes) {
    static const char *const sentences[] = {
        "On 5 May 2021 the 3 boxes cost $12.50 each.",
        "The train leaves at 10:30 pm from platform 9.",
        "Call 555-123-4567 or write to help@example.com today.",
        "It weighs 2.5 kg and is 30 cm long.",
        "In the 1990s about 45% of the 1200 members voted.",
    };
    std::string text;
    for (std::size_t k = 0; text.size() < bytes; ++k)
        text.append(sentences[k % 5]).append(" ");
    return text;
}

long highWaterKb() {
    FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kb;
}

// Peak resident growth of one call, in bytes, measured in a child so calls do not share a peak.
double peakBytesOfCall(char *(*call)(const std::string &), const std::string &text) {
    int fds[2];
    if (::pipe(fds) != 0)
        return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long before = highWaterKb();
        char *out = call(text);
        const long grown = (highWaterKb() - before) * 1024;
        nemo_free_string(out);
        [[maybe_unused]] auto written = ::write(fds[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(fds[1]);
    long grown = 0;
    [[maybe_unused]] auto got = ::read(fds[0], &grown, sizeof grown);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<double>(grown);
}

char *grammarRoad(const std::string &text) {
    return nemo_tn_fst(text.c_str(), "en");
}
char *forwardRules(const std::string &text) {
    return nemo_tn_normalize_sentence(text.c_str());
}

struct Reference {
    double secondsPerByte = 0, peakPerByte = 0;
};
std::map<std::string, Reference> &references() {
    static std::map<std::string, Reference> table;
    return table;
}

void runRoad(benchmark::State &state, const char *road, char *(*call)(const std::string &)) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string text = englishDocument(bytes);
    nemo_free_string(call("warm up 1."));
    const double peak = peakBytesOfCall(call, text);
    for (auto _ : state) {
        char *out = call(text);
        benchmark::DoNotOptimize(out);
        nemo_free_string(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // One timed call more, outside the loop, for the per-byte figure and the ratio.
    const auto start = std::chrono::steady_clock::now();
    nemo_free_string(call(text));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double secondsPerByte = seconds / static_cast<double>(text.size());
    const double peakPerByte = peak / static_cast<double>(text.size());
    auto &reference = references()[road];
    if (bytes == 2048)
        reference = {secondsPerByte, peakPerByte};
    state.counters["peak_bytes_per_input_byte"] = peakPerByte;
    state.counters["us_per_input_byte"] = secondsPerByte * 1e6;
    if (reference.secondsPerByte > 0) {
        state.counters["time_per_byte_vs_2KB"] = secondsPerByte / reference.secondsPerByte;
        // Per byte, a bounded peak shrinks as the document grows: compare whole peaks instead.
        state.counters["peak_vs_2KB"] = peak / (reference.peakPerByte * 2048.0);
    }
}

void BM_GrammarRoad(benchmark::State &state) {
    runRoad(state, "grammar", grammarRoad);
}
void BM_ForwardRules(benchmark::State &state) {
    runRoad(state, "rules", forwardRules);
}

} // namespace

BENCHMARK(BM_GrammarRoad)
    ->Arg(2048)
    ->Arg(32 * 1024)
    ->Arg(128 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ForwardRules)
    ->Arg(2048)
    ->Arg(32 * 1024)
    ->Arg(128 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_MAIN();
