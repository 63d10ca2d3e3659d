// The finite-extremes rows of the Kokoro engine: its array helpers, both synthesis chains with their
// style vectors, the voice pack those vectors come from, the duration rounding, the result record and
// the V3 native source. The stage models are the generated ones with the real feature names; in the V3
// set the first style value reaches the audio, so a value the half-precision inputs cannot hold shows.
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Arrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3NativeSource.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace finite_extremes_kokoro {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;
namespace fs = std::filesystem;

constexpr auto key = &finite_extremes::parameterKey;

// Made on the first row that runs: listing the rows for the coverage check builds nothing.
struct Kit {
    test_support::TempFolder folder{"finiteextremes-kokoro"};
    std::map<KokoroAneStage, std::shared_ptr<platform::coreml::MLModel>> stages;
    std::shared_ptr<KokoroAneV3Pipeline> pipeline;
    std::unique_ptr<KokoroAneModelStore> store;
    std::unique_ptr<KokoroAneV3NativeSource> source;

    Kit() {
        test_support::KokoroHubFixture::writeStageBundles(folder.path() / "legacy");
        for (KokoroAneStage stage : allKokoroAneStageCases)
            stages[stage] = platform::coreml::MLModel::load(folder.path() / "legacy" / bundleName(stage));
        testsupport::kokorov3::StageOptions options;
        options.audioFollowsStyle = true;
        const auto folders = testsupport::kokorov3::writeStageFolders(folder.path() / "v3", options);
        pipeline = std::make_shared<KokoroAneV3Pipeline>(folders.base, folders.fast, folders.decoder);
        store = std::make_unique<KokoroAneModelStore>(folder.path(), KokoroAneComputeUnits::aneTailGpu(),
                                                      KokoroAneVariant::english, KokoroAneVersion::v3);
        source = std::make_unique<KokoroAneV3NativeSource>(folders.fast / "native-source.json");
    }
};

Kit &kit() {
    static Kit made;
    return made;
}

const std::vector<int32_t> &ids() {
    static const std::vector<int32_t> four{0, 1, 2, 0};
    return four;
}

// Values of either sign and several sizes, as a style half or a feature row holds them.
std::vector<float> styleValues(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = 0.4f * static_cast<float>(std::sin(0.31 * static_cast<double>(i) + 0.5));
    return values;
}

Outcome legacyRun(std::span<const float> styleS, std::span<const float> styleTimbre) {
    const KokoroAneSynthesizer::StageModels models = [](KokoroAneStage stage) { return kit().stages.at(stage); };
    auto result = KokoroAneSynthesizer::synthesize(ids(), styleS, styleTimbre, 1.0f, models, {});
    static const std::size_t clean =
        KokoroAneSynthesizer::synthesize(ids(), styleValues(128), styleValues(128), 1.0f, models, {})
            .samples.size();
    return {std::move(result.samples), clean, ""};
}

Outcome storeRun(std::span<const float> styleS, std::span<const float> styleTimbre) {
    KokoroAneModelStore::InUse inUse;
    inUse.v3Pipeline = kit().pipeline;
    auto result = kit().store->synthesizeV3(inUse, ids(), styleS, styleTimbre, 1.0f, {});
    static const std::size_t clean =
        kit().store->synthesizeV3(inUse, ids(), styleValues(128), styleValues(128), 1.0f, {}).samples.size();
    return {std::move(result.samples), clean, ""};
}

// An array made from the values, read back as the next stage would take it.
using MakeArray = std::function<std::shared_ptr<platform::coreml::MLMultiArray>(std::span<const float>)>;
Entry arrayEntry(const char *name, const std::string &header, const char *parameter, MakeArray make) {
    return {name, {key(header, parameter)}, "value", [] { return styleValues(256); },
            [make](std::vector<float> values) {
                return refusedOr([&] {
                    const auto array = make(values);
                    return Outcome{KokoroAneArrays::readFloats(*array), values.size(), ""};
                });
            }};
}

} // namespace finite_extremes_kokoro

