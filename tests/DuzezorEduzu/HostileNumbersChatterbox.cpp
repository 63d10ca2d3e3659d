#include "tests/DuzezorEduzu/HostileNumbersChatterbox.h"

#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxSafetensorsFile.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxManager.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoManager.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/SoftmaxWeight.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxGenerationKit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace duzezoreduzu_hostile_chatterbox {

using namespace DuzezorEduzu;
using test_support::hostile::finiteResult;
using test_support::hostile::HeaderRows;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

namespace {

// A temperature whose scale keeps the logits finite but brings them too close to 0 to tell apart.
const std::vector<double> chatterboxFlatteningTemperature{1e30};

// --- The sampling checks and scales, on four logits.
void chatterboxSamplingScaleRows(std::vector<NumberInput> &inputs) {
    HeaderRows rows(inputs, "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h");
    const std::vector<float> logits{0.0f, 30.0f, -5.0f, 12.0f};
    // What a passed check promises: the scaled extremes finite and weighing differently.
    const auto kept = [logits](float scale) {
        const float low = -5.0f * scale;
        const float high = 30.0f * scale;
        if (!std::isfinite(low) || !std::isfinite(high))
            return unsound("scaled logits past the float range passed");
        return softmaxWeight(low, high) < 1.0f ? sound() : unsound("scaled logits weighing alike passed");
    };
    const std::string check =
        "requireTemperatureScale at synthesize, requireTemperatureKeepsOrder at the first "
        "step: the scaled logits finite and apart";
    const auto scaled = [kept, logits](float temperature, float scale) {
        ChatterboxSampling::requireFinite("temperature", temperature);
        ChatterboxSampling::requireTemperatureScale(temperature, scale);
        ChatterboxSampling::requireTemperatureKeepsOrder(logits, temperature, scale);
        return kept(scale);
    };
    rows.add(
        "multilingualTemperatureScale(temperature)", "temperature", check, NumberKind::float32,
        [scaled](const HostileValue &v) {
            const float t = v.as<float>();
            return scaled(t, ChatterboxSampling::multilingualTemperatureScale(t));
        },
        chatterboxFlatteningTemperature);
    rows.add(
        "nanoTemperatureScale(temperature)", "temperature", check, NumberKind::float32,
        [scaled](const HostileValue &v) {
            const float t = v.as<float>();
            return scaled(t, ChatterboxSampling::nanoTemperatureScale(t));
        },
        chatterboxFlatteningTemperature);
    rows.add("requireTemperatureScale(temperature)", "temperature", check, NumberKind::float32,
             [scaled](const HostileValue &v) { return scaled(v.as<float>(), 0.5f); });
    rows.add("requireTemperatureScale(scale)", "temperature", check, NumberKind::float32,
             [scaled](const HostileValue &v) { return scaled(0.8f, v.as<float>()); });
    rows.add("requireTemperatureKeepsOrder(temperature)", "temperature", check, NumberKind::float32,
             [logits, kept](const HostileValue &v) {
                 ChatterboxSampling::requireTemperatureKeepsOrder(logits, v.as<float>(), 0.5f);
                 return kept(0.5f);
             });
    rows.add("requireTemperatureKeepsOrder(scale)", "temperature", check, NumberKind::float32,
             [logits, kept](const HostileValue &v) {
                 ChatterboxSampling::requireTemperatureKeepsOrder(logits, 0.8f, v.as<float>());
                 // A negative or NaN factor is never the sampler's (requireTemperatureScale refuses it
                 // first).
                 return v.as<float>() > 0 ? kept(v.as<float>()) : sound();
             });
}

// --- The entry checks both synthesizers and managers run before any model: refusal by name, or settings
// a token can be drawn with.
void chatterboxEntryRows(std::vector<NumberInput> &inputs) {
    const std::string check = "refused by name before any model runs (the manager's load too)";
    {
        HeaderRows rows(inputs, "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h");
        const auto settings = [](const std::string &name, float value) {
            float cfg = 0.5f, temperature = 0.8f, penalty = 2.0f, minP = 0.05f, topP = 1.0f;
            (name == "cfgWeight"           ? cfg
             : name == "temperature"       ? temperature
             : name == "repetitionPenalty" ? penalty
             : name == "minP"              ? minP
                                           : topP) = value;
            ChatterboxSynthesizer::requireSamplingSettings(cfg, temperature, penalty, minP, topP);
            std::vector<float> logits{0.0f, 30.0f, -5.0f, 12.0f};
            SplitMix64 rng(7);
            const int token = ChatterboxSynthesizer::sample(logits, std::vector<int>{1}, temperature, penalty,
                                                            minP, topP, rng);
            return token >= 0 && token < 4 ? sound() : unsound("token " + std::to_string(token));
        };
        for (const std::string name : {"cfgWeight", "temperature", "repetitionPenalty", "minP", "topP"})
            rows.add("requireSamplingSettings(" + name + ")", name, check, NumberKind::float32,
                     [settings, name](const HostileValue &v) { return settings(name, v.as<float>()); });
    }
    {
        HeaderRows rows(inputs, "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h");
        const auto settings = [](const std::string &name, float value) {
            float temperature = 0.8f, topP = 0.95f, penalty = 1.2f;
            (name == "temperature" ? temperature : name == "topP" ? topP : penalty) = value;
            ChatterboxNanoSynthesizer::requireSamplingSettings(temperature, topP, penalty);
            std::vector<float> logits{0.0f, 30.0f, -5.0f, 12.0f};
            SplitMix64 rng(7);
            const int token = ChatterboxNanoSynthesizer::sample(logits, std::vector<int>{1}, temperature, 2,
                                                                topP, penalty, rng);
            return token >= 0 && token < 4 ? sound() : unsound("token " + std::to_string(token));
        };
        for (const std::string name : {"temperature", "topP", "repetitionPenalty"})
            rows.add("requireSamplingSettings(" + name + ")", name, check, NumberKind::float32,
                     [settings, name](const HostileValue &v) { return settings(name, v.as<float>()); });
    }
}

// --- Whole syntheses. One model set per road, loaded on first use and shared by every row: a T3 pair
// whose script speaks one token after "hi" and then ends, over the generation kit's shared flow, vocoder,
// tables and tokenizer.
struct ChatterboxSynthesisBench {
    test_support::TempFolder folder{"hostile-chatterbox-synthesis"};
    std::map<std::string, Outcome> outcomes; // "road input=value"

