// The transcription engine on ten minutes of token-coded speech with pauses, one thread, over a
// generated model folder with the energy-following Silero detector.
//
// BM_EngineTotal: one whole HarkenerEngine::transcribe. Counters: engine_s (the call), bare_s (the
// same pieces recognised straight through AsrManager::transcribe, for information), detector_s (the
// detector's ranges of the levelled audio, part of engine_s) and engine_over_bare.
// BM_EngineSteps: the engine's own steps on the same audio, the detector's ranges computed beforehand:
// levelling, cutting over the ranges, building and verifying the timeline, joining the piece texts.
// Counter realtime_factor = audio seconds / the steps' seconds, with each step's milliseconds.
// Target: at least 2000.

#include "tests/support/EngineFolder.h"
#include "tests/support/TokenCodedModels.h"

#include "HarkenerCore/AudioPrep.h"
#include "HarkenerCore/HarkenerEngine.h"
#include "HarkenerCore/PieceTimeline.h"
#include "HarkenerCore/TextJoin.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "platform/dsp/ComputeThreads.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace HarkenerCore;

constexpr int kEngineBenchSentences = 150; // 4 s each: ten minutes

double elapsedSeconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct EngineBenchFixture {
    fs::path dir;
    fs::path models;
    fs::path detector;
    std::vector<float> audio;
    std::vector<SampleRange> ranges;

    EngineBenchFixture() {
        dir = fs::temp_directory_path() / ("bench-engine-" + std::to_string(::getpid()));
        models = testsupport::writeEngineFolder(dir / "models");
        detector = testsupport::writeEngineDetector(dir);
        // Sentences of five syllables with 1.6 s pauses.
        for (int s = 0; s < kEngineBenchSentences; ++s) {
            for (int k = 0; k < 5; ++k) {
                tokencoded::appendSyllable(audio, 1, 4, 0.3f);
                tokencoded::appendSilence(audio, 2);
            }
            tokencoded::appendSilence(audio, 20);
        }
        HarkenerEngine engine(models, detector);
        engine.load();
        ranges = engine.speechRanges(AudioPrep::levelVolume(audio, HarkenerEngine::sampleRate)).value();
    }
    ~EngineBenchFixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    double audioSeconds() const { return static_cast<double>(audio.size()) / HarkenerEngine::sampleRate; }
};

EngineBenchFixture &engineFixture() {
    static EngineBenchFixture f;
    return f;
}

std::vector<std::vector<float>> enginePieces(const std::vector<float> &levelled,
                                             const std::vector<SampleRange> &ranges) {
    return AudioPrep::pieces(levelled, ranges, HarkenerEngine::sampleRate, 14.5, 3, 0.6);
}

void BM_EngineTotal(benchmark::State &state) {
    EngineBenchFixture &f = engineFixture();
    HarkenerEngine engine(f.models, f.detector);
    engine.load();
    const auto pieces = enginePieces(AudioPrep::levelVolume(f.audio, HarkenerEngine::sampleRate), f.ranges);
    DuzezorEduzu::AsrManager bare(DuzezorEduzu::ASRConfig::defaults());
    bare.loadModels(DuzezorEduzu::AsrModels::loadLocal(f.models));
    double engineSeconds = 0, bareSeconds = 0, detectorSeconds = 0;
    const std::vector<float> levelled = AudioPrep::levelVolume(f.audio, HarkenerEngine::sampleRate);
    for (auto _ : state) {
        // The recording is the engine's to keep, as the file road hands over its converted samples.
        std::vector<float> recording = f.audio;
        auto start = Clock::now();
        benchmark::DoNotOptimize(engine.transcribe(std::move(recording)));
        const double total = elapsedSeconds(start);
        engineSeconds += total;
        state.SetIterationTime(total);
        start = Clock::now();
        for (const auto &piece : pieces) {
            DuzezorEduzu::TdtDecoderState decoderState = DuzezorEduzu::TdtDecoderState::make(2);
            benchmark::DoNotOptimize(bare.transcribe(piece, decoderState, std::nullopt, {}));
        }
        bareSeconds += elapsedSeconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(engine.speechRanges(levelled));
        detectorSeconds += elapsedSeconds(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["engine_s"] = engineSeconds / n;
    state.counters["bare_s"] = bareSeconds / n;
    state.counters["detector_s"] = detectorSeconds / n;
    state.counters["engine_over_bare"] = engineSeconds / bareSeconds;
    state.counters["pieces"] = static_cast<double>(pieces.size());
}
BENCHMARK(BM_EngineTotal)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_EngineSteps(benchmark::State &state) {
    EngineBenchFixture &f = engineFixture();
    // Seconds per step, summed over the iterations: levelling, cutting, timeline, joining.
    double steps[4] = {};
    for (auto _ : state) {
        std::vector<float> samples = f.audio;
        auto start = Clock::now();
        const auto lap = [&](double &into) {
            const auto now = Clock::now();
            into += std::chrono::duration<double>(now - start).count();
            start = now;
        };
        const auto first = start;
        const std::vector<float> levelled =
            AudioPrep::levelVolume(std::move(samples), HarkenerEngine::sampleRate);
        lap(steps[0]);
        const auto pieces = enginePieces(levelled, f.ranges);
        lap(steps[1]);
        const PieceTimeline timeline = PieceTimeline::shortened(f.ranges, HarkenerEngine::sampleRate, 0.6);
        int64_t at = 0;
        bool verified = true;
        for (const auto &piece : pieces) {
            const auto end = at + static_cast<int64_t>(piece.size());
            verified = verified && timeline.extract(levelled, at, end) == piece;
            at = end;
        }
        benchmark::DoNotOptimize(verified);
        lap(steps[2]);
        std::vector<std::string> texts(pieces.size(), "Questo è il testo di un pezzo.");
        benchmark::DoNotOptimize(TextJoin::join(texts));
        lap(steps[3]);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - first).count());
    }
    const auto n = static_cast<double>(state.iterations());
    const double total = steps[0] + steps[1] + steps[2] + steps[3];
    state.counters["realtime_factor"] = f.audioSeconds() * n / total;
    state.counters["level_ms"] = steps[0] * 1000 / n;
    state.counters["cut_ms"] = steps[1] * 1000 / n;
    state.counters["timeline_ms"] = steps[2] * 1000 / n;
    state.counters["join_ms"] = steps[3] * 1000 / n;
    state.counters["audio_s"] = f.audioSeconds();
}
BENCHMARK(BM_EngineSteps)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    platform::dsp::ComputeThreads::setWidth(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
