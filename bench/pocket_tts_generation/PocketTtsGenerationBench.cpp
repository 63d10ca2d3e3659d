// PocketTTS generation against the bare model calls it makes, measured in the same run on generated
// 6-layer models with 1024-wide matrix products and 4 MB caches per layer:
// - the generation loop: three chunks of 37 frames each through synthesizeStreaming, against the same
//   cond_prefill, flowlm_step, flow decoder and Mimi predictions in the order that run made them, each
//   model on the first input it was given (target at most 1.15x);
// - a session's first frame, from enqueue on a started session to the frame in the reader's hands,
//   against that frame's text prefill and three predictions (target at most 1.10x).
// Both sides are wall time, so a loaded machine shows up as noise: "ratio" is the median of the
// per-iteration ratios, "ratio_of_totals" the plain quotient of the sums. The first frame also reports
// median phases (ms), taken from the start of each model call:
//   handoff_in   enqueue -> cond_prefill starts (thread wake, text cut, tokens, window)
//   prefill      cond_prefill starts -> flowlm_step starts, against its bare call (ref_prefill)
//   step         flowlm_step starts -> flow decoder starts, against its bare call (ref_step)
//   decode       flow decoder starts -> frame received (flow, Mimi, hand-over to the reader), against
//                the two bare calls (ref_decode)
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"

#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PredictionReplay.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using GenerationBenchClock = test_support::WallClock;
using test_support::RecordedPredictions;
using test_support::wallMs;

// Start times of the predictions of any thread, while alive.
class GenerationBenchCallClock {
public:
    GenerationBenchCallClock() {
        platform::coreml::setPredictionHookForTesting(
            [this](const MLModel &, const platform::coreml::MLFeatureProvider &) {
                const auto now = GenerationBenchClock::now();
                std::lock_guard lock(mutex_);
                starts_.push_back(now);
            });
    }
    ~GenerationBenchCallClock() { platform::coreml::setPredictionHookForTesting({}); }
    GenerationBenchCallClock(const GenerationBenchCallClock &) = delete;
    GenerationBenchCallClock &operator=(const GenerationBenchCallClock &) = delete;

    void clear() {
        std::lock_guard lock(mutex_);
        starts_.clear();
    }
    std::vector<GenerationBenchClock::time_point> starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    std::mutex mutex_;
    std::vector<GenerationBenchClock::time_point> starts_;
};

struct GenerationBenchData {
    test_support::TempFolder folder{"pocketgenbench"};
    fs::path root = folder.path() / "cache";
    std::shared_ptr<PocketTtsModelStore> store;
    PocketTtsVoiceData voice;
    const std::string text = "Hello. Again. Goodbye."; // three one-word chunks: 37 frames each

    GenerationBenchData() {
        test_support::PocketTtsGenerationSpec spec;
        spec.products = 4;
        store = test_support::loadPocketTtsGenerationStore(root, spec);
        voice.cacheSnapshot =
            PocketTtsVoiceCacheSnapshot{std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>(
                                            6, {std::vector<float>(2 * 100 * 1024, 0.1f), 100}),
                                        100};
    }

    int generate() {
        auto stream = PocketTtsSynthesizer::synthesizeStreaming(store, text, voice, 0.7f, 1, 8,
                                                                PocketTtsLanguage::english);
        int frames = 0;
        while (stream.next())
            ++frames;
        return frames;
    }

    // The recorded calls again, straight on the models and in the same order.
    static void replay(const RecordedPredictions &calls) {
        for (const MLModel *model : calls.order)
            benchmark::DoNotOptimize(model->prediction(*calls.firstInput.at(model)));
    }

    std::shared_ptr<PocketTtsSession> session() {
        auto setup = test_support::pocketTtsSessionSetup(
            *store, PocketTtsSynthesizer::kvCacheStateFromSnapshot(*voice.cacheSnapshot, 6, false));
        setup.temperature = 0.7f;
        auto made = PocketTtsSession::make(std::move(setup));
        made->start();
        return made;
    }
};

GenerationBenchData &generationBenchData() {
    static GenerationBenchData data;
    return data;
}

void BM_PocketTtsGenerationLoop(benchmark::State &state) {
    auto &data = generationBenchData();
    const auto calls = test_support::recordPredictions([&] { data.generate(); });
    std::vector<double> ours, reference;
    for (auto _ : state) {
        auto start = GenerationBenchClock::now();
        GenerationBenchData::replay(calls);
        reference.push_back(wallMs(start, GenerationBenchClock::now()));
        start = GenerationBenchClock::now();
        benchmark::DoNotOptimize(data.generate());
        ours.push_back(wallMs(start, GenerationBenchClock::now()));
    }
    test_support::reportWallRatios(state, ours, reference, 1.15);
}
BENCHMARK(BM_PocketTtsGenerationLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PocketTtsSessionFirstFrame(benchmark::State &state) {
    auto &data = generationBenchData();
    const std::string piece = "Hello there, this is the first piece of a session.";
    // One session run records the calls up to its first frame: the text prefill, then the flow-LM
    // step, the flow decoder and the Mimi decoder. Calls made before cancel() landed are dropped.
    RecordedPredictions calls = test_support::recordPredictions([&] {
        auto session = data.session();
        auto stream = session->frames();
        session->enqueue(piece);
        stream.next();
        session->cancel();
    });
    const auto mimi = std::find(calls.order.begin(), calls.order.end(), data.store->mimiDecoder().get());
    calls.order.erase(mimi == calls.order.end() ? mimi : mimi + 1, calls.order.end());
    if (calls.order.size() != 4) {
        state.SkipWithError("the first frame did not take one prefill and three predictions");
        return;
    }

    std::vector<double> ours, reference;
    std::map<std::string, std::vector<double>> phases;
    GenerationBenchCallClock clock;
    for (auto _ : state) {
        // Built first, so its generation thread has started and waits for text when the clock runs.
        auto session = data.session();
        auto stream = session->frames();

        clock.clear();
        auto start = GenerationBenchClock::now();
        GenerationBenchData::replay(calls);
        auto end = GenerationBenchClock::now();
        auto at = clock.starts();
        reference.push_back(wallMs(start, end));
        phases["ref_prefill"].push_back(wallMs(at[0], at[1]));
        phases["ref_step"].push_back(wallMs(at[1], at[2]));
        phases["ref_decode"].push_back(wallMs(at[2], end));

        clock.clear();
        start = GenerationBenchClock::now();
        session->enqueue(piece);
        benchmark::DoNotOptimize(stream.next());
        end = GenerationBenchClock::now();
        at = clock.starts();
        ours.push_back(wallMs(start, end));
        if (at.size() >= 4) {
            phases["handoff_in"].push_back(wallMs(start, at[0]));
            phases["prefill"].push_back(wallMs(at[0], at[1]));
            phases["step"].push_back(wallMs(at[1], at[2]));
            phases["decode"].push_back(wallMs(at[2], end));
        }
        session->cancel();
    }
    test_support::reportWallRatios(state, ours, reference, 1.10);
    for (const auto &[name, values] : phases)
        state.counters[name] = test_support::medianOf(values);
}
BENCHMARK(BM_PocketTtsSessionFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

BENCHMARK_MAIN();