    const ChatterboxModels &multilingual() {
        if (!multilingual_)
            multilingual_ = chatterboxgeneration::multilingual(road("multilingual"), script(34 + 5 + 2));
        return *multilingual_;
    }
    const ChatterboxNanoModels &nano() {
        if (!nano_)
            nano_ = chatterboxgeneration::nano(road("nano"), script(34 + 2 + 1));
        return *nano_;
    }
    // The outcome of one synthesis, made once whichever row asks first (a manager's accepted values share
    // its synthesizer's: the managers pass the settings through unchanged).
    Outcome outcome(const std::string &key, const std::function<Outcome()> &synthesis) {
        const auto found = outcomes.find(key);
        if (found != outcomes.end())
            return found->second;
        return outcomes[key] = test_support::hostile::attempt(synthesis);
    }
    static ChatterboxSynthesisBench &shared() {
        static ChatterboxSynthesisBench bench;
        return bench;
    }

private:
    std::optional<ChatterboxModels> multilingual_;
    std::optional<ChatterboxNanoModels> nano_;

    std::filesystem::path road(const std::string &name) const {
        std::filesystem::create_directories(folder.path() / name);
        return folder.path() / name;
    }
    // Step 0 (position prefill - 1) samples token 300, step 1 the end token.
    static test_support::chatterbox::T3Script script(int prefill) {
        test_support::chatterbox::T3Script s;
        s.a.assign(static_cast<std::size_t>(prefill - 1), 100);
        s.a.insert(s.a.end(), {300, 6562});
        return s;
    }
};

// The settings of one call, the standard ones but for the input under test.
struct MultilingualSettings {
    float cfgWeight = 0.5f, temperature = 0.8f, repetitionPenalty = 2.0f, minP = 0.05f, topP = 1.0f;
    uint64_t seed = 42;

    MultilingualSettings(const std::string &input, const HostileValue &v) {
        if (input == "seed")
            seed = v.as<uint64_t>();
        else
            (input == "cfgWeight"           ? cfgWeight
             : input == "temperature"       ? temperature
             : input == "repetitionPenalty" ? repetitionPenalty
             : input == "minP"              ? minP
                                            : topP) = v.as<float>();
    }
};

struct NanoSettings {
    float temperature = 0.8f, topP = 0.95f, repetitionPenalty = 1.2f;
    int topK = 1000;
    uint64_t seed = 42;

