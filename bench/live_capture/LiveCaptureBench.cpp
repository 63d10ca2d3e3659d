// The microphone recorder's buffer path: mono mix, level slices, conversion to 16 kHz, the
// sample store and AAC encoding on the store's queue, fed ten minutes of 48 kHz stereo as fast
// as it goes on one thread, as a real-time factor (target: at least 200). The reference in the
// same run is the conversion alone. For information, CPU time over wall time while recording
// 30 s in real time from a private PulseAudio daemon.
#include "HarkenerCore/AudioRecorder.h"

#include "platform/audio/AudioInput.h"
#include "platform/audio/Resampler.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/Tone.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

using WallClock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kBlock = 4096;
constexpr int kSeconds = 600;

// An input that hands the recorder buffers on the caller's thread.
class BenchInput final : public platform::audio::AudioInput {
public:
    platform::audio::AudioFormat open() override {
        return {kRate, 2, platform::audio::SampleFormat::float32, false};
    }
    void start(BufferHandler handler) override { handler_ = std::move(handler); }
    void stop() override { handler_ = nullptr; }
    std::optional<std::string> failure() const override { return std::nullopt; }
    void setOnEnd(EndHandler) override {} // it never ends on its own
    void deliver(const platform::audio::PCMBuffer &buffer) { handler_(buffer); }

private:
    BufferHandler handler_;
};

// One 4096-frame stereo block of speech-like signal (tone plus noise).
platform::audio::PCMBuffer stereoBlock() {
    auto buffer =
        platform::audio::PCMBuffer::make({kRate, 2, platform::audio::SampleFormat::float32, false}, kBlock);
    const auto tone = testsupport::makeTone(220, kRate, kBlock, 0.3f);
    const auto noise = testsupport::makeNoise(kBlock, 3, 0.05f);
    for (int i = 0; i < kBlock; ++i) {
        buffer->floatChannelData(0)[i] = tone[static_cast<size_t>(i)] + noise[static_cast<size_t>(i)];
        buffer->floatChannelData(1)[i] = tone[static_cast<size_t>(i)] - noise[static_cast<size_t>(i)];
    }
    buffer->setFrameLength(kBlock);
    return std::move(*buffer);
}

constexpr int64_t kBlocks = static_cast<int64_t>(kSeconds) * kRate / kBlock;

double elapsedSeconds(WallClock::time_point since) {
    return std::chrono::duration<double>(WallClock::now() - since).count();
}

double conversionOnlySeconds(const platform::audio::PCMBuffer &block) {
    platform::audio::Resampler converter(kRate, 16000);
    std::vector<float> mono(kBlock), out;
    const auto start = WallClock::now();
    for (int64_t b = 0; b < kBlocks; ++b) {
        for (int i = 0; i < kBlock; ++i)
            mono[static_cast<size_t>(i)] = (block.floatChannelData(0)[i] + block.floatChannelData(1)[i]) / 2;
        out.clear();
        converter.process(mono.data(), mono.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    return elapsedSeconds(start);
}

void BM_RecorderBufferPath(benchmark::State &state) {
    const platform::audio::PCMBuffer block = stereoBlock();
    testsupport::AudioFixtureFolder folder;
    double path = 0, reference = 0;
    for (auto _ : state) {
        auto input = std::make_unique<BenchInput>();
        BenchInput *feed = input.get();
        HarkenerCore::AudioRecorder recorder(folder.path() / "audio.m4a", std::move(input));
        float levels = 0;
        recorder.setOnLevel([&](float level) { levels += level; });
        recorder.setOnLevels(
            [&](const std::vector<float> &peaks) { benchmark::DoNotOptimize(peaks.data()); });
        const auto start = WallClock::now();
        recorder.start();
        for (int64_t b = 0; b < kBlocks; ++b) {
            feed->deliver(block);
            if (b % 64 == 63) // the live loop discards what it has cut
                recorder.discard(recorder.sampleCount() - 16000);
        }
        benchmark::DoNotOptimize(recorder.stop()); // waits for the AAC queue to finish the file
        path = elapsedSeconds(start);
        benchmark::DoNotOptimize(levels);
        reference = conversionOnlySeconds(block);
        state.SetIterationTime(path);
    }
    const double audioSeconds = static_cast<double>(kBlocks * kBlock) / kRate;
    state.counters["realTimeFactor"] = audioSeconds / path;
    state.counters["conversionOnlyRealTimeFactor"] = audioSeconds / reference;
    state.counters["pathOverConversion"] = path / reference;
    state.counters["coreShareWhileRecording%"] = 100.0 * path / audioSeconds;
}
BENCHMARK(BM_RecorderBufferPath)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 30 s written into the daemon's pipe at real-time pace while the recorder records it.
void BM_DaemonCapture30s(benchmark::State &state) {
    testsupport::PrivatePulse pulse(kRate, 2);
    if (!pulse.started()) {
        state.SkipWithError(("no private PulseAudio daemon: " + pulse.failure()).c_str());
        return;
    }
    std::vector<float> tenth(2 * kRate / 10);
    const auto tone = testsupport::makeTone(220, kRate, kRate / 10, 0.3f);
    for (size_t i = 0; i < tone.size(); ++i)
        tenth[2 * i] = tenth[2 * i + 1] = tone[i];
    testsupport::AudioFixtureFolder folder;
    double cpu = 0, wall = 0;
    int64_t recorded = 0;
    for (auto _ : state) {
        HarkenerCore::AudioRecorder recorder(folder.path() / "audio.m4a");
        const double cpu0 = processCpuSeconds();
        const auto start = WallClock::now();
        recorder.start();
        for (int step = 1; step <= 300; ++step) {
            pulse.writeFrames(tenth);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * step));
        }
        recorded = recorder.stop();
        wall = elapsedSeconds(start);
        cpu = processCpuSeconds() - cpu0;
        state.SetIterationTime(wall);
    }
    state.counters["cpuOverWall%"] = 100.0 * cpu / wall;
    state.counters["recordedSeconds"] = static_cast<double>(recorded) / 16000.0;
}
BENCHMARK(BM_DaemonCapture30s)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
