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
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h"
#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Manager.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {
namespace {

using finite_extremes::Entry;
using finite_extremes::Outcome;

template <class Error> Outcome refusedOr(const std::function<Outcome()> &call) {
    try {
        return call();
    } catch (const Error &error) {
        return {std::nullopt, 0, error.what()};
    }
}

constexpr const char *postProcessor = "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h: ";

std::vector<float> speech24k() {
    return testsupport::makeTone(440.0, 24000.0, 24000, 0.3f);
}

// A filter rewrites its samples in place and cannot fail.
Entry filterEntry(const char *name, const char *covers, void (*filter)(std::span<float>)) {
    return {name, {std::string(postProcessor) + covers}, "samples", speech24k, [filter](std::vector<float> samples) {
                const std::size_t count = samples.size();
                filter(samples);
                return Outcome{std::move(samples), count, ""};
            }};
}

class FiniteExtremeSamplesTableTest : public testing::Test {
public:
    static void SetUpTestSuite() {
        models = std::make_unique<test_support::TempFolder>("finiteextremes");
        test_support::writeLuxTtsRepo(models->path() / "cache" / "luxtts", "gpu");
        luxStore = std::make_shared<LuxTtsModelStore>(models->path() / "cache", "gpu");
        luxStore->loadIfNeeded({}, {});
        voiceEncoder =
            platform::coreml::MLModel::load(test_support::writePocketTtsMimiEncoder(models->path(), "encoder"));
        // A manager with no pack, only the encoder in its folder: cloning needs nothing else.
        const auto pocketRoot = models->path() / "pocket-manager";
        test_support::writePocketTtsMimiEncoder(pocketRoot / "Models" / "pocket-tts", "mimi_encoderv2");
        pocketTts = std::make_unique<PocketTtsManager>("alba", PocketTtsLanguage::english, pocketRoot,
                                                       PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                       PocketTtsComputeUnits{});
        test_support::writeSupertonic3Repo(models->path() / "cache" / "supertonic-3", "ane-int4", {}, 256);
        hub = std::make_unique<test_support::LocalHub>(models->path() / "hub");
        registryURL = std::make_unique<test_support::ScopedEnv>("REGISTRY_URL", hub->baseURL());
        supertonic = std::make_shared<Supertonic3Manager>(models->path() / "cache",
                                                          platform::coreml::MLComputeUnits::cpuOnly);
        supertonic->initialize({});
        startStyleTts2();
    }
    static void TearDownTestSuite() {
        styleTts2.reset();
        styleTts2Home.reset();
        styleTts2Ci.reset();
        supertonic.reset();
        registryURL.reset();
        hub.reset();
        luxStore.reset();
        pocketTts.reset();
        voiceEncoder.reset();
        models.reset();
    }
    static inline std::unique_ptr<test_support::TempFolder> models;
    static inline std::shared_ptr<LuxTtsModelStore> luxStore;
    static inline std::shared_ptr<platform::coreml::MLModel> voiceEncoder;
    static inline std::unique_ptr<PocketTtsManager> pocketTts;
    static inline std::unique_ptr<test_support::LocalHub> hub;
    static inline std::unique_ptr<test_support::ScopedEnv> registryURL;
    static inline std::shared_ptr<Supertonic3Manager> supertonic;
    static inline std::unique_ptr<test_support::ScopedEnv> styleTts2Home;
    static inline std::unique_ptr<test_support::ScopedEnv> styleTts2Ci;
    static inline std::unique_ptr<StyleTTS2Manager> styleTts2;
    static inline StyleTTS2MelExtractor::Result styleTts2Reference;

    // A StyleTTS2 manager over the scripted stages, its G2P files and lexicon in a home of its own, and
    // the mel of a quarter second of tone as the clean reference.
    static void startStyleTts2() {
        const auto home = models->path() / "styletts2-home";
        const auto cache = home / ".cache" / "duzezoreduzu" / "Models";
        test_support::styletts2::writeDefaultStages(cache / "styletts2");
        const auto kokoro = cache / "kokoro";
        test_support::g2pmodels::writeEnglishEncoder(kokoro);
        test_support::g2pmodels::writeEnglishSuccessorDecoder(kokoro, test_support::g2pmodels::oneHotRows(64, {}, 2));
        std::ofstream(kokoro / "g2p_vocab.json")
            << R"({"grapheme_to_id": {"a": 10}, "id_to_phoneme": {"10": "a"}})";
        std::ofstream(kokoro / "us_lexicon_cache.json")
            << R"({"lower": {"hello": ["h", "\u025b", "l", "o"]}, "caseSensitive": {}})";
        styleTts2Home = std::make_unique<test_support::ScopedEnv>("HOME", home.c_str());
        styleTts2Ci = std::make_unique<test_support::ScopedEnv>("CI", nullptr);
        styleTts2 = std::make_unique<StyleTTS2Manager>(std::nullopt, platform::coreml::MLComputeUnits::cpuOnly);
        styleTts2->initialize({});
        const auto reference = models->path() / "styletts2-reference.wav";
        testsupport::writeBytes(reference, testsupport::wavBytes16({testsupport::makeTone(220.0, 24000.0, 6000, 0.3f)}, 24000));
        styleTts2Reference = styleTts2->referenceMel(reference);
    }

