// The stateful PocketTTS path against the bare model calls it makes, measured in the same run on a
// generated 6-layer "pocket_state" model (6 x 2 half-precision caches of 1 MB in its state):
// - the stateful path: one session speaking a six-word piece, 100 frames, from enqueue to the last frame,
//   against the same run's "prefill", "generate" and Mimi predictions replayed in order on a state of
//   their own (target at most 1.10x);
// - the session's first frame over the same calls up to it (reported).
// Every chunk starts from the voice alone, so the reference writes the voice's half-precision caches
// into its state with memcpy before the replayed calls, as the session must before its prefill;
// - the voice snapshot reset: 24 layers x 2 x 1 MB written into a model state, against memcpy of the
//   same bytes (target at most 2x).
// Both sides are wall time: "ratio" is the median of the per-iteration ratios, "ratio_of_totals" the
// quotient of the sums.
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/SystemLog.h"

#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PredictionReplay.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using platform::coreml::MLModel;
using test_support::RecordedPredictions;
using test_support::WallClock;
using test_support::wallMs;

struct SessionBenchData {
    test_support::TempFolder folder{"pocketsessionbench"};
    std::shared_ptr<PocketTtsModelStore> store;
    PocketTtsVoiceData voice;
    const std::string piece = "One two three four five six."; // (6 + 2) x 12.5 = 100 frames
    std::shared_ptr<platform::coreml::MLState> replayState;
    PocketTtsStateEngine::Fp16Snapshot voiceWords;

    SessionBenchData() {
        store = test_support::loadPocketTtsStateStore(folder.path() / "cache");
        voice.cacheSnapshot =
            PocketTtsVoiceCacheSnapshot{std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>(
                                            6, {std::vector<float>(2 * 100 * 1024, 0.1f), 100}),
                                        100};
        replayState = store->stateModels().generate->makeState();
        voiceWords = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, 6);
    }

    std::shared_ptr<PocketTtsSession> session() const {
        auto setup = test_support::pocketTtsStateSessionSetup(*store, voice);
        setup.temperature = 0.7f;
        auto made = PocketTtsSession::make(std::move(setup));
        made->start();
        return made;
    }

    // Every frame of the piece, from enqueue on a started session.
    static int speak(PocketTtsSession &session, PocketTtsFrameStream &stream, const std::string &text) {
        session.enqueue(text);
        session.finish();
        int frames = 0;
        while (stream.next())
            ++frames;
        return frames;
    }

    void writeVoice() const {
        for (std::size_t i = 0; i < voiceWords.kBuffers.size(); ++i)
            for (const auto &[name, words] : {std::pair{"k_cache", &voiceWords.kBuffers[i]},
                                              std::pair{"v_cache", &voiceWords.vBuffers[i]}})
                replayState->withMultiArray(
                    name + std::to_string(i), [&](platform::coreml::MLMultiArray &array) {
                        std::memcpy(array.dataPointer(), words->data(), words->size() * sizeof(uint16_t));
                    });
    }

    void replay(const RecordedPredictions &calls) const {
        writeVoice();
        const auto models = store->stateModels();
        for (const MLModel *model : calls.order) {
            const auto &input = *calls.firstInput.at(model);
            if (model == models.prefill.get() || model == models.generate.get())
                benchmark::DoNotOptimize(model->prediction(input, *replayState));
            else
                benchmark::DoNotOptimize(model->prediction(input));
        }
    }
};

SessionBenchData &sessionBenchData() {
    static SessionBenchData data;
    return data;
}