std::vector<finite_extremes::Entry> finite_extremes::synthesisKokoroEntries() {
    using namespace finite_extremes_kokoro;
    namespace legacy = KokoroAneArrays;
    namespace v3 = KokoroAneV3Arrays;
    using Values = std::span<const float>;
    const std::string arrays = "TTS/KokoroAne/Pipeline/KokoroAneArrays.h";
    const std::string v3Arrays = "TTS/KokoroAne/V3/KokoroAneV3Arrays.h";
    const std::string synthesizer = "TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h";
    const std::string storeHeader = "TTS/KokoroAne/Pipeline/KokoroAneModelStore.h";
    const std::string nativeSource = "TTS/KokoroAne/V3/KokoroAneV3NativeSource.h";
    return {
        arrayEntry("KokoroAneArrays::float16Array (values)", arrays, "float16Array(values)",
                   [](Values v) { return legacy::float16Array({2, 128}, v); }),
        arrayEntry("KokoroAneArrays::float32Array (values)", arrays, "float32Array(values)",
                   [](Values v) { return legacy::float32Array({2, 128}, v); }),
        arrayEntry("KokoroAneV3Arrays::float16Array (values)", v3Arrays, "float16Array(values)",
                   [](Values v) { return v3::float16Array({2, 128}, v); }),
        arrayEntry("KokoroAneV3Arrays::float32Array (values)", v3Arrays, "float32Array(values)",
                   [](Values v) { return v3::float32Array({2, 128}, v); }),
        {"KokoroAneSynthesizer::synthesize (styleS)",
         {key(synthesizer, "synthesize(styleS)")},
         "style_s",
         [] { return styleValues(128); },
         [](std::vector<float> styleS) { return refusedOr([&] { return legacyRun(styleS, styleValues(128)); }); }},
        {"KokoroAneSynthesizer::synthesize (styleTimbre)",
         {key(synthesizer, "synthesize(styleTimbre)")},
         "style_timbre",
         [] { return styleValues(128); },
         [](std::vector<float> styleTimbre) {
             return refusedOr([&] { return legacyRun(styleValues(128), styleTimbre); });
         }},
        // The rounding clamps each duration; a sum past the frame cap is refused as the frames the
        // duration stage produced.
        {"KokoroAneSynthesizer::predictedDurations",
         {key(synthesizer, "predictedDurations(from)")},
         "PostAlbert produced",
         [] {
             std::vector<float> durations(40);
             for (std::size_t i = 0; i < durations.size(); ++i)
                 durations[i] = 1.5f + static_cast<float>(i % 5) * 2.3f;
             return durations;
         },
         [](std::vector<float> from) {
             return refusedOr([&] {
                 const std::vector<int32_t> durations = KokoroAneSynthesizer::predictedDurations(from);
                 return Outcome{std::vector<float>(durations.begin(), durations.end()), from.size(), ""};
             });
         }},
        // The row of the pack that holds the far value goes through the seven stages.
        {"KokoroAneVoicePack (storage)",
         {key("TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h", "KokoroAneVoicePack(storage)")},
         "voice pack: row",
         [] {
             std::vector<float> storage;
             for (int row = 0; row < 510; ++row) {
                 const std::vector<float> values = styleValues(256);
                 storage.insert(storage.end(), values.begin(), values.end());
             }
             return storage;
         },
         [](std::vector<float> storage) {
             return refusedOr([&] {
                 const std::size_t middleRow = storage.size() / 2 / 256;
                 const auto slice = KokoroAneVoicePack(std::move(storage)).slice(static_cast<int64_t>(middleRow) + 1);
                 return legacyRun(slice.styleS, slice.styleTimbre);
             });
         }},
        {"KokoroAneSynthesisResult (samples)",
         {key("TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h", "KokoroAneSynthesisResult(samples)")},
         "samples",
         [] { return testsupport::makeTone(220.0, 24000.0, 2400, 0.3f); },
         [](std::vector<float> samples) {
             const std::size_t count = samples.size();
             const KokoroAneSynthesisResult part(std::move(samples), 24000, 4, 4, {}, ids(), {1, 1, 1, 1},
                                                 std::nullopt, "", false);
             auto joined = KokoroAneSynthesisResult::concatenating({part, part});
             std::vector<float> values = std::move(joined.samples);
             values.push_back(static_cast<float>(joined.durationSeconds()));
             return Outcome{std::move(values), 2 * count + 1, ""};
         }},
        {"KokoroAneModelStore::synthesizeV3 (styleS)",
         {key(storeHeader, "synthesizeV3(styleS)")},
         "style",
         [] { return styleValues(128); },
         [](std::vector<float> styleS) { return refusedOr([&] { return storeRun(styleS, styleValues(128)); }); }},
        {"KokoroAneModelStore::synthesizeV3 (styleTimbre)",
         {key(storeHeader, "synthesizeV3(styleTimbre)")},
         "style",
         [] { return styleValues(128); },
         [](std::vector<float> styleTimbre) {
             return refusedOr([&] { return storeRun(styleValues(128), styleTimbre); });
         }},
        {"KokoroAneV3Pipeline::synthesize (style)",
         {key("TTS/KokoroAne/V3/KokoroAneV3Pipeline.h", "synthesize(style)")},
         "style",
         [] { return styleValues(256); },
         [](std::vector<float> style) {
             return refusedOr([&] {
                 static const std::size_t clean =
                     kit().pipeline->synthesize(ids(), styleValues(256), 1.0f, {}).samples.size();
                 auto result = kit().pipeline->synthesize(ids(), style, 1.0f, {});
                 return Outcome{std::move(result.samples), clean, ""};
             });
         }},
        {"KokoroAneV3NativeSource::waveform",
         {key(nativeSource, "waveform(f0)")},
         "F0",
         [] {
             std::vector<float> f0(24);
             for (std::size_t j = 0; j < f0.size(); ++j)
                 f0[j] = j % 7 == 3 ? 0.0f : 90.0f + 4.5f * static_cast<float>(j);
             return f0;
         },
         [](std::vector<float> f0) {
             return refusedOr([&] { return Outcome{kit().source->waveform(f0), 300 * f0.size(), ""}; });
         }},
        {"KokoroAneV3NativeSource::spectrum",
         {key(nativeSource, "spectrum(waveform)")},
         "waveform",
         [] { return testsupport::makeTone(180.0, 24000.0, 2400, 0.5f); },
         [](std::vector<float> waveform) {
             return refusedOr([&] {
                 return Outcome{kit().source->spectrum(waveform), 22 * (waveform.size() / 5 + 1), ""};
             });
         }},
    };
}

namespace finite_extremes_kokoro {

TEST(FiniteExtremeSynthesisKokoroRowsTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::synthesisKokoroEntries());
}

} // namespace finite_extremes_kokoro