    NanoSettings(const std::string &input, const HostileValue &v) {
        if (input == "seed")
            seed = v.as<uint64_t>();
        else if (input == "topK")
            topK = v.as<int>();
        else
            (input == "temperature" ? temperature
             : input == "topP"      ? topP
                                    : repetitionPenalty) = v.as<float>();
    }
};

Outcome chatterboxSpoken(const ChatterboxSynthesisResult &result) {
    if (result.speechTokenCount < 1)
        return unsound("no speech token");
    return finiteResult(result.samples, "samples");
}

// Runs a manager entry in a home of its own, offline: a manager that reached its load would find no models
// and fetch nothing.
template <class Call> Outcome chatterboxManagerRefusal(Call call) {
    test_support::TempFolder home{"hostile-chatterbox-manager"};
    test_support::ScopedEnv homeVariable{"HOME", home.path().string()};
    const bool offline = ModelHub::offlineMode();
    ModelHub::setOfflineMode(true);
    const Outcome outcome = test_support::hostile::attempt([&] {
        call();
        return unsound("the manager accepted what its synthesizer refuses");
    });
    ModelHub::setOfflineMode(offline);
    return outcome;
}

// --- A table whose rows are converted when first read, over 2 x 3 F32 values (24 bytes) of a file.
void chatterboxRowsOnDemandRows(std::vector<NumberInput> &inputs) {
    HeaderRows rows(inputs, "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxSafetensorsFile.h");
    const std::vector<float> values{1, 2, 3, 4, 5, 6};
    const auto file = [values] {
        return MappedFile::fromBytes(
            std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(float)));
    };
    // A table the constructor accepts must read every row it claims inside the file's values.
    const auto readsInside = [](const ChatterboxAssets::RowsOnDemand &table, int64_t rowCount, int64_t cols) {
        for (int64_t r = 0; r < std::min<int64_t>(rowCount, 2); ++r)
            for (int64_t c = 0; c < cols; ++c)
                if (table.row(r)[c] != static_cast<float>(r * cols + c + 1))
                    return unsound("row " + std::to_string(r) + " read other values");
        return sound();
    };
    const std::string check = "the constructor: no count below 0, rows x cols inside the mapped file";
    rows.add("RowsOnDemand(rows)", "rows", check, NumberKind::int64, [file, readsInside](const HostileValue &v) {
        const MappedFile mapped = file();
        const ChatterboxAssets::RowsOnDemand table(mapped, mapped.data(), false, v.as<int64_t>(), 3);
        return readsInside(table, v.as<int64_t>(), 3);
    });
    rows.add("RowsOnDemand(cols)", "cols", check, NumberKind::int64, [file, readsInside](const HostileValue &v) {
        const MappedFile mapped = file();
        const ChatterboxAssets::RowsOnDemand table(mapped, mapped.data(), false, 2, v.as<int64_t>());
        return readsInside(table, 2, v.as<int64_t>());
    });
    rows.add("row(r)", "r", "refused outside the table's rows", NumberKind::int64,
             [file, values](const HostileValue &v) {
                 const MappedFile mapped = file();
                 const ChatterboxAssets::RowsOnDemand table(mapped, mapped.data(), false, 2, 3);
                 const float *row = table.row(v.as<int64_t>());
                 return row[0] == values[0] || row[0] == values[3] ? sound() : unsound("a row outside");
             });
}

// Whether `check` refuses.
bool chatterboxRefusedAtEntry(const std::function<void()> &check) {
    try {
        check();
    } catch (const std::exception &) {
        return true;
    }
    return false;
}

void chatterboxMultilingualSynthesisRows(std::vector<NumberInput> &inputs) {
    HeaderRows synthesizer(inputs, "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h");
    HeaderRows manager(inputs, "DuzezorEduzu/TTS/Chatterbox/ChatterboxManager.h");
    const auto synthesis = [](const std::string &input, const HostileValue &v) {
        return ChatterboxSynthesisBench::shared().outcome("multilingual " + input + "=" + v.text, [input, v] {
            const MultilingualSettings s(input, v);
            const auto &models = ChatterboxSynthesisBench::shared().multilingual();
            return chatterboxSpoken(ChatterboxSynthesizer(models).synthesize(
                "hi", "en", s.cfgWeight, s.temperature, s.repetitionPenalty, s.minP, s.topP, s.seed));
        });
    };
    const std::string check =
        "synthesize: requireSamplingSettings first; the temperature's scale and the cfg "
        "blend checked on the first step's logits";
    for (const std::string input :
         {"cfgWeight", "temperature", "repetitionPenalty", "minP", "topP", "seed"}) {
        const NumberKind kind = input == "seed" ? NumberKind::uint64 : NumberKind::float32;
        const auto overflowing =
            input == "temperature" ? chatterboxFlatteningTemperature : std::vector<double>{};
        synthesizer.add(
            "synthesize(" + input + ")", input, check, kind,
            [synthesis, input](const HostileValue &v) { return synthesis(input, v); }, overflowing);
        manager.add(
            "synthesize(" + input + ")", input, "passed through unchanged, checked first: " + check, kind,
            [synthesis, input](const HostileValue &v) {
                const MultilingualSettings s(input, v);
                if (!chatterboxRefusedAtEntry([&] {
                        ChatterboxSynthesizer::requireSamplingSettings(s.cfgWeight, s.temperature,
                                                                       s.repetitionPenalty, s.minP, s.topP);
                    }))
                    return synthesis(input, v);
                return chatterboxManagerRefusal([&] {
                    ChatterboxManager().synthesize("hi", "en", s.cfgWeight, s.temperature,
                                                   s.repetitionPenalty, s.minP, s.topP, s.seed, {});
                });
            },
            overflowing);
    }
}

