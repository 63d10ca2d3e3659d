// Every public entry of the synthesis side and the shared audio helpers that takes samples or features,
// given finite extremes: one sample of 1e19, one of FLT_MAX, +FLT_MAX followed by -FLT_MAX, a run of
// denormals, a whole buffer at +1e30 and at -1e30. Each either refuses, naming its input, or gives a
// finite result of full length. A new entry is one more line in the registry below.
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {
namespace {

// What an entry did with its input: the samples or values it gave, or the text of its refusal.
struct Outcome {
    std::optional<std::vector<float>> values;
    std::size_t expectedCount = 0; // a full result holds this many values
    std::string refusal;
};

struct Entry {
    const char *name;
    // Words a refusal must hold: the input it names.
    const char *input;
    std::function<std::vector<float>()> clean;
    std::function<Outcome(std::vector<float>)> run;
};

struct Extreme {
    const char *name;
    std::function<void(std::vector<float> &)> apply;
};

constexpr float most = std::numeric_limits<float>::max();

const Extreme extremes[] = {
    {"one sample of 1e19", [](std::vector<float> &s) { s.at(s.size() / 2) = 1e19f; }},
    {"one sample of FLT_MAX", [](std::vector<float> &s) { s.at(s.size() / 2) = most; }},
    {"+FLT_MAX then -FLT_MAX",
     [](std::vector<float> &s) {
         s.at(s.size() / 2) = most;
         s.at(s.size() / 2 + 1) = -most;
     }},
    {"a run of denormals",
     [](std::vector<float> &s) {
         for (std::size_t i = s.size() / 4; i < s.size() / 2; ++i)
             s[i] = std::numeric_limits<float>::denorm_min() * static_cast<float>(1 + i % 7);
     }},
    {"a whole buffer at +1e30", [](std::vector<float> &s) { std::fill(s.begin(), s.end(), 1e30f); }},
    {"a whole buffer at -1e30", [](std::vector<float> &s) { std::fill(s.begin(), s.end(), -1e30f); }},
};

template <class Error> Outcome refusedOr(const std::function<Outcome()> &call) {
    try {
        return call();
    } catch (const Error &error) {
        return {std::nullopt, 0, error.what()};
    }
}

std::vector<float> speech24k() {
    return testsupport::makeTone(440.0, 24000.0, 24000, 0.3f);
}

// A filter rewrites its samples in place and cannot fail.
Entry filterEntry(const char *name, void (*filter)(std::span<float>)) {
    return {name, "samples", speech24k, [filter](std::vector<float> samples) {
                const std::size_t count = samples.size();
                filter(samples);
                return Outcome{std::move(samples), count, ""};
            }};
}

class FiniteExtremeSamplesTableTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        models = std::make_unique<test_support::TempFolder>("finiteextremes");
        test_support::writeLuxTtsRepo(models->path() / "cache" / "luxtts", "gpu");
        luxStore = std::make_shared<LuxTtsModelStore>(models->path() / "cache", "gpu");
        luxStore->loadIfNeeded();
        voiceEncoder =
            platform::coreml::MLModel::load(test_support::writePocketTtsMimiEncoder(models->path(), "encoder"));
        test_support::writeSupertonic3Repo(models->path() / "cache" / "supertonic-3", "ane-int4", {}, 256);
        hub = std::make_unique<test_support::LocalHub>(models->path() / "hub");
        registryURL = std::make_unique<test_support::ScopedEnv>("REGISTRY_URL", hub->baseURL());
        supertonic = std::make_shared<Supertonic3Manager>(models->path() / "cache",
                                                          platform::coreml::MLComputeUnits::cpuOnly);
        supertonic->initialize();
    }
    static void TearDownTestSuite() {
        supertonic.reset();
        registryURL.reset();
        hub.reset();
        luxStore.reset();
        voiceEncoder.reset();
        models.reset();
    }
    static inline std::unique_ptr<test_support::TempFolder> models;
    static inline std::shared_ptr<LuxTtsModelStore> luxStore;
    static inline std::shared_ptr<platform::coreml::MLModel> voiceEncoder;
    static inline std::unique_ptr<test_support::LocalHub> hub;
    static inline std::unique_ptr<test_support::ScopedEnv> registryURL;
    static inline std::shared_ptr<Supertonic3Manager> supertonic;

    // A voice style's embedding: the text-to-latent rows, or the duration rows.
    static Entry supertonicStyleEntry(const char *name, bool durationRows) {
        return {name, "style",
                [durationRows] {
                    const auto style = test_support::supertonic3FlatStyle();
                    return durationRows ? style.dpValues : style.ttlValues;
                },
                [durationRows](std::vector<float> values) {
                    return refusedOr<Supertonic3Error>([&] {
                        auto style = test_support::supertonic3FlatStyle();
                        (durationRows ? style.dpValues : style.ttlValues) = std::move(values);
                        auto result = supertonic->synthesize("One.\n\nTwo.", "en", style, 1, 1.0f, 0.05f);
                        const std::size_t count = result.samples.size();
                        return Outcome{std::move(result.samples), count, ""};
                    });
                }};
    }

    static std::vector<Entry> entries() {
        namespace APP = AudioPostProcessor;
        return {
            filterEntry("AudioPostProcessor::removeRumble",
                        [](std::span<float> s) { APP::removeRumble(s, 24000, 80); }),
            filterEntry("AudioPostProcessor::smoothHighFrequencies",
                        [](std::span<float> s) { APP::smoothHighFrequencies(s, 24000, 10000); }),
            filterEntry("AudioPostProcessor::deEss", [](std::span<float> s) { APP::deEss(s, 24000, 6000, -3); }),
            filterEntry("AudioPostProcessor::applyTtsPostProcessing",
                        [](std::span<float> s) { APP::applyTtsPostProcessing(s, 24000, -3, true); }),
            {"LuxTtsSynthesizer::synthesize (prompt audio)", "prompt audio",
             [] { return testsupport::makeTone(440.0, 24000.0, 60 * 256 - 128, 0.28f); },
             [](std::vector<float> prompt) {
                 return refusedOr<LuxTtsError>([&] {
                     const std::vector<int> ids{4, 5, 6, 7, 8, 9, 4, 5, 6, 7};
                     auto result = LuxTtsSynthesizer(luxStore).synthesize(ids, ids, prompt, 1.0f, 3, {});
                     // The fixture's vocoder gives every sample of the generated frames.
                     const std::size_t count = result.samples.size();
                     return Outcome{std::move(result.samples), count, ""};
                 });
             }},
            {"PocketTtsVoiceCloner::cloneVoice (samples)", "Audio for voice cloning",
             [] { return testsupport::makeTone(220.0, 24000.0, 48000, 0.3f); },
             [](std::vector<float> samples) {
                 return refusedOr<PocketTTSError>([&] {
                     auto voice = PocketTtsVoiceCloner::cloneVoice(samples, *voiceEncoder, std::nullopt);
                     const std::size_t count = static_cast<std::size_t>(voice.promptLength) * 1024;
                     return Outcome{std::move(voice.audioPrompt), count, ""};
                 });
             }},
            {"PocketTtsVoiceCloner::cloneVoice (samples, speaker projection)", "Audio for voice cloning",
             [] { return testsupport::makeTone(220.0, 24000.0, 48000, 0.3f); },
             [](std::vector<float> samples) {
                 return refusedOr<PocketTTSError>([&] {
                     PocketTtsVoiceCloner::SpeakerProjection projection;
                     projection.encoderRecoverPinv.assign(32768, 0.25f);
                     projection.targetProj.assign(32768, -0.5f);
                     auto voice = PocketTtsVoiceCloner::cloneVoice(samples, *voiceEncoder, projection);
                     const std::size_t count = static_cast<std::size_t>(voice.promptLength) * 1024;
                     return Outcome{std::move(voice.audioPrompt), count, ""};
                 });
             }},
            {"AudioConverter::resample", "sample", speech24k,
             [](std::vector<float> samples) {
                 return refusedOr<AudioConverterError>([&] {
                     auto out = AudioConverter().resample(samples, 24000.0);
                     return Outcome{std::move(out), 16000, ""}; // one second at 16 kHz
                 });
             }},
            supertonicStyleEntry("Supertonic3Manager::synthesize (style ttl embedding)", false),
            supertonicStyleEntry("Supertonic3Manager::synthesize (style dp embedding)", true),
        };
    }
};

TEST_F(FiniteExtremeSamplesTableTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    for (const Entry &entry : entries()) {
        for (const Extreme &extreme : extremes) {
            std::vector<float> input = entry.clean();
            extreme.apply(input);
            const Outcome outcome = entry.run(input);
            const std::string row = std::string(entry.name) + ", " + extreme.name;
            if (!outcome.values) {
                EXPECT_NE(outcome.refusal.find(entry.input), std::string::npos)
                    << row << ": the refusal names another stage: " << outcome.refusal;
                continue;
            }
            EXPECT_GT(outcome.expectedCount, 0u) << row;
            EXPECT_EQ(outcome.values->size(), outcome.expectedCount) << row;
            EXPECT_TRUE(allSamplesFinite(*outcome.values)) << row << ": a finite input gave a value that is not";
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
