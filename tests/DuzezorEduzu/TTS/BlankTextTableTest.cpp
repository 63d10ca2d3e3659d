// One table over every synthesis manager's text entry: a text with nothing to speak (empty, blank,
// emoji only) is refused with the one error that names it, whatever models the manager holds, and
// before anything is loaded or fetched.
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxManager.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoManager.h"
#include "DuzezorEduzu/TTS/Inflect/InflectManager.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneManager.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsManager.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeManager.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Manager.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "tests/support/LocalHub.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

// A family's text entry, called with one text; `root` is a cache folder the family may fill.
struct BlankTextFamily {
    std::string name;
    std::function<std::function<void(const std::string &)>(const fs::path &root)> make;
};

void PrintTo(const BlankTextFamily &family, std::ostream *out) {
    *out << family.name;
}

std::vector<BlankTextFamily> blankTextFamilies() {
    using Entry = std::function<void(const std::string &)>;
    return {
        {"PocketTTSLoaded",
         [](const fs::path &root) -> Entry {
             test_support::PocketTtsGenerationSpec eos;
             eos.eosBias = 1000.0;
             test_support::writePocketTtsGenerationPack(root / "Models" / "pocket-tts" / "v2.1" / "english", eos);
             auto manager = std::make_shared<PocketTtsManager>("alba", PocketTtsLanguage::english, root,
                                                               PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                               PocketTtsComputeUnits{});
             manager->initialize({});
             return [manager](const std::string &text) {
                 manager->synthesize(text, test_support::pocketTtsPositionVoice(10), 0.0f, false, 512, {});
             };
         }},
        {"PocketTTSStreaming",
         [](const fs::path &root) -> Entry {
             auto manager = std::make_shared<PocketTtsManager>("alba", PocketTtsLanguage::english, root,
                                                               PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                               PocketTtsComputeUnits{});
             return [manager](const std::string &text) { manager->synthesizeStreaming(text, std::nullopt, 0.0f, 512, {}); };
         }},
        {"Supertonic3Loaded",
         [](const fs::path &root) -> Entry {
             test_support::Supertonic3FixtureOptions options;
             options.seconds = 0.1;
             test_support::writeSupertonic3Repo(root / "supertonic-3", "ane-int4", options, 256);
             auto manager = std::make_shared<Supertonic3Manager>(root, platform::coreml::MLComputeUnits::cpuOnly);
             manager->initialize({});
             return [manager](const std::string &text) {
                 manager->synthesize(text, "en", test_support::supertonic3FlatStyle(), 1, 1.0f);
             };
         }},
        {"StyleTTS2",
         [](const fs::path &root) -> Entry {
             auto manager = std::make_shared<StyleTTS2Manager>(root, platform::coreml::MLComputeUnits::cpuOnly);
             return [manager, root](const std::string &text) { manager->synthesize(text, root / "reference.wav"); };
         }},
        {"NeuTTS",
         [](const fs::path &) -> Entry {
             auto manager = std::make_shared<NeuTtsManager>();
             return [manager](const std::string &text) {
                 manager->synthesize(text, "speaker", std::string(NeuTtsConstants::defaultEmotion), 1.0f, 50, 0);
             };
         }},
        {"Kokoro",
         [](const fs::path &root) -> Entry {
             auto manager = std::make_shared<KokoroAneManager>(KokoroAneVariant::english, std::nullopt, root);
             return [manager](const std::string &text) { manager->synthesize(text, std::nullopt, 1.0f, {}); };
         }},
        {"Chatterbox",
         [](const fs::path &) -> Entry {
             auto manager = std::make_shared<ChatterboxManager>();
             return [manager](const std::string &text) {
                 manager->synthesize(text, "en", 0.5f, 0.8f, 1.2f, 0.05f, 1.0f, 0, {});
             };
         }},
        {"ChatterboxNano",
         [](const fs::path &) -> Entry {
             auto manager = std::make_shared<ChatterboxNanoManager>(ChatterboxNanoOutputCapacity::standard);
             return [manager](const std::string &text) { manager->synthesize(text, 0.8f, 50, 0.95f, 1.2f, 0, {}); };
         }},
        {"LuxTTS",
         [](const fs::path &root) -> Entry {
             auto manager = std::make_shared<LuxTtsManager>(root, "gpu");
             return [manager, root](const std::string &text) {
                 manager->synthesize(text, root / "prompt.wav", "Hello there.", LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, {});
             };
         }},
        {"Inflect",
         [](const fs::path &root) -> Entry {
             auto manager = std::make_shared<InflectManager>(InflectVariant::micro, root);
             return [manager](const std::string &text) { manager->synthesize(std::string_view(text)); };
         }},
        {"Paradee",
         [](const fs::path &root) -> Entry {
             auto manager = std::make_shared<ParadeeManager>(ParadeeVariant::int8, root);
             return [manager](const std::string &text) { manager->synthesize(std::string_view(text), ParadeeConstants::defaultSpeed, 0, {}); };
         }},
    };
}

