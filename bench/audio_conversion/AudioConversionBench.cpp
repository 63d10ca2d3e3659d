// Decoding and converting 10-minute recordings to 16 kHz mono: our converter against the
// ffmpeg command-line tool doing the same job in the same run, plus the peak resident memory
// of the disk-backed source for two recording lengths.
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"
#include "platform/sys/HostInfo.h"
#include "tests/support/AudioFixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a program with its arguments (no shell) and fails unless it exits with 0.
void run(std::vector<std::string> arguments) {
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed");
}

struct Inputs {
    testsupport::AudioFixtureFolder folder;
    std::filesystem::path aac = folder / "stereo48k.m4a";
    std::filesystem::path wav = folder / "stereo44k.wav";
    std::filesystem::path wavOneMinute = folder / "stereo44k-1min.wav";

    static void make(const std::filesystem::path &out, int rate, int seconds, const char *codec) {
        const std::string source =
            "aevalsrc=0.4*sin(440*2*PI*t)+0.05*(random(0)-0.5)|0.3*sin(660*2*PI*t):s=" +
            std::to_string(rate) + ":d=" + std::to_string(seconds);
        std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f",
                                              "lavfi",  "-i",       source,      "-c:a",  codec};
        if (std::string(codec) == "aac")
            arguments.insert(arguments.end(), {"-b:a", "128k"});
        arguments.insert(arguments.end(), {"-y", out.string()});
        run(arguments);
    }

    Inputs() {
        make(aac, 48000, 600, "aac");
        make(wav, 44100, 600, "pcm_s16le");
        make(wavOneMinute, 44100, 60, "pcm_s16le");
    }
};

Inputs &inputs() {
    static Inputs shared;
    return shared;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Peak resident memory restarts from the current figure (Linux: "5" to clear_refs).
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double megabytes(std::optional<uint64_t> bytes) {
    return bytes ? static_cast<double>(*bytes) / (1 << 20) : -1;
}

void convertAgainstFfmpeg(benchmark::State &state, const std::filesystem::path &input) {
    const DuzezorEduzu::AudioConverter converter;
    const auto reference = input.parent_path() / "reference.raw";
    double ours = 0, ffmpeg = 0, peakGrowth = 0;
    size_t samples = 0;
    for (auto _ : state) {
        resetPeakMemory();
        const auto baseline = platform::sys::currentResidentMemoryBytes();
        auto start = Clock::now();
        const auto out = converter.resampleAudioFile(input);
        ours += seconds(Clock::now() - start);
        peakGrowth = megabytes(platform::sys::peakResidentMemoryBytes()) - megabytes(baseline);
        samples = out.size();
        benchmark::DoNotOptimize(out.data());

        start = Clock::now();
        run({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", input.string(), "-ac", "1",
             "-ar", "16000", "-f", "f32le", "-y", reference.string()});
        ffmpeg += seconds(Clock::now() - start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["ffmpeg_s"] = ffmpeg / n;
    state.counters["ratio_ours_over_ffmpeg"] = ours / ffmpeg;
    state.counters["peak_rss_growth_MB"] = peakGrowth;
    state.counters["result_MB"] = static_cast<double>(samples * sizeof(float)) / (1 << 20);
    std::filesystem::remove(reference);
}

void BM_Aac48kStereoTenMinutes(benchmark::State &state) {
    convertAgainstFfmpeg(state, inputs().aac);
}
void BM_Wav44kStereoTenMinutes(benchmark::State &state) {
    convertAgainstFfmpeg(state, inputs().wav);
}

// Peak memory of the disk-backed source must not follow the recording's length.
void BM_DiskBackedSourcePeakMemory(benchmark::State &state) {
    const DuzezorEduzu::AudioSourceFactory factory;
    double oneMinute = 0, tenMinutes = 0, oneMinuteGrowth = 0, tenMinutesGrowth = 0;
    for (auto _ : state) {
        for (const auto &[path, peak, growth] :
             {std::tuple{inputs().wavOneMinute, &oneMinute, &oneMinuteGrowth},
              {inputs().wav, &tenMinutes, &tenMinutesGrowth}}) {
            resetPeakMemory();
            const auto baseline = platform::sys::currentResidentMemoryBytes();
            auto result = factory.makeDiskBackedSource(path, 16000);
            *peak = megabytes(platform::sys::peakResidentMemoryBytes());
            *growth = *peak - megabytes(baseline);
            result.source.cleanup();
        }
    }
    state.counters["peak_rss_1min_MB"] = oneMinute;
    state.counters["peak_rss_10min_MB"] = tenMinutes;
    state.counters["peak_growth_1min_MB"] = oneMinuteGrowth;
    state.counters["peak_growth_10min_MB"] = tenMinutesGrowth;
    state.counters["ratio_peak_10min_over_1min"] = tenMinutes / oneMinute;
}

BENCHMARK(BM_Aac48kStereoTenMinutes)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_Wav44kStereoTenMinutes)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_DiskBackedSourcePeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
