// PocketTTS generation against the bare model calls it makes, measured in the same run on generated
// 6-layer models with 1024-wide matrix products and 4 MB caches per layer:
// - the generation loop: three chunks of 37 frames each through synthesizeStreaming, against the same
//   number of cond_prefill, flowlm_step, flow decoder and Mimi predictions on the inputs that run gave
//   them (target at most 1.15x);
// - a session's first frame after enqueue, against one text prefill plus one frame's three predictions
//   (target at most 1.10x).
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"

#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <mutex>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;

double generationBenchSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The first input each model was given, and how often each model was called.
struct GenerationBenchCalls {
    std::map<const MLModel *, std::shared_ptr<MLDictionaryFeatureProvider>> firstInput;
    std::map<const MLModel *, int> count;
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
        voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{
            std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>(6, {std::vector<float>(2 * 100 * 1024, 0.1f), 100}),
            100};
    }

    int generate() {
        auto stream =
            PocketTtsSynthesizer::synthesizeStreaming(store, text, voice, 0.7f, 1, 8, PocketTtsLanguage::english);
        int frames = 0;
        while (stream.next())
            ++frames;
        return frames;
    }

    GenerationBenchCalls record(const std::function<void()> &run) {
        GenerationBenchCalls calls;
        std::mutex mutex;
        platform::coreml::setPredictionHookForTesting(
            [&calls, &mutex](const MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                std::lock_guard lock(mutex);
                if (!calls.firstInput.count(&model)) {
                    auto copy = std::make_shared<MLDictionaryFeatureProvider>();
                    for (const auto &name : input.featureNames())
                        copy->set(name, *input.featureValue(name));
                    calls.firstInput[&model] = copy;
                }
                ++calls.count[&model];
            });
        run();
        platform::coreml::setPredictionHookForTesting({});
        return calls;
    }

    // The recorded calls again, straight on the models.
    void replay(const GenerationBenchCalls &calls) {
        for (const auto &[model, times] : calls.count)
            for (int k = 0; k < times; ++k)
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
    const auto calls = data.record([&] { data.generate(); });
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        data.replay(calls);
        reference += generationBenchSeconds(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(data.generate());
        ours += generationBenchSeconds(start);
    }
    state.counters["ratio"] = ours / reference;
    state.counters["target"] = 1.15;
}
BENCHMARK(BM_PocketTtsGenerationLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PocketTtsSessionFirstFrame(benchmark::State &state) {
    auto &data = generationBenchData();
    const std::string piece = "Hello there, this is the first piece of a session.";
    // One session run records the calls of the first frame: the text prefill and one frame.
    GenerationBenchCalls calls = data.record([&] {
        auto session = data.session();
        auto stream = session->frames();
        session->enqueue(piece);
        stream.next();
        session->cancel();
    });
    double ours = 0, reference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const auto &[model, input] : calls.firstInput)
            benchmark::DoNotOptimize(model->prediction(*input));
        reference += generationBenchSeconds(start);

        auto session = data.session();
        auto stream = session->frames();
        start = std::chrono::steady_clock::now();
        session->enqueue(piece);
        benchmark::DoNotOptimize(stream.next());
        ours += generationBenchSeconds(start);
        session->cancel();
    }
    state.counters["ratio"] = ours / reference;
    state.counters["target"] = 1.10;
}
BENCHMARK(BM_PocketTtsSessionFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