void BM_PocketTtsStatefulPath(benchmark::State &state) {
    auto &data = sessionBenchData();
    int recordedFrames = 0;
    const auto calls = test_support::recordPredictions([&] {
        auto session = data.session();
        auto stream = session->frames();
        recordedFrames = SessionBenchData::speak(*session, stream, data.piece);
    });
    if (recordedFrames != 100) {
        state.SkipWithError("the piece did not give 100 frames");
        return;
    }
    std::vector<double> ours, reference;
    for (auto _ : state) {
        auto start = WallClock::now();
        data.replay(calls);
        reference.push_back(wallMs(start, WallClock::now()));
        auto session = data.session();
        auto stream = session->frames();
        start = WallClock::now();
        benchmark::DoNotOptimize(SessionBenchData::speak(*session, stream, data.piece));
        ours.push_back(wallMs(start, WallClock::now()));
    }
    state.counters["frames"] = recordedFrames;
    test_support::reportWallRatios(state, ours, reference, 1.10);
}
BENCHMARK(BM_PocketTtsStatefulPath)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PocketTtsStateSessionFirstFrame(benchmark::State &state) {
    auto &data = sessionBenchData();
    const auto mimi = data.store->mimiDecoder().get();
    RecordedPredictions calls = test_support::recordPredictions([&] {
        auto session = data.session();
        auto stream = session->frames();
        session->enqueue(data.piece);
        stream.next();
        session->cancel();
    });
    const auto firstMimi = std::find(calls.order.begin(), calls.order.end(), mimi);
    calls.order.erase(firstMimi == calls.order.end() ? firstMimi : firstMimi + 1, calls.order.end());
    // When the session logs that the text is in the state: before it, the engine, the voice, the reset
    // and the prefill; after it, the first generate and Mimi calls.
    std::mutex prefilledMutex;
    WallClock::time_point prefilledAt;
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (record.message.starts_with("State KV prefilled")) {
            std::lock_guard lock(prefilledMutex);
            prefilledAt = WallClock::now();
        }
    });
    std::vector<double> ours, reference, setup;
    for (auto _ : state) {
        auto start = WallClock::now();
        data.replay(calls);
        reference.push_back(wallMs(start, WallClock::now()));
        auto session = data.session();
        auto stream = session->frames();
        start = WallClock::now();
        session->enqueue(data.piece);
        benchmark::DoNotOptimize(stream.next());
        ours.push_back(wallMs(start, WallClock::now()));
        session->cancel();
        std::lock_guard lock(prefilledMutex);
        setup.push_back(wallMs(start, prefilledAt));
    }
    platform::sys::SystemLog::setSinkForTesting({});
    state.counters["to_prefilled_ms"] = test_support::medianOf(setup);
    state.counters["calls"] = static_cast<double>(calls.order.size());
    test_support::reportWallRatios(state, ours, reference, 0);
}
BENCHMARK(BM_PocketTtsStateSessionFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PocketTtsVoiceSnapshotReset(benchmark::State &state) {
    test_support::TempFolder folder{"pocketresetbench"};
    test_support::PocketTtsStateSpec spec;
    spec.layers = 24;
    const auto pack = folder.path() / "pack";
    test_support::writePocketTtsStatePack(pack, spec);
    PocketTtsStateModels models;
    platform::coreml::MLModelConfiguration configuration;
    configuration.functionName = "prefill";
    models.prefill = MLModel::load(pack / "pocket_state.mlmodelc", configuration);
    configuration.functionName = "generate";
    models.generate = MLModel::load(pack / "pocket_state.mlmodelc", configuration);
    PocketTtsStateEngine engine(models, 24);

    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = 512;
    voice.layers.assign(24, {std::vector<float>(2 * 512 * 1024, 0.1f), 512});
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voice, 24);
    std::vector<std::vector<uint16_t>> targets(48,
                                               std::vector<uint16_t>(PocketTtsStateEngine::bufferElements));

    std::vector<double> ours, reference;
    for (auto _ : state) {
        auto start = WallClock::now();
        for (std::size_t i = 0; i < 24; ++i) {
            std::memcpy(targets[2 * i].data(), snapshot.kBuffers[i].data(), snapshot.kBuffers[i].size() * 2);
            std::memcpy(targets[2 * i + 1].data(), snapshot.vBuffers[i].data(),
                        snapshot.vBuffers[i].size() * 2);
        }
        benchmark::ClobberMemory();
        reference.push_back(wallMs(start, WallClock::now()));
        start = WallClock::now();
        engine.reset(snapshot);
        benchmark::ClobberMemory();
        ours.push_back(wallMs(start, WallClock::now()));
    }
    test_support::reportWallRatios(state, ours, reference, 2.0);
}
BENCHMARK(BM_PocketTtsVoiceSnapshotReset)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

BENCHMARK_MAIN();