void chatterboxNanoSynthesisRows(std::vector<NumberInput> &inputs) {
    HeaderRows synthesizer(inputs, "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h");
    HeaderRows manager(inputs, "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoManager.h");
    const auto synthesis = [](const std::string &input, const HostileValue &v) {
        return ChatterboxSynthesisBench::shared().outcome("nano " + input + "=" + v.text, [input, v] {
            const NanoSettings s(input, v);
            const auto &models = ChatterboxSynthesisBench::shared().nano();
            return chatterboxSpoken(ChatterboxNanoSynthesizer(models).synthesize(
                "hi", s.temperature, s.topK, s.topP, s.repetitionPenalty, s.seed));
        });
    };
    const std::string check =
        "synthesize: requireSamplingSettings first; the temperature's scale checked on the "
        "first step's logits; a top-k outside 1 to the logits cuts nothing";
    for (const std::string input : {"temperature", "topK", "topP", "repetitionPenalty", "seed"}) {
        const NumberKind kind = input == "seed"   ? NumberKind::uint64
                                : input == "topK" ? NumberKind::int32
                                                  : NumberKind::float32;
        const auto overflowing =
            input == "temperature" ? chatterboxFlatteningTemperature : std::vector<double>{};
        synthesizer.add(
            "synthesize(" + input + ")", input, check, kind,
            [synthesis, input](const HostileValue &v) { return synthesis(input, v); }, overflowing);
        manager.add(
            "synthesize(" + input + ")", input, "passed through unchanged, checked first: " + check, kind,
            [synthesis, input](const HostileValue &v) {
                const NanoSettings s(input, v);
                if (!chatterboxRefusedAtEntry([&] {
                        ChatterboxNanoSynthesizer::requireSamplingSettings(s.temperature, s.topP,
                                                                           s.repetitionPenalty);
                    }))
                    return synthesis(input, v);
                return chatterboxManagerRefusal([&] {
                    ChatterboxNanoManager(ChatterboxNanoOutputCapacity::standard)
                        .synthesize("hi", s.temperature, s.topK, s.topP, s.repetitionPenalty, s.seed, {});
                });
            },
            overflowing);
    }
}

} // namespace

std::vector<NumberInput> chatterboxSamplingInputs() {
    std::vector<NumberInput> inputs;
    chatterboxSamplingScaleRows(inputs);
    chatterboxEntryRows(inputs);
    chatterboxRowsOnDemandRows(inputs);
    return inputs;
}

std::vector<NumberInput> chatterboxSynthesisInputs() {
    std::vector<NumberInput> inputs;
    chatterboxMultilingualSynthesisRows(inputs);
    chatterboxNanoSynthesisRows(inputs);
    return inputs;
}

// Whole syntheses of real-size models for every accepted value: the plain build runs them; under the
// sanitizers each would only repeat the generation suites' syntheses, many times slower.
TEST(HostileNumbersChatterboxTest, EverySynthesisSettingRefusesByNameOrSpeaks) {
    const auto inputs = chatterboxSynthesisInputs();
    // The not-yet-covered file lists exactly these inputs with this test's reason, so the main table's
    // coverage walk counts them.
    const auto listed = test_support::hostile::listedWithReason(
        test_support::hostile::sourceRoot() / "tests/DuzezorEduzu/HostileNumbersNotYetCovered.txt",
        chatterboxSynthesisReason);
    std::set<std::string> rows;
    for (const auto &input : inputs)
        rows.insert(input.header + ": " + input.input);
    EXPECT_EQ(listed, rows);
#ifdef HARKENER_SANITIZED_BUILD
    GTEST_SKIP() << "whole real-size syntheses: run in the plain build";
#endif
    for (const auto &failure : test_support::hostile::failedRows(inputs))
        ADD_FAILURE() << failure;
}

} // namespace duzezoreduzu_hostile_chatterbox
