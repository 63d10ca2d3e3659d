// The multilingual recogniser's audio intake and blank-span tracking against its model work, in the
// same run.
//
// Input: ten minutes of tone-coded speech (words of two to six 160 ms tones, pauses of 0.4 to 2 s), fed
// as 20 ms buffers through process(audioBuffer:). Models: generated, of realistic cost (an encoder with
// four 1024-wide products over the chunk's frames, a two-layer 640 LSTM step, a joint to 13,088
// classes, the fused per-frame step). The prefetch is off, so everything runs on the feeding thread.
//
//   intake_ratio_16k      intake's own cost over model time, 16 kHz mono float buffers; target <= 0.02
//   intake_ratio_44k      the same with 44.1 kHz stereo 16-bit buffers, resampled on the way in
//   intake_ratio_44k_direct  the 16 kHz own cost plus the conversion timed alone, over the same model
//                         time: the 44.1 kHz figure without the upper bound's slack; target <= 0.02
//   conversion_s_44k, filter_alone_s_44k  the conversion of every buffer, and the filter's floor
//   tracking_ratio        updateRescueSpans over the same chunks, per chunk, over the chunk's model
//                         time; target <= 0.01
//
// Model time is the pipeline's encoder and decode timers (the predictions and the per-frame steps
// around them). The intake's own cost is the whole feed's time less the pipeline's mel, encoder and
// decode timers: conversion, buffering, compaction, span tracking and what little of the chunk's work
// the timers leave out, so it is an upper bound. Beside it, the conversion is timed alone on the same
// buffers through the converter stream the intake keeps, and the 44.1 kHz figure given as the 16 kHz
// own cost plus that conversion; the resampling filter alone on the premixed recording, in blocks of
// the same length, shows its floor.
// Run on quiet cores (taskset).

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualScriptKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualIntakeTestAccess.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/support/ScopedEnv.h"

#include <benchmark/benchmark.h>

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/audio/Resampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Intake = DuzezorEduzu::StreamingNemotronMultilingualIntakeTestAccess;

constexpr std::size_t intakeChunk = 17920;

double intakeWallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct IntakeFolder {
    fs::path path = fs::temp_directory_path() / ("bench-multilingual-intake-" + std::to_string(::getpid()));
    IntakeFolder() {
        fs::create_directories(path);
        scriptkit::Script script;
        for (int code = 1; code < scriptkit::kCodes; ++code)
            script[code] = scriptkit::Code{{2 * code}};
        scriptkit::EncoderOptions encoder;
        encoder.toneCoded = true;
        encoder.costLayers = 4;
        scriptkit::writeEncoder(path, encoder);
        scriptkit::StepOptions step;
        step.realisticCost = true;
        scriptkit::writeFused(path, "decoder_joint_noencproj", script, step);
        scriptkit::writeMetadata(path);
        scriptkit::writeTokenizer(path);
    }
    ~IntakeFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const IntakeFolder &intakeFolder() {
    static const IntakeFolder folder;
    return folder;
}

// Ten minutes of words and pauses at `rate`.
std::vector<float> intakeSpeech(double rate) {
    return streamingkit::toneSamples(streamingkit::toneWords(11, 600000, scriptkit::kCodes), rate);
}

std::vector<platform::audio::PCMBuffer> intakeMonoBuffers(const std::vector<float> &samples) {
    std::vector<platform::audio::PCMBuffer> buffers;
    for (std::size_t start = 0; start < samples.size(); start += 320)
        buffers.push_back(streamingkit::mono16kBuffer(std::vector<float>(
            samples.begin() + static_cast<std::ptrdiff_t>(start),
            samples.begin() + static_cast<std::ptrdiff_t>(std::min(start + 320, samples.size())))));
    return buffers;
}

struct IntakeRun {
    double ownSeconds = 0;
    double modelSeconds = 0;
    std::int64_t chunks = 0;
};

IntakeRun intakeFeed(const std::vector<platform::audio::PCMBuffer> &buffers) {
    Manager manager;
    manager.loadModels(intakeFolder().path);
    const auto prep0 = manager.prepNanos(), enc0 = manager.encNanos(), dec0 = manager.decNanos();
    const auto chunks0 = manager.chunkCount();
    const double start = intakeWallNow();
    for (const auto &buffer : buffers)
        manager.process(buffer);
    const double total = intakeWallNow() - start;
    const double prep = static_cast<double>(manager.prepNanos() - prep0) * 1e-9;
    const double model =
        static_cast<double>((manager.encNanos() - enc0) + (manager.decNanos() - dec0)) * 1e-9;
    return {total - prep - model, model, manager.chunkCount() - chunks0};
}

// The conversion the manager runs on each buffer, timed alone: one converter stream over the same
// buffers, as the intake keeps it. Best of three.
double intakeConversionSeconds(const std::vector<platform::audio::PCMBuffer> &buffers) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const DuzezorEduzu::AudioConverter converter;
        DuzezorEduzu::AudioConverter::Stream stream(converter);
        std::size_t samples = 0;
        const double start = intakeWallNow();
        for (const auto &buffer : buffers)
            samples += stream.convert(buffer).size();
        samples += stream.finish().size();
        best = std::min(best, intakeWallNow() - start);
        benchmark::DoNotOptimize(samples);
    }
    return best;
}

