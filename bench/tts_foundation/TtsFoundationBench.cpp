// Kokoro array conversions at the chain's sizes ([1, 512, 4096]) against a plain memcpy of the
// converted array's bytes in the same run (target: at most 3 times the memcpy), the strided
// fallback for reference, and the synthesis post-processing chain over 60 s of 24 kHz audio
// (target: at least 500 times faster than real time on one core).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"
#include "platform/coreml/Float16.h"

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using BenchClock = std::chrono::steady_clock;

const std::vector<int64_t> kChainShape{1, 512, 4096};
constexpr std::size_t kChainCount = 512 * 4096;

std::vector<float> benchSignal(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] =
            0.5f * std::sin(0.001f * static_cast<float>(i)) + 0.25f * std::sin(0.37f * static_cast<float>(i));
    return values;
}

double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// Times `convert` and, in the same iteration, a memcpy of the bytes the conversion writes.
template <typename Convert>
void runConversion(benchmark::State &state, const MLMultiArray &source, MLMultiArrayDataType target,
                   Convert &&convert) {
    const std::size_t bytes = kChainCount * platform::coreml::elementSize(target);
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    double convertSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        auto result = convert(source);
        benchmark::DoNotOptimize(result->dataPointer());
        const double elapsed = secondsSince(start);
        convertSeconds += elapsed;
        start = BenchClock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        copySeconds += secondsSince(start);
        state.SetIterationTime(elapsed);
    }
    state.counters["timesMemcpy"] = convertSeconds / copySeconds;
    state.counters["memcpyMs"] = copySeconds * 1000.0 / static_cast<double>(state.iterations());
}

void BM_HalfToSingleContiguous(benchmark::State &state) {
    const std::vector<float> values = benchSignal(kChainCount);
    auto source = DuzezorEduzu::KokoroAneArrays::float16Array(kChainShape, values);
    runConversion(state, *source, MLMultiArrayDataType::Float32, [](const MLMultiArray &array) {
        return DuzezorEduzu::KokoroAneArrays::float32Array(kChainShape, array);
    });
}

void BM_SingleToHalfContiguous(benchmark::State &state) {
    const std::vector<float> values = benchSignal(kChainCount);
    auto source = DuzezorEduzu::KokoroAneArrays::float32Array(kChainShape, values);
    runConversion(state, *source, MLMultiArrayDataType::Float16, [](const MLMultiArray &array) {
        return DuzezorEduzu::KokoroAneArrays::float16Array(kChainShape, array);
    });
}

// The same half data read through a layout that is not row-major ([1, 512, 4096] stored as [1, 4096, 512]).
void BM_HalfToSingleStrided(benchmark::State &state) {
    std::vector<uint16_t> stored(kChainCount);
    platform::coreml::floatToHalf(benchSignal(kChainCount).data(), stored.data(), kChainCount);
    MLMultiArray source(stored.data(), kChainShape, MLMultiArrayDataType::Float16,
                        {int64_t(kChainCount), 1, 512});
    runConversion(state, source, MLMultiArrayDataType::Float32, [](const MLMultiArray &array) {
        return DuzezorEduzu::KokoroAneArrays::float32Array(kChainShape, array);
    });
}

void BM_PostProcessingSixtySeconds(benchmark::State &state) {
    constexpr float kRate = 24000.0f;
    constexpr double kSeconds = 60.0;
    const std::vector<float> input = benchSignal(static_cast<std::size_t>(kRate * kSeconds));
    std::vector<float> samples;
    double seconds = 0;
    for (auto _ : state) {
        samples = input;
        const auto start = BenchClock::now();
        DuzezorEduzu::AudioPostProcessor::applyTtsPostProcessing(samples, kRate, -3.0f, true);
        benchmark::DoNotOptimize(samples.data());
        const double elapsed = secondsSince(start);
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["realTimeFactor"] = kSeconds * static_cast<double>(state.iterations()) / seconds;
}

} // namespace

BENCHMARK(BM_HalfToSingleContiguous)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleToHalfContiguous)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfToSingleStrided)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostProcessingSixtySeconds)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
