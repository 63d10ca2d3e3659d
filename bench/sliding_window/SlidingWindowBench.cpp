// The sliding-window recogniser's own cost and latency against its bare window decodes.
//
// Input: token-coded speech as 16 kHz mono buffers of 20 ms. Models: the token-coded v3 set with a heavy
// encoder, so a window costs what a real one does in kind; the real AsrManager decodes. Two sizes, one
// thread each:
//   BM_SlidingWindow          ten minutes; six dense layers of width 1022 (tens of milliseconds a window)
//   BM_SlidingWindowRealSize  two minutes; seventy feed-forward layers 1022 -> 4088 -> 1022, the products
//                             of the full encoder's 24 blocks over a 15 s window (seconds a window)
// The recogniser's own cost per window is the same for both; only the window's price differs.
//
// Reference, in the same run: every window's transcribeChunk, replayed straight on the same AsrManager with
// the same samples, decoder state, previous tokens and frame offset.
//
//   own_cost_ratio    paced run (buffers queued as a live source queues them, a window's worth at a time):
//                     the recogniser's own CPU time over the replayed calls' CPU time: the recognition
//                     thread's time between its first and last window outside the transcribeChunk calls
//                     (conversion, scheduling, copies, take-back, text, confirmation, updates), plus the
//                     caller's time in streamAudio; target at most 0.02. Thread CPU time, since the wall
//                     clock of a shared machine counts waiting for a core
//   own_cost_all_queued  the same with every buffer of the stream queued at once: the caller then also pays
//                     for the first touch of a queue that holds the whole stream, which a live source
//                     never builds
//   latency_ratio     paced run: median over windows of (update time - time the buffer completing the
//                     window's right context was queued) / that same window's transcribeChunk wall time in
//                     the run; target <= 1.05. The in-run call is the one the update waited for: a replay
//                     runs back to back, warm, and a live window's decode after the pause runs slower than
//                     that, which is the model's time, not the recogniser's
//   latency_over_replay  the same over the replayed call (reported, not a target)
//   peak_retained_s   the most audio the recogniser kept at once; must stay within 26 s plus one buffer

#include "tests/support/HeavyTokenCodedModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <random>
#include <time.h>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using SlidingClock = std::chrono::steady_clock;

constexpr long long slidingBenchBuffer = 320;

