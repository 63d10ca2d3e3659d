// A two-hour 16-bit WAV file (230 MB) caught up by one look at a GrowingWavSource's count, against
// reading the same file whole into memory with one plain read in the same run. Counters:
// read_s, catch_up_s, catch_up_over_read (target: at most 2), and the anonymous memory still held
// once the samples before a cut 12 s from the end were discarded, as a fraction of the file's
// float size (memory_after_discard_over_float_size).
#include "harkener-speech/Meetings/GrowingWavSource.h"
#include "platform/sys/HostInfo.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using GrowingWavBenchClock = std::chrono::steady_clock;
constexpr int64_t growingWavBenchSamples = int64_t{2} * 3600 * 16000;

long long growingWavBenchAnonBytes() {
    return static_cast<long long>(platform::sys::anonymousResidentMemoryBytes().value_or(0));
}

void growingWavBenchWrite(const std::filesystem::path &path) {
    std::ofstream out(path, std::ios::binary);
    out.write(std::string(44, '\0').data(), 44);
    std::vector<int16_t> block(1 << 20);
    for (int64_t written = 0; written < growingWavBenchSamples;) {
        const auto count = static_cast<std::size_t>(
            std::min<int64_t>(static_cast<int64_t>(block.size()), growingWavBenchSamples - written));
        for (std::size_t i = 0; i < count; ++i)
            block[i] = static_cast<int16_t>(
                8000 * std::sin(0.05 * static_cast<double>(written + static_cast<int64_t>(i))));
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(count * 2));
        written += static_cast<int64_t>(count);
    }
}

double growingWavBenchSecondsSince(GrowingWavBenchClock::time_point start) {
    return std::chrono::duration<double>(GrowingWavBenchClock::now() - start).count();
}

void BM_GrowingWavCatchUp(benchmark::State &state) {
    test_support::TempFolder folder("growing-wav-bench");
    const auto wav = folder.path() / "meeting.wav";
    growingWavBenchWrite(wav);
    const auto fileBytes = static_cast<std::size_t>(std::filesystem::file_size(wav));

    double readSeconds = 1e9, catchUpSeconds = 1e9, ratio = 1e9, memoryFraction = 0;
    for (auto _ : state) {
        double read = 0;
        {
            // Allocation included, as for the source: both first touch their memory while timed.
            const auto start = GrowingWavBenchClock::now();
            const auto bytes = std::make_unique_for_overwrite<char[]>(fileBytes);
            const int descriptor = ::open(wav.c_str(), O_RDONLY | O_CLOEXEC);
            std::size_t done = 0;
            while (done < fileBytes) {
                const ssize_t got = ::read(descriptor, bytes.get() + done, fileBytes - done);
                if (got <= 0)
                    break;
                done += static_cast<std::size_t>(got);
            }
            ::close(descriptor);
            read = growingWavBenchSecondsSince(start);
            benchmark::DoNotOptimize(bytes.get());
            if (done != fileBytes)
                state.SkipWithError("short read");
        }

        const long long baseline = growingWavBenchAnonBytes();
        harkener::GrowingWavSource source(wav);
        const auto start = GrowingWavBenchClock::now();
        source.start();
        const int64_t count = source.sampleCount();
        const double catchUp = growingWavBenchSecondsSince(start);
        if (count != growingWavBenchSamples)
            state.SkipWithError("the source did not catch up");
        source.discard(count - 192000);
        const long long held = growingWavBenchAnonBytes() - baseline;
        source.stop();

        readSeconds = std::min(readSeconds, read);
        catchUpSeconds = std::min(catchUpSeconds, catchUp);
        ratio = std::min(ratio, catchUp / read);
        memoryFraction = static_cast<double>(held) / (static_cast<double>(growingWavBenchSamples) * 4);
    }
    state.counters["read_s"] = readSeconds;
    state.counters["catch_up_s"] = catchUpSeconds;
    state.counters["catch_up_over_read"] = ratio;
    state.counters["memory_after_discard_over_float_size"] = memoryFraction;
}
BENCHMARK(BM_GrowingWavCatchUp)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
