// CPU time of the desktop layer's threads over wall time, idle and while keys are typed into a
// GTK entry whose text is polled as the field watcher does. Target: under 0.5 % of one core.
#include "harkener-speech/Dictation/FieldWatcher.h"
#include "platform/desktop/Desktop.h"
#include "tests/support/DesktopTestApp.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/XTestKeyboard.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto desktopBenchSpan = std::chrono::seconds(60);

// CPU seconds of every thread of this process except the calling one (which plays the user).
double desktopThreadsCpuSeconds() {
    const long ticks = sysconf(_SC_CLK_TCK);
    const auto self = std::to_string(gettid());
    double total = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self)
            continue;
        std::ifstream in(task.path() / "stat");
        std::string line;
        std::getline(in, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                user = std::stoull(field);
            if (i == 15)
                system = std::stoull(field);
        }
        total += static_cast<double>(user + system) / static_cast<double>(ticks);
    }
    return total;
}

// One private desktop for both runs: libatspi joins one accessibility bus per process.
struct DesktopBenchEnvironment {
    test_support::PrivateDisplay display{true};
    std::optional<test_support::DesktopTestApp> app;
    platform::sys::RunLoop loop;
    platform::desktop::Desktop desktop = platform::desktop::Desktop::standIns();
    std::optional<test_support::XTestKeyboard> keyboard;
    std::string failure;

    DesktopBenchEnvironment() {
        if (!display.started()) {
            failure = display.failure();
            return;
        }
        app.emplace();
        if (!app->started()) {
            failure = app->failure();
            return;
        }
        desktop = platform::desktop::Desktop::forDisplay(loop);
        desktop.keys->watch({[](uint32_t) {}, [] {}, [] {}});
        keyboard.emplace();
    }
    static DesktopBenchEnvironment &shared() {
        static DesktopBenchEnvironment environment;
        return environment;
    }
};

void runDesktopBench(benchmark::State &state, bool typing) {
    auto &environment = DesktopBenchEnvironment::shared();
    if (!environment.failure.empty()) {
        state.SkipWithError(environment.failure.c_str());
        return;
    }
    auto &desktop = environment.desktop;
    auto &loop = environment.loop;
    auto &keyboard = *environment.keyboard;
    for (auto _ : state) {
        const double cpuStart = desktopThreadsCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto nextKey = start, nextPoll = start;
        int typed = 0, fieldReads = 0;
        while (std::chrono::steady_clock::now() - start < desktopBenchSpan) {
            const auto now = std::chrono::steady_clock::now();
            if (typing && now >= nextKey) {
                keyboard.tap(typed++ % 40 == 39 ? "BackSpace" : "a");
                nextKey += std::chrono::milliseconds(50);
            }
            if (typing && now >= nextPoll) {
                if (auto element = desktop.focus->focused()) {
                    fieldReads += desktop.focus->value(*element) ? 1 : 0;
                    benchmark::DoNotOptimize(desktop.focus->caret(*element));
                }
                nextPoll += harkener::FieldWatcher::pollInterval;
            }
            loop.runPending();
            std::this_thread::sleep_until(std::min(nextKey, nextPoll) > now
                                              ? std::min(nextKey, nextPoll)
                                              : now + std::chrono::milliseconds(50));
            if (!typing)
                nextKey = nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double share = (desktopThreadsCpuSeconds() - cpuStart) / wall;
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_one_core"] = 100.0 * share;
        state.counters["target_percent"] = 0.5;
        state.counters["field_reads"] = fieldReads;
    }
}

void BM_DesktopIdle(benchmark::State &state) {
    runDesktopBench(state, false);
}
void BM_DesktopTyping(benchmark::State &state) {
    runDesktopBench(state, true);
}

BENCHMARK(BM_DesktopIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DesktopTyping)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