double slidingCpuNow(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct SlidingBenchSetup {
    fs::path dir;
    std::optional<AsrModels> models;
    std::vector<float> audio;

    // `symbols` of six frames each: 1660 make ten minutes.
    SlidingBenchSetup(const std::string &name, int layers, int hidden, std::size_t symbols) {
        dir = fs::temp_directory_path() / ("bench-sliding-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        models.emplace(tokencoded::buildHeavyModelSet(dir, layers, hidden));
        std::mt19937 rng(58);
        std::vector<int> picked;
        while (picked.size() < symbols) {
            const int s = std::uniform_int_distribution<int>(1, tokencoded::kSymbols)(rng);
            if (picked.empty() || picked.back() != s)
                picked.push_back(s);
        }
        audio = tokencoded::speak(picked, 0.4f);
    }
    ~SlidingBenchSetup() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Times each window's decode and keeps what it needs to replay it bare.
class TimedBatch : public SlidingWindowBatchRecognizer {
public:
    struct Window {
        std::vector<float> samples;
        TdtDecoderState state;
        std::vector<int> previousTokens;
        std::optional<std::vector<int>> previousTimestamps;
        int frameOffset;
        bool isLast;
        double seconds;
        double callCpu; // the whole call on its thread: decode plus this decorator's copies
    };

    explicit TimedBatch(std::shared_ptr<AsrManager> inner) : inner_(std::move(inner)) {}

    WindowTranscription transcribeChunk(std::span<const float> samples, TdtDecoderState &state,
                                        const std::vector<int> &previousTokens,
                                        const std::optional<std::vector<int>> &previousTimestamps, int frameOffset,
                                        bool isLast, std::optional<Language> language,
                                        std::stop_token stop) override {
        const double cpuStart = slidingCpuNow(CLOCK_THREAD_CPUTIME_ID);
        if (onWindow)
            onWindow();
        Window window{{samples.begin(), samples.end()}, TdtDecoderState::from(state), previousTokens,
                      previousTimestamps, frameOffset, isLast, 0.0, 0.0};
        const auto start = SlidingClock::now();
        auto result = inner_->transcribeChunk(samples, state, previousTokens, previousTimestamps, frameOffset,
                                              isLast, language, stop);
        window.seconds = std::chrono::duration<double>(SlidingClock::now() - start).count();
        const double cpuEnd = slidingCpuNow(CLOCK_THREAD_CPUTIME_ID);
        window.callCpu = cpuEnd - cpuStart;
        std::lock_guard lock(mutex_);
        if (windows_.empty())
            firstEntryCpu_ = cpuStart;
        lastExitCpu_ = cpuEnd;
        windows_.push_back(std::move(window));
        return result;
    }
    std::string convertTokensToText(const std::vector<int> &tokens) const override {
        return inner_->convertTokensToText(tokens);
    }
    std::vector<TokenTiming> createTokenTimings(const std::vector<int> &tokens, const std::vector<int> &timestamps,
                                                const std::vector<float> &confidences,
                                                const std::vector<int> &durations) const override {
        return inner_->createTokenTimings(tokens, timestamps, confidences, durations);
    }
    float calculateConfidence(int count, bool isEmpty, const std::vector<float> &confidences) const override {
        return inner_->calculateConfidence(count, isEmpty, confidences);
    }
    std::optional<AsrModelVersion> modelVersion() const override { return inner_->modelVersion(); }
    int sampleRate() const override { return inner_->sampleRate(); }
    void cleanup() override { inner_->cleanup(); }

    std::vector<Window> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    // The same decodes straight on the batch recogniser, one by one: wall and thread CPU seconds.
    std::pair<std::vector<double>, std::vector<double>> replay() const {
        std::vector<double> seconds, cpu;
        for (const Window &w : windows()) {
            TdtDecoderState state = TdtDecoderState::from(w.state);
            const double cpuStart = slidingCpuNow(CLOCK_THREAD_CPUTIME_ID);
            const auto start = SlidingClock::now();
            inner_->transcribeChunk(w.samples, state, w.previousTokens, w.previousTimestamps, w.frameOffset, w.isLast, std::nullopt, {});
            seconds.push_back(std::chrono::duration<double>(SlidingClock::now() - start).count());
            cpu.push_back(slidingCpuNow(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
        }
        return {seconds, cpu};
    }

    // Recognition-thread CPU from the first window's start to the last window's end.
    double threadSpan() const {
        std::lock_guard lock(mutex_);
        return lastExitCpu_ - firstEntryCpu_;
    }

    std::function<void()> onWindow;

private:
    double firstEntryCpu_ = 0;
    double lastExitCpu_ = 0;
    std::shared_ptr<AsrManager> inner_;
    mutable std::mutex mutex_;
    std::vector<Window> windows_;
};

platform::audio::PCMBuffer slidingBenchBufferOf(const std::vector<float> &audio, long long at) {
    const auto frames = static_cast<std::uint32_t>(std::min<long long>(slidingBenchBuffer,
                                                                       static_cast<long long>(audio.size()) - at));
    auto buffer = platform::audio::PCMBuffer::make({}, frames);
    buffer->setFrameLength(frames);
    std::copy_n(audio.begin() + at, frames, buffer->floatChannelData(0));
    return *buffer;
}

double slidingMedian(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct SlidingRun {
    double ownCpu = 0;  // recognition thread outside the decodes, plus the caller's streamAudio
    double bareCpu = 0; // the replayed decodes
    double wall = 0;
    std::vector<double> latencyRatios;           // over the in-run call
    std::vector<double> latencyOverReplayRatios; // over the replayed call
    long long peak = 0;
    std::vector<double> bare;
};

// One stream through a fresh recogniser. Paced: each buffer that completes a window's right context is
// followed by a wait for that window's update, as a live source would have waited for the audio anyway.
SlidingRun slidingRun(const SlidingBenchSetup &setup, const std::vector<platform::audio::PCMBuffer> &buffers,
                      bool paced) {
    const SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultPreset();
    const long long chunk = 176000, right = 32000;
    auto batch =
        std::make_shared<TimedBatch>(std::make_shared<AsrManager>(config.asrConfig(), *setup.models));
    SlidingWindowAsrManager manager(config);
    manager.loadModels(batch);
    SlidingRun run;
    std::atomic<long long> peak{0};
    batch->onWindow = [&] { peak = std::max(peak.load(), manager.retainedSampleCount()); };
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);
    const auto start = SlidingClock::now();
    double callerCpu = 0;
    std::vector<double> latencies;
    long long nextWindowEnd = chunk + right;
    long long at = 0;
    // The caller's CPU time is read around its waits only, so the reading costs nothing per buffer.
    double segmentStart = slidingCpuNow(CLOCK_THREAD_CPUTIME_ID);
    for (const auto &buffer : buffers) {
        at += buffer.frameLength();
        if (!paced || at < nextWindowEnd) {
            manager.streamAudio(buffer);
            continue;
        }
        const auto queued = SlidingClock::now();
        manager.streamAudio(buffer);
        callerCpu += slidingCpuNow(CLOCK_THREAD_CPUTIME_ID) - segmentStart;
        updates.next({});
        latencies.push_back(std::chrono::duration<double>(SlidingClock::now() - queued).count());
        nextWindowEnd += chunk;
        segmentStart = slidingCpuNow(CLOCK_THREAD_CPUTIME_ID);
    }
    callerCpu += slidingCpuNow(CLOCK_THREAD_CPUTIME_ID) - segmentStart;
    manager.finish();
    run.wall = std::chrono::duration<double>(SlidingClock::now() - start).count();
    double inRunCpu = 0;
    const auto windows = batch->windows();
    for (const auto &w : windows)
        inRunCpu += w.callCpu;
    const auto [bare, bareCpu] = batch->replay();
    for (double s : bareCpu)
        run.bareCpu += s;
    run.ownCpu = batch->threadSpan() - inRunCpu + callerCpu;
    run.bare = bare;
    for (std::size_t i = 0; i < latencies.size() && i < bare.size(); ++i) {
        run.latencyRatios.push_back(latencies[i] / windows[i].seconds);
        run.latencyOverReplayRatios.push_back(latencies[i] / bare[i]);
    }
    run.peak = peak.load();
    return run;
}

void slidingFigure(const char *bench, const char *name, double value, double target) {
    std::printf("%s %s = %.4f, target <= %.2f: %s\n", bench, name, value, target,
                value <= target ? "met" : "NOT MET");
}

void slidingBench(benchmark::State &state, const char *name, const SlidingBenchSetup &setup) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    // Made before the runs: making buffers is the caller's cost, not the recogniser's.
    std::vector<platform::audio::PCMBuffer> buffers;
    for (long long at = 0; at < static_cast<long long>(setup.audio.size()); at += slidingBenchBuffer)
        buffers.push_back(slidingBenchBufferOf(setup.audio, at));

    SlidingRun queued, paced;
    for (auto _ : state) {
        queued = slidingRun(setup, buffers, false);
        state.SetIterationTime(queued.wall);
        paced = slidingRun(setup, buffers, true);
    }
    const double windowMs = paced.bare.empty() ? 0.0
                                               : std::accumulate(paced.bare.begin(), paced.bare.end(), 0.0) /
                                                     static_cast<double>(paced.bare.size()) * 1e3;
    const double ownRatio = paced.ownCpu / paced.bareCpu;
    const double latencyRatio = slidingMedian(paced.latencyRatios);
    const double peakSeconds = static_cast<double>(std::max(queued.peak, paced.peak)) / 16000.0;
    state.counters["windows"] = static_cast<double>(paced.bare.size());
    state.counters["window_ms"] = windowMs;
    state.counters["own_cost_ratio"] = ownRatio;
    state.counters["own_cost_all_queued"] = queued.ownCpu / queued.bareCpu;
    state.counters["latency_ratio"] = latencyRatio;
    state.counters["latency_over_replay"] = slidingMedian(paced.latencyOverReplayRatios);
    state.counters["peak_retained_s"] = peakSeconds;
    std::printf("%s: %zu windows of %.1f ms (replayed, one thread)\n", name, paced.bare.size(), windowMs);
    slidingFigure(name, "own_cost_ratio", ownRatio, 0.02);
    slidingFigure(name, "latency_ratio", latencyRatio, 1.05);
    slidingFigure(name, "peak_retained_s", peakSeconds,
                  26.0 + static_cast<double>(slidingBenchBuffer) / 16000.0);
    std::printf("%s own_cost_all_queued = %.4f (every buffer queued at once; reported, not a target)\n", name,
                queued.ownCpu / queued.bareCpu);
    std::printf("%s latency_over_replay = %.4f (over the back-to-back replay; reported, not a target)\n",
                name, slidingMedian(paced.latencyOverReplayRatios));
    if (peakSeconds * 16000.0 > 26.0 * 16000.0 + slidingBenchBuffer)
        state.SkipWithError("retained audio exceeded 26 s plus one buffer");
}

void BM_SlidingWindow(benchmark::State &state) {
    static const SlidingBenchSetup setup("dense", 6, 0, 1660);
    slidingBench(state, "BM_SlidingWindow", setup);
}

void BM_SlidingWindowRealSize(benchmark::State &state) {
    static const SlidingBenchSetup setup("real-size", 70, 4088, 332);
    slidingBench(state, "BM_SlidingWindowRealSize", setup);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("BM_SlidingWindow", BM_SlidingWindow)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_SlidingWindowRealSize", BM_SlidingWindowRealSize)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
