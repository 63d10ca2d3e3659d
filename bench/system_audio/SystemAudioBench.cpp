// The system-audio chunker fed one hour of 48 kHz stereo float in 480-frame buffers as fast as it
// goes, against the bare resampler on the same audio downmixed beforehand, in the same buffer
// sizes (target: chunker over resampler at most 1.3). For information, CPU time over wall time of
// the primary capture while it records a playing sink of a private PulseAudio daemon for 30 s.
#include "harkener-speech/SystemAudio/ProcessTapCapture.h"
#include "harkener-speech/SystemAudio/SystemAudioChunker.h"

#include "platform/audio/Resampler.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/Tone.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace {

using SysAudioClock = std::chrono::steady_clock;

constexpr int kSysAudioRate = 48000;
constexpr uint32_t kSysAudioBlock = 480;
constexpr int64_t kSysAudioBlocks = int64_t(3600) * kSysAudioRate / kSysAudioBlock;
constexpr int kSysAudioCycle = 100; // distinct blocks, one second, played in a loop

double sysAudioSince(SysAudioClock::time_point start) {
    return std::chrono::duration<double>(SysAudioClock::now() - start).count();
}

// One second of interleaved stereo tone plus noise.
std::vector<float> sysAudioSecond() {
    const auto tone = testsupport::makeTone(440, kSysAudioRate, kSysAudioRate, 0.3f);
    const auto noise = testsupport::makeNoise(kSysAudioRate, 5, 0.05f);
    std::vector<float> frames(2 * size_t(kSysAudioRate));
    for (size_t i = 0; i < size_t(kSysAudioRate); ++i) {
        frames[2 * i] = tone[i] + noise[i];
        frames[2 * i + 1] = tone[i] - noise[i];
    }
    return frames;
}

void BM_ChunkerOneHour(benchmark::State &state) {
    const auto second = sysAudioSecond();
    std::vector<float> mono(static_cast<size_t>(kSysAudioRate));
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (second[2 * i] + second[2 * i + 1]) / 2;
    const platform::audio::AudioFormat format{kSysAudioRate, 2, platform::audio::SampleFormat::float32, true};
    // Alternating runs, the best of three each, so a noisy neighbour shows less.
    double chunkerSeconds = 1e9, resamplerSeconds = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            size_t chunks = 0;
            harkener::SystemAudioChunker chunker(100, [&](const std::vector<int16_t> &samples, float peak) {
                benchmark::DoNotOptimize(samples.data());
                benchmark::DoNotOptimize(peak);
                ++chunks;
            });
            auto start = SysAudioClock::now();
            for (int64_t b = 0; b < kSysAudioBlocks; ++b) {
                const void *plane = second.data() + 2 * size_t(b % kSysAudioCycle) * kSysAudioBlock;
                chunker.push(format, &plane, kSysAudioBlock);
            }
            chunkerSeconds = std::min(chunkerSeconds, sysAudioSince(start));
            benchmark::DoNotOptimize(chunks);

            platform::audio::Resampler resampler(kSysAudioRate, 16000);
            std::vector<float> out;
            start = SysAudioClock::now();
            for (int64_t b = 0; b < kSysAudioBlocks; ++b) {
                out.clear();
                resampler.process(mono.data() + size_t(b % kSysAudioCycle) * kSysAudioBlock, kSysAudioBlock,
                                  out);
                benchmark::DoNotOptimize(out.data());
            }
            resamplerSeconds = std::min(resamplerSeconds, sysAudioSince(start));
        }
        state.SetIterationTime(chunkerSeconds);
    }
    state.counters["chunkerSeconds"] = chunkerSeconds;
    state.counters["resamplerSeconds"] = resamplerSeconds;
    state.counters["chunkerOverResampler"] = chunkerSeconds / resamplerSeconds;
}
BENCHMARK(BM_ChunkerOneHour)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double sysAudioCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_CaptureOfAPlayingSink30s(benchmark::State &state) {
    testsupport::PrivatePulse pulse;
    if (!pulse.started()) {
        state.SkipWithError(("no private PulseAudio daemon: " + pulse.failure()).c_str());
        return;
    }
    const auto tonePath = pulse.folder() / "tone.raw";
    {
        const auto tone = testsupport::makeTone(1000, 48000, 48000 * 40, 0.5f);
        std::ofstream(tonePath, std::ios::binary)
            .write(reinterpret_cast<const char *>(tone.data()), std::streamsize(tone.size() * sizeof(float)));
    }
    const std::string toneArg = tonePath.string();
    const char *args[] = {"pacat",        "--playback",   "--raw",         "--format=float32le",
                          "--rate=48000", "--channels=1", toneArg.c_str(), nullptr};
    pid_t player = -1;
    if (posix_spawnp(&player, "pacat", nullptr, nullptr, const_cast<char *const *>(args), environ) != 0) {
        state.SkipWithError("cannot run pacat");
        return;
    }
    double cpu = 0, wall = 0;
    std::atomic<size_t> chunks{0};
    for (auto _ : state) {
        auto chunker = std::make_shared<harkener::SystemAudioChunker>(
            100, [&](const std::vector<int16_t> &, float) { chunks.fetch_add(1); });
        harkener::ProcessTapCapture capture;
        const double cpu0 = sysAudioCpuSeconds();
        const auto start = SysAudioClock::now();
        capture.start({INT32_MAX}, chunker, {}); // nothing of ours is left out
        std::this_thread::sleep_until(start + std::chrono::seconds(30));
        capture.stop();
        wall = sysAudioSince(start);
        cpu = sysAudioCpuSeconds() - cpu0;
        state.SetIterationTime(wall);
    }
    ::kill(player, SIGTERM);
    ::waitpid(player, nullptr, 0);
    state.counters["cpuOverWall%"] = 100.0 * cpu / wall;
    state.counters["capturedSeconds"] = double(chunks.load()) / 10.0;
}
BENCHMARK(BM_CaptureOfAPlayingSink30s)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
