// PocketTTS's model store and voice cloning against bare references measured in the same run:
// loadIfNeeded of a cached 6-layer pack (with a 16 MB embedding table) against plain MLModel::load of
// its four models plus plain reads of the constants files (target at most 1.15x), and cloning 10 s of
// audio with a projection against the bare encoder prediction on the same audio (at most 1.10x), with
// the re-projection's products timed alone and the floor they set for that ratio (floorRatio).
// Log lines are taken by a sink that drops them (see below).
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/SystemLog.h"

#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

namespace {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using platform::coreml::MLModel;

struct PocketStoreBenchData {
    test_support::TempFolder folder{"pocketstorebench"};
    fs::path root = folder.path() / "cache";
    fs::path pack = root / "Models" / "pocket-tts" / "v2.1" / "english";
    std::shared_ptr<MLModel> encoder;
    std::vector<float> audio;
    PocketTtsVoiceCloner::SpeakerProjection projection;

    PocketStoreBenchData() {
        // Log lines go nowhere: where no system log daemon listens (as on the benchmark machine), every
        // syslog call tries to connect again, some 60 us each, which the store and the cloner would pay
        // per line and a machine with a log daemon does not.
        platform::sys::SystemLog::setSinkForTesting([](const platform::sys::SystemLogRecord &) {});
        test_support::writePocketTtsPack(pack, 6, "gpu", 4096); // 4096 rows x 1024 floats: 16 MB
        fs::remove_all(pack / "flowlm_stepv2.mlmodelc");
        test_support::writePocketTtsBytes(pack / "constants_bin" / "bos_before_voice.bin",
                                          test_support::pocketTtsFloatBytes(std::vector<float>(1024, 0.5f)));
        encoder = MLModel::load(test_support::writePocketTtsMimiEncoder(folder.path(), "encoder"));
        audio.resize(240000);
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
        projection.encoderRecoverPinv.assign(32768, 0.01f);
        projection.targetProj.assign(32768, 0.02f);
    }
};

PocketStoreBenchData &pocketStoreBenchData() {
    static PocketStoreBenchData data;
    return data;
}

// A plain read: the whole file into a buffer of its size.
std::vector<char> pocketStoreBenchRead(const fs::path &file) {
    std::vector<char> bytes(static_cast<std::size_t>(fs::file_size(file)));
    std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

double pocketStoreBenchSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each iteration times the subject and its reference back to back; the fastest pass of each gives the
// ratio, since the machine is shared and load only ever adds time.
void pocketStoreBenchRatio(benchmark::State &state, const std::function<void()> &subject,
                           const std::function<void()> &reference) {
    double best = 0;
    double bestReference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        subject();
        const double t = pocketStoreBenchSeconds(start);
        start = std::chrono::steady_clock::now();
        reference();
        const double r = pocketStoreBenchSeconds(start);
        state.SetIterationTime(t);
        best = best == 0 ? t : std::min(best, t);
        bestReference = bestReference == 0 ? r : std::min(bestReference, r);
    }
    state.counters["referenceMs"] = bestReference * 1000;
    state.counters["ratio"] = best / bestReference;
}

void BM_PocketStoreLoad(benchmark::State &state) {
    auto &data = pocketStoreBenchData();
    pocketStoreBenchRatio(
        state,
        [&] {
            PocketTtsModelStore store(PocketTtsLanguage::english, data.root, PocketTtsPrecision::fp16,
                                      PocketTtsModelPlacement::gpu, {});
            store.loadIfNeeded({});
            benchmark::DoNotOptimize(store.constants());
        },
        [&] {
            for (const char *model : {"cond_prefill", "flowlm_step", "flow_decoder_fused", "mimi_decoder"})
                benchmark::DoNotOptimize(MLModel::load(data.pack / (std::string(model) + ".mlmodelc")));
            for (const char *file :
                 {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model", "bos_before_voice.bin"})
                benchmark::DoNotOptimize(pocketStoreBenchRead(data.pack / "constants_bin" / file));
        });
}
BENCHMARK(BM_PocketStoreLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The clone's re-projection is two fixed products (125 x 1024 by 1024 x 32, then 125 x 32 by 32 x 1024)
// whatever the encoder costs. Timed alone, with the lowest ratio they leave over this fixture's encoder.
void pocketStoreBenchProjectionFloor(benchmark::State &state, const PocketStoreBenchData &data) {
    const int frames = PocketTtsVoiceCloner::encoderInputSamples / PocketTtsVoiceCloner::frameSize;
    const std::vector<float> conditioning(static_cast<std::size_t>(frames) * 1024, 0.25f);
    double best = 0;
    for (int run = 0; run < 100; ++run) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(PocketTtsVoiceCloner::reproject(conditioning, frames, data.projection));
        const double t = pocketStoreBenchSeconds(start);
        best = best == 0 ? t : std::min(best, t);
    }
    state.counters["projectionMs"] = best * 1000;
    state.counters["floorRatio"] =
        (state.counters["referenceMs"] / 1000 + best) / (state.counters["referenceMs"] / 1000);
}

void BM_PocketCloneVoice(benchmark::State &state) {
    auto &data = pocketStoreBenchData();
    pocketStoreBenchRatio(
        state,
        [&] {
            benchmark::DoNotOptimize(
                PocketTtsVoiceCloner::cloneVoice(data.audio, *data.encoder, data.projection));
        },
        [&] {
            auto input = std::make_shared<platform::coreml::MLMultiArray>(
                std::vector<int64_t>{1, 1, 240000}, platform::coreml::MLMultiArrayDataType::Float32);
            std::memcpy(input->dataPointer(), data.audio.data(), data.audio.size() * sizeof(float));
            const platform::coreml::MLDictionaryFeatureProvider provider(
                std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>{{"audio", input}});
            benchmark::DoNotOptimize(data.encoder->prediction(provider));
        });
    pocketStoreBenchProjectionFloor(state, data);
}
BENCHMARK(BM_PocketCloneVoice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

BENCHMARK_MAIN();