class BlankTextTableTest : public testing::TestWithParam<BlankTextFamily> {
protected:
    test_support::TempFolder folder{"blank-text"};
    // Nothing reaches out: a family that would fetch finds an empty local hub and empty caches.
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv cacheHome{"XDG_CACHE_HOME", (folder.path() / "xdg-cache").c_str()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (folder.path() / "xdg-data").c_str()};
    test_support::ScopedEnv home{"HOME", (folder.path() / "home").c_str()};
};

TEST_P(BlankTextTableTest, TextWithNothingToSpeakIsRefusedNamingIt) {
    const auto speak = GetParam().make(folder.path() / "cache");
    for (const std::string text : {"", "   ", "\U0001F600", "\U0001F600 \U0001F389"}) {
        try {
            speak(text);
            ADD_FAILURE() << "spoke \"" << text << "\" as if it held words";
        } catch (const NothingToSpeakError &error) {
            EXPECT_EQ(error.text(), text);
            EXPECT_EQ(std::string(error.what()), "Processing failed: nothing to speak in \"" + text + "\"");
        } catch (const std::exception &error) {
            ADD_FAILURE() << "\"" << text << "\" ended in another error: " << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Synthesis, BlankTextTableTest, testing::ValuesIn(blankTextFamilies()),
                         [](const testing::TestParamInfo<BlankTextFamily> &info) { return info.param.name; });

TEST(SpeakableText, TellsSpeakableScalarsFromSilentOnes) {
    const struct {
        const char *text;
        bool speakable;
    } cases[] = {
        {"", false},
        {" \t\n\u00a0\u3000", false},
        {"\U0001F44D\U0001F3FD", false},             // thumbs up with a skin tone
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", false}, // a family joined by ZWJ
        {"\U0001F1EE\U0001F1F9", false},             // a flag
        {"\u2764\uFE0F", false},                     // heart with the emoji selector
        {"a", true},
        {"1\uFE0F\u20E3", true}, // a keycap holds a digit
        {"\u00a9", true},        // (c) is read out
        {"\u2122", true},
        {".", true},             // punctuation is the family's to read
        {"\xff", true},          // invalid bytes are the family's to read
        {"\U0001F600 x", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SpeakableText::hasSpeakable(c.text), c.speakable) << c.text;
}

TEST(SpeakableText, TheMessageCutsALongTextButTheErrorKeepsIt) {
    const std::string blank(5000, ' ');
    try {
        SpeakableText::require(blank);
        FAIL() << "a blank text passed";
    } catch (const NothingToSpeakError &error) {
        EXPECT_EQ(error.text(), blank);
        EXPECT_LT(std::string(error.what()).size(), 200u);
    }
}

} // namespace
} // namespace DuzezorEduzu