    // A voice style's embedding: the text-to-latent rows, or the duration rows.
    static Entry supertonicStyleEntry(const char *name, bool durationRows) {
        return {name, {}, "style",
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
            filterEntry("AudioPostProcessor::removeRumble", "removeRumble(samples)",
                        [](std::span<float> s) { APP::removeRumble(s, 24000, 80); }),
            filterEntry("AudioPostProcessor::smoothHighFrequencies", "smoothHighFrequencies(samples)",
                        [](std::span<float> s) { APP::smoothHighFrequencies(s, 24000, 10000); }),
            filterEntry("AudioPostProcessor::deEss", "deEss(samples)", [](std::span<float> s) { APP::deEss(s, 24000, 6000, -3); }),
            filterEntry("AudioPostProcessor::applyTtsPostProcessing", "applyTtsPostProcessing(samples)",
                        [](std::span<float> s) { APP::applyTtsPostProcessing(s, 24000, -3, true); }),
            {"LuxTtsSynthesizer::synthesize (prompt audio)",
             {"DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h: synthesize(promptAudio24k)"},
             "prompt audio",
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
            {"PocketTtsVoiceCloner::cloneVoice (samples)",
             {"DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h: cloneVoice(samples)"},
             "Audio for voice cloning",
             [] { return testsupport::makeTone(220.0, 24000.0, 48000, 0.3f); },
             [](std::vector<float> samples) {
                 return refusedOr<PocketTTSError>([&] {
                     auto voice = PocketTtsVoiceCloner::cloneVoice(samples, *voiceEncoder, std::nullopt);
                     const std::size_t count = static_cast<std::size_t>(voice.promptLength) * 1024;
                     return Outcome{std::move(voice.audioPrompt), count, ""};
                 });
             }},
            {"PocketTtsManager::cloneVoice (samples)",
             {"DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h: cloneVoice(samples)"},
             "Audio for voice cloning",
             [] { return testsupport::makeTone(220.0, 24000.0, 48000, 0.3f); },
             [](std::vector<float> samples) {
                 return refusedOr<PocketTTSError>([&] {
                     auto voice = pocketTts->cloneVoice(samples, {});
                     const std::size_t count = static_cast<std::size_t>(voice.promptLength) * 1024;
                     return Outcome{std::move(voice.audioPrompt), count, ""};
                 });
             }},
            {"PocketTtsVoiceCloner::cloneVoice (samples, speaker projection)", {}, "Audio for voice cloning",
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
            {"AudioConverter::resample", {"DuzezorEduzu/Shared/Audio/AudioConverter.h: resample(samples)"}, "sample",
             speech24k,
             [](std::vector<float> samples) {
                 return refusedOr<AudioConverterError>([&] {
                     auto out = AudioConverter().resample(samples, 24000.0);
                     return Outcome{std::move(out), 16000, ""}; // one second at 16 kHz
                 });
             }},
            {"StyleTTS2Manager::synthesize (reference mel)",
             {"DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Manager.h: synthesize(referenceMel)"},
             "reference mel",
             [] { return styleTts2Reference.mel; },
             [](std::vector<float> mel) {
                 return refusedOr<StyleTTS2Error>([&] {
                     const std::vector<std::int32_t> ids{0, 4, 5};
                     static const std::size_t cleanCount =
                         styleTts2->synthesize(ids, styleTts2Reference.mel, styleTts2Reference.frames).size();
                     auto samples = styleTts2->synthesize(ids, mel, styleTts2Reference.frames);
                     return Outcome{std::move(samples), cleanCount, ""};
                 });
             }},
            supertonicStyleEntry("Supertonic3Manager::synthesize (style ttl embedding)", false),
            supertonicStyleEntry("Supertonic3Manager::synthesize (style dp embedding)", true),
        };
    }
};

TEST_F(FiniteExtremeSamplesTableTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(entries());
}

} // namespace
} // namespace DuzezorEduzu

std::vector<finite_extremes::Entry> finite_extremes::synthesisEntries() {
    return DuzezorEduzu::FiniteExtremeSamplesTableTest::entries();
}
