// The sliding-window recogniser's own cost and latency against its bare window decodes.
//
// Input: 10 minutes of token-coded speech as 16 kHz mono buffers of 20 ms. Models: the token-coded v3 set
// with a heavy encoder (six dense layers of width 1022 over every window), so a window costs what a real
// one does in kind; the real AsrManager decodes.
//
// Reference, in the same run: every window's transcribeChunk, replayed straight on the same AsrManager with
// the same samples, decoder state, previous tokens and frame offset.
//
//   own_cost_ratio  the recogniser's own CPU time over the replayed calls' CPU time, both on their own
//                   threads: the recognition thread's time between its first and last window outside the
//                   transcribeChunk calls (conversion, scheduling, copies, take-back, text, confirmation,
//                   updates), plus the caller's time in streamAudio, with every buffer queued as fast as
//                   possible; target at most 0.02. Thread CPU time, since the wall clock of a shared machine
//                   counts waiting for a core
//   latency_ratio   paced run: median over windows of (update time - time the buffer completing the window's
//                   right context was queued) / that window's replayed transcribeChunk time; target <= 1.05
//   peak_retained_s the most audio the recogniser kept at once; must stay within 26 s plus one buffer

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
#include <random>
#include <time.h>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using SlidingClock = std::chrono::steady_clock;

constexpr int slidingBenchSymbols = 1660; // 6 frames each: 10 minutes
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

    SlidingBenchSetup() {
        dir = fs::temp_directory_path() / ("bench-sliding-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        models.emplace(tokencoded::buildHeavyModelSet(dir, 6));
        std::mt19937 rng(58);
        std::vector<int> symbols;
        while (symbols.size() < slidingBenchSymbols) {
            const int s = std::uniform_int_distribution<int>(1, tokencoded::kSymbols)(rng);
            if (symbols.empty() || symbols.back() != s)
                symbols.push_back(s);
        }
        audio = tokencoded::speak(symbols, 0.4f);
    }
    ~SlidingBenchSetup() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

SlidingBenchSetup &slidingSetup() {
    static SlidingBenchSetup setup;
    return setup;
}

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
            inner_->transcribeChunk(w.samples, state, w.previousTokens, w.previousTimestamps, w.frameOffset, w.isLast);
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

void BM_SlidingWindow(benchmark::State &state) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    SlidingBenchSetup &setup = slidingSetup();
    const auto &audio = setup.audio;
    const SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultPreset();
    const long long chunk = 176000, right = 32000;

    // Made before the runs: making buffers is the caller's cost, not the recogniser's.
    std::vector<platform::audio::PCMBuffer> buffers;
    for (long long at = 0; at < static_cast<long long>(audio.size()); at += slidingBenchBuffer)
        buffers.push_back(slidingBenchBufferOf(audio, at));

    double ownRatio = 0, latencyRatio = 0, peakSeconds = 0, windowMs = 0;
    std::size_t windowCount = 0;
    for (auto _ : state) {
        // Throughput: every buffer queued at once.
        auto batch = std::make_shared<TimedBatch>(std::make_shared<AsrManager>(config.asrConfig(), *setup.models));
        SlidingWindowAsrManager manager(config);
        manager.loadModels(batch);
        std::atomic<long long> peak{0};
        batch->onWindow = [&] { peak = std::max(peak.load(), manager.retainedSampleCount()); };
        auto updates = manager.transcriptionUpdates();
        manager.startStreaming(AudioSource::microphone);
        const auto start = SlidingClock::now();
        const double callerStart = slidingCpuNow(CLOCK_THREAD_CPUTIME_ID);
        for (const auto &buffer : buffers)
            manager.streamAudio(buffer);
        const double callerCpu = slidingCpuNow(CLOCK_THREAD_CPUTIME_ID) - callerStart;
        manager.finish();
        const double wall = std::chrono::duration<double>(SlidingClock::now() - start).count();
        double inRunCpu = 0;
        for (const auto &w : batch->windows())
            inRunCpu += w.callCpu;
        const auto [bare, bareCpu] = batch->replay();
        double bareTotal = 0, bareCpuTotal = 0;
        for (double s : bare)
            bareTotal += s;
        for (double s : bareCpu)
            bareCpuTotal += s;
        ownRatio = (batch->threadSpan() - inRunCpu + callerCpu) / bareCpuTotal;
        peakSeconds = static_cast<double>(peak.load()) / 16000.0;
        windowCount = bare.size();
        windowMs = bareTotal / static_cast<double>(bare.size()) * 1e3;
        state.SetIterationTime(wall);

        // Latency: the buffer that completes a window's right context is queued on an idle recogniser.
        auto pacedBatch = std::make_shared<TimedBatch>(std::make_shared<AsrManager>(config.asrConfig(), *setup.models));
        SlidingWindowAsrManager paced(config);
        paced.loadModels(pacedBatch);
        auto pacedUpdates = paced.transcriptionUpdates();
        paced.startStreaming(AudioSource::microphone);
        std::vector<double> latencies;
        long long nextWindowEnd = chunk + right;
        long long at = 0;
        for (const auto &buffer : buffers) {
            const auto queued = SlidingClock::now();
            paced.streamAudio(buffer);
            if (at + buffer.frameLength() >= nextWindowEnd) {
                pacedUpdates.next();
                latencies.push_back(std::chrono::duration<double>(SlidingClock::now() - queued).count());
                nextWindowEnd += chunk;
            }
            at += buffer.frameLength();
        }
        paced.finish();
        const std::vector<double> pacedBare = pacedBatch->replay().first;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < latencies.size() && i < pacedBare.size(); ++i)
            ratios.push_back(latencies[i] / pacedBare[i]);
        latencyRatio = slidingMedian(ratios);
    }
    state.counters["windows"] = static_cast<double>(windowCount);
    state.counters["window_ms"] = windowMs;
    state.counters["own_cost_ratio"] = ownRatio;
    state.counters["latency_ratio"] = latencyRatio;
    state.counters["peak_retained_s"] = peakSeconds;
    if (peakSeconds * 16000.0 > 26.0 * 16000.0 + slidingBenchBuffer)
        state.SkipWithError("retained audio exceeded 26 s plus one buffer");
}

} // namespace

int main(int argc, char **argv) {
    std::printf("targets: own_cost_ratio <= 0.02, latency_ratio (median) <= 1.05, peak_retained_s <= 26.02\n");
    benchmark::RegisterBenchmark("BM_SlidingWindow", BM_SlidingWindow)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