// The band-limited filter alone: the recording mixed to mono beforehand and resampled in blocks of the
// buffers' length, the floor of any intake that keeps this filter. Best of three.
double intakeFilterSeconds(const std::vector<float> &mono44k, std::size_t block) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        std::vector<float> out;
        out.reserve(mono44k.size() / 2);
        const double start = intakeWallNow();
        platform::audio::Resampler resampler(44100, 16000);
        for (std::size_t at = 0; at < mono44k.size(); at += block)
            resampler.process(mono44k.data() + at, std::min(block, mono44k.size() - at), out);
        resampler.flush(out);
        best = std::min(best, intakeWallNow() - start);
        benchmark::DoNotOptimize(out.data());
    }
    return best;
}

void BM_MultilingualIntakeOwnCost(benchmark::State &state) {
    test_support::ScopedEnv noPrefetch{"DUZEZOREDUZU_DISABLE_TRIPLE_STAGE", "1"};
    const auto mono = intakeMonoBuffers(intakeSpeech(16000));
    const auto speech44k = intakeSpeech(44100);
    const auto stereo = streamingkit::stereo44kBuffers(speech44k, 882);
    // What the stereo buffers hold, as the mix gives it: each channel is the same 16-bit sample.
    std::vector<float> mono44k(speech44k.size());
    for (std::size_t i = 0; i < mono44k.size(); ++i)
        mono44k[i] =
            static_cast<float>(std::lround(std::clamp(speech44k[i], -1.0f, 1.0f) * 32767.0f)) / 32768.0f;
    for (auto _ : state) {
        const IntakeRun m16 = intakeFeed(mono);
        const IntakeRun s44 = intakeFeed(stereo);
        const double conversion = intakeConversionSeconds(stereo);
        const double filter = intakeFilterSeconds(mono44k, 882);
        // The 16 kHz run's own cost is everything but the conversion; the 44.1 kHz intake adds the
        // conversion timed on its own.
        const double direct = (m16.ownSeconds + conversion) / s44.modelSeconds;
        state.counters["intake_ratio_16k"] = m16.ownSeconds / m16.modelSeconds;
        state.counters["intake_ratio_44k"] = s44.ownSeconds / s44.modelSeconds;
        state.counters["intake_ratio_44k_direct"] = direct;
        state.counters["intake_target"] = 0.02;
        state.counters["chunks"] = static_cast<double>(m16.chunks);
        state.counters["model_s"] = m16.modelSeconds;
        state.counters["own_s_16k"] = m16.ownSeconds;
        state.counters["own_s_44k"] = s44.ownSeconds;
        state.counters["conversion_s_44k"] = conversion;
        state.counters["filter_alone_s_44k"] = filter;
        std::printf("44.1 kHz stereo intake over model time: %.4f (feed less timers, upper bound), %.4f "
                    "(16 kHz own cost + conversion timed alone), target <= 0.02: %s\n",
                    s44.ownSeconds / s44.modelSeconds, direct, direct <= 0.02 ? "met" : "NOT MET");
        std::printf(
            "  conversion %.3f s for %zu buffers; the filter alone on the premixed recording, same blocks, "
            "%.3f s (%.2f of the conversion)\n",
            conversion, stereo.size(), filter, filter / conversion);
    }
}

// Tracking alone: every chunk of the stream through updateRescueSpans on a manager without models,
// where a blank span is counted but not decoded again; against the same chunks' model time.
void BM_MultilingualRescueTracking(benchmark::State &state) {
    test_support::ScopedEnv noPrefetch{"DUZEZOREDUZU_DISABLE_TRIPLE_STAGE", "1"};
    const auto speech = intakeSpeech(16000);
    const auto chunks = static_cast<std::int64_t>(speech.size() / intakeChunk);
    for (auto _ : state) {
        const IntakeRun run = intakeFeed(intakeMonoBuffers(speech));
        Manager tracker;
        const double start = intakeWallNow();
        for (std::int64_t i = 0; i < chunks; ++i)
            Intake::updateRescueSpans(tracker,
                                      std::span<const float>(speech).subspan(
                                          static_cast<std::size_t>(i) * intakeChunk, intakeChunk),
                                      i * 14);
        const double tracking = intakeWallNow() - start;
        state.counters["tracking_ratio"] = tracking / run.modelSeconds;
        state.counters["tracking_target"] = 0.01;
        state.counters["tracking_us_per_chunk"] = tracking / static_cast<double>(chunks) * 1e6;
        state.counters["blank_spans"] = static_cast<double>(tracker.detectedBlankSpanCount());
    }
}

} // namespace

BENCHMARK(BM_MultilingualIntakeOwnCost)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MultilingualRescueTracking)->Iterations(1)->Unit(benchmark::kSecond);
