#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneManager.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Logging/OperatingSystemVersion.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"
#include "KokoroAneManagerSetting.h"
#include "tests/support/CleanupAtEachModelCall.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <stop_token>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using test_support::KokoroHubFixture;

uint32_t wavField32(const std::vector<uint8_t> &wav, std::size_t offset) {
    return static_cast<uint32_t>(wav[offset]) | static_cast<uint32_t>(wav[offset + 1]) << 8 |
           static_cast<uint32_t>(wav[offset + 2]) << 16 | static_cast<uint32_t>(wav[offset + 3]) << 24;
}
uint16_t wavField16(const std::vector<uint8_t> &wav, std::size_t offset) {
    return static_cast<uint16_t>(wav[offset] | wav[offset + 1] << 8);
}

// Romanised phoneme text of `length` scalars: words of nine letters and a space.
std::string romanised(std::size_t length) {
    std::string text;
    while (text.size() < length)
        text += text.size() % 10 == 9 ? ' ' : static_cast<char>('a' + text.size() % 10);
    return text;
}

class KokoroAneManagerTest : public testing::Test {
protected:
    kokoro_test::KokoroManagerSetting setting;
    kokoro_test::KokoroTestHub &env = setting.env;
    test_support::LogCapture log{""};

    std::unique_ptr<KokoroAneManager> manager(KokoroAneVariant variant,
                                              std::optional<std::string> voice = std::nullopt) {
        setting.fillCache(variant);
        return std::make_unique<KokoroAneManager>(variant, std::move(voice), env.models,
                                                  KokoroAneComputeUnits::aneTailGpu());
    }
    std::size_t voicePackLoads() const { return log.startingWith("Loaded voice pack '").size(); }
};

TEST_F(KokoroAneManagerTest, SynthesizeGivesA24kHzSixteenBitMonoWavOfTheChainsSamples) {
    auto japanese = manager(KokoroAneVariant::japanese);
    const auto detailed = japanese->synthesizeDetailed("konnichiwa", std::nullopt, 1.0f, {});
    const auto wav = japanese->synthesize("konnichiwa", std::nullopt, 1.0f, {});
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVE", 4), 0);
    EXPECT_EQ(wavField16(wav, 20), 1); // PCM
    EXPECT_EQ(wavField16(wav, 22), 1); // one channel
    EXPECT_EQ(wavField32(wav, 24), 24000u);
    EXPECT_EQ(wavField16(wav, 34), 16); // bits per sample
    EXPECT_EQ(wavField32(wav, 40), detailed.samples.size() * 2);
    EXPECT_EQ(wav.size(), 44 + detailed.samples.size() * 2);
    EXPECT_FALSE(detailed.samples.empty());
    EXPECT_EQ(detailed.sampleRate, 24000);
    EXPECT_EQ(detailed.phonemes, "konnichiwa");
    EXPECT_FALSE(detailed.normalizedText.has_value());
}

TEST_F(KokoroAneManagerTest, MarkupIsNeverSpokenAndPhonemeElementsAreSpokenAsWritten) {
    auto japanese = manager(KokoroAneVariant::japanese);
    const struct {
        const char *text;
        const char *phonemes;
    } cases[] = {
        {"<speak>konnichiwa<break time='1s'/></speak>", "konnichiwa"},
        {"<speak><prosody rate='slow'>kon</prosody> nichiwa</speak>", "kon nichiwa"},
        {"<speak>kon <phoneme ph='n i t\u0283 i'>nichi</phoneme> wa.</speak>", "kon nit\u0283i wa."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(japanese->synthesizeDetailed(c.text, std::nullopt, 1.0f, {}).phonemes, c.phonemes) << c.text;
    // Markup around nothing speakable is refused like a blank text.
    EXPECT_THROW(japanese->synthesizeDetailed("<speak><break time='1s'/></speak>", std::nullopt, 1.0f, {}), NothingToSpeakError);
}

TEST_F(KokoroAneManagerTest, ALongPhonemeTextRunsAsChunksEachWithItsOwnStyleRow) {
    auto japanese = manager(KokoroAneVariant::japanese);
    const std::string text = romanised(1200);
    const auto chunks = PhonemeChunker::chunk(text, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
    ASSERT_EQ(chunks.size(), 3u);
    const auto joined = japanese->synthesizeDetailed(text, std::nullopt, 1.0f, {});
    EXPECT_EQ(joined.phonemes, text);
    EXPECT_FALSE(joined.normalizedText.has_value());

    std::vector<float> expected;
    std::vector<float> firstValues;
    int64_t frames = 0;
    for (const auto &chunk : chunks) {
        const auto part = japanese->synthesizeFromPhonemesDetailed(chunk, std::nullopt, 1.0f, {});
        expected.insert(expected.end(), part.samples.begin(), part.samples.end());
        firstValues.push_back(part.samples.front());
        frames += part.acousticFrames;
    }
    EXPECT_EQ(joined.samples, expected);
    EXPECT_EQ(joined.acousticFrames, frames);
    // The last chunk is shorter than the others, so its style row and with it its audio differ.
    EXPECT_NE(firstValues[2], firstValues[0]);
    const auto whole = japanese->synthesizeFromPhonemesDetailed(chunks[2] + " " + chunks[2], std::nullopt, 1.0f, {});
    EXPECT_NE(whole.samples.front(), firstValues[2]);
}

TEST_F(KokoroAneManagerTest, PhonemeInputIsNeverCutAndFailsPast510Scalars) {
    auto japanese = manager(KokoroAneVariant::japanese);
    struct Case {
        std::string phonemes;
        std::optional<int64_t> tooLong;
        int64_t tokens = 0;
    };
    // "é" is two bytes and one scalar, and not in the vocabulary: the limit counts scalars, known or not.
    const Case cases[] = {{romanised(510), std::nullopt, 512},
                          {romanised(511), 511},
                          {std::string("\u00e9") + romanised(509), std::nullopt, 511},
                          {std::string("\u00e9") + romanised(510), 511}};
    for (const auto &c : cases) {
        if (!c.tooLong) {
            const auto result = japanese->synthesizeFromPhonemesDetailed(c.phonemes, std::nullopt, 1.0f, {});
            EXPECT_EQ(result.phonemes, c.phonemes);
            EXPECT_EQ(result.encoderTokens, c.tokens);
            continue;
        }
        const auto error = kokoro_test::kokoroErrorOf([&] { japanese->synthesizeFromPhonemes(c.phonemes, std::nullopt, 1.0f, {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::phonemeSequenceTooLong);
        EXPECT_EQ(error.count(), *c.tooLong);
    }
    // The same 511 scalars as text are cut into two chunks.
    const auto cut = japanese->synthesizeDetailed(romanised(511), std::nullopt, 1.0f, {});
    EXPECT_EQ(cut.phonemes, romanised(511));
}

TEST_F(KokoroAneManagerTest, TheDefaultVoiceIsReadWhenEachSynthesisStarts) {
    env.hub.addFile(KokoroHubFixture::repo, "ANE-ja/voices/jf_beta.bin",
                    test_support::KokoroV3HubFixture::voiceFile(9));
    auto japanese = manager(KokoroAneVariant::japanese);
    const auto first = japanese->synthesizeFromPhonemesDetailed("abc", std::nullopt, 1.0f, {});
    EXPECT_EQ(env.resolveRequests("ANE-ja/voices/jf_beta.bin"), 0u);

    japanese->setDefaultVoice("jf_beta");
    const auto second = japanese->synthesizeFromPhonemesDetailed("abc", std::nullopt, 1.0f, {});
    EXPECT_EQ(env.resolveRequests("ANE-ja/voices/jf_beta.bin"), 1u);
    EXPECT_NE(second.samples.front(), first.samples.front());

    // A voice named in the call wins over the default.
    const auto named = japanese->synthesizeFromPhonemesDetailed("abc", "jf_alpha", 1.0f, {});
    EXPECT_EQ(named.samples, first.samples);

    // The name is not checked when it is set; the synthesis that uses it fails.
    japanese->setDefaultVoice("jf_nobody");
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { japanese->synthesizeFromPhonemes("abc", std::nullopt, 1.0f, {}); }).errorCase(),
              KokoroAneError::Case::voiceNotFound);
}

TEST_F(KokoroAneManagerTest, InitializeLoadsTheListedVoicesOnly) {
    env.hub.addFile(KokoroHubFixture::repo, "ANE-ja/voices/jf_beta.bin",
                    test_support::KokoroV3HubFixture::voiceFile(9));
    env.hub.addFile(KokoroHubFixture::repo, "ANE-ja/voices/jf_gamma.bin",
                    test_support::KokoroV3HubFixture::voiceFile(10));
    struct Case {
        std::optional<std::set<std::string>> preload;
        std::size_t packs;
    };
    const Case cases[] = {
        {std::nullopt, 1}, {std::set<std::string>{}, 1}, {std::set<std::string>{"jf_beta", "jf_gamma"}, 3}};
    for (const auto &c : cases) {
        log.clear();
        auto japanese = manager(KokoroAneVariant::japanese);
        EXPECT_FALSE(japanese->isAvailable());
        japanese->initialize(c.preload, {});
        EXPECT_TRUE(japanese->isAvailable());
        EXPECT_EQ(voicePackLoads(), c.packs);
    }
    // In set order.
    EXPECT_EQ(log.startingWith("Loaded voice pack '"),
              (std::vector<std::string>{"Loaded voice pack 'jf_alpha'", "Loaded voice pack 'jf_beta'",
                                        "Loaded voice pack 'jf_gamma'"}));
}

TEST_F(KokoroAneManagerTest, InitializeWarnsOnTheSystemBuildsWithTheKnownCrash) {
    const std::string warning =
        "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis "
        "(EXC_BAD_ACCESS in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the "
        "26.6 line still crashes.";
    struct Case {
        int minor;
        bool warns;
    };
    auto japanese = manager(KokoroAneVariant::japanese);
    for (const Case c : {Case{3, false}, Case{4, true}, Case{5, true}, Case{6, false}}) {
        log.clear();
        OperatingSystemVersion::setCurrent(OperatingSystemVersion::Version{26, c.minor});
        japanese->initialize(std::nullopt, {});
        OperatingSystemVersion::setCurrent(std::nullopt);
        EXPECT_EQ(log.hasAt(platform::sys::SystemLogType::error, warning), c.warns) << "26." << c.minor;
        EXPECT_EQ(log.containing("BNNS").size(), c.warns ? 1u : 0u);
    }
}

TEST_F(KokoroAneManagerTest, ASynthesisAfterCleanupLoadsAgain) {
    auto japanese = manager(KokoroAneVariant::japanese);
    const auto before = japanese->synthesizeFromPhonemesDetailed("abc", std::nullopt, 1.0f, {});
    EXPECT_TRUE(japanese->isAvailable());
    japanese->cleanup();
    EXPECT_FALSE(japanese->isAvailable());
    const auto after = japanese->synthesizeFromPhonemesDetailed("abc", std::nullopt, 1.0f, {});
    EXPECT_EQ(after.samples, before.samples);
    EXPECT_TRUE(japanese->isAvailable());
    EXPECT_EQ(log.startingWith("Loading 7 KokoroAne CoreML models from ").size(), 2u);
}

// The chain takes its models once: a cleanup() at any stage lets it finish with them (the next request
// loads again).
TEST_F(KokoroAneManagerTest, ACleanupAtAnyStageLetsTheSynthesisFinish) {
    auto japanese = manager(KokoroAneVariant::japanese);
    test_support::expectACleanupAtEachModelCallLeavesTheRequestWhole<std::vector<float>>(
        [&] { japanese->initialize(std::nullopt, {}); }, [&] { return japanese->synthesizeFromPhonemesDetailed("abc", std::nullopt, 1.0f, {}).samples; },
        [&] { japanese->cleanup(); });
}

TEST_F(KokoroAneManagerTest, AStoppedSynthesisEndsBeforeItsNextChunk) {
    auto japanese = manager(KokoroAneVariant::japanese);
    japanese->synthesizeFromPhonemesDetailed("abc", std::nullopt, 1.0f, {}); // loaded
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(japanese->synthesizeDetailed(romanised(1200), std::nullopt, 1.0f, stop.get_token()),
                 CancellationError);
}

// The caller's stop reaches the fetch of a voice pack, in a synthesis and in initialize(): a stalled
// transfer ends when the caller stops, not when the transfer gives up.
TEST_F(KokoroAneManagerTest, AStopEndsAStalledVoicePackFetch) {
    struct Case {
        const char *name;
        std::function<void(KokoroAneManager &, std::stop_token)> call;
    };
    const Case cases[] = {
        {"synthesis",
         [](KokoroAneManager &m, std::stop_token stop) {
             m.synthesizeFromPhonemesDetailed("abc", "jf_stalled", 1.0f, stop);
         }},
        {"initialize", [](KokoroAneManager &m,
                          std::stop_token stop) { m.initialize(std::set<std::string>{"jf_stalled"}, stop); }},
    };
    const std::string file = "ANE-ja/voices/jf_stalled.bin";
    env.hub.addFile(KokoroHubFixture::repo, file, test_support::KokoroV3HubFixture::voiceFile(9));
    const std::string path = test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", file);
    test_support::LocalHub::Fault silent;
    silent.silent = true;
    env.hub.script(path, {silent}, true);
    std::size_t requests = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto japanese = manager(KokoroAneVariant::japanese);
        japanese->synthesizeFromPhonemesDetailed("abc", std::nullopt, 1.0f, {}); // loaded, with its default voice
        std::stop_source stop;
        auto call = std::async(std::launch::async, [&] { c.call(*japanese, stop.get_token()); });
        ASSERT_TRUE(env.hub.waitForRequests(path, ++requests));
        stop.request_stop();
        ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the stopped call still waits for the stalled transfer";
        EXPECT_THROW(call.get(), CancellationError);
    }
}

TEST_F(KokoroAneManagerTest, AGivenStoreIsUsedAsItIs) {
    setting.fillCache(KokoroAneVariant::japanese);
    auto store = std::make_shared<KokoroAneModelStore>(env.models, KokoroAneComputeUnits::aneTailGpu(),
                                                       KokoroAneVariant::japanese, KokoroAneVersion::legacy);
    store->loadIfNeeded({});
    KokoroAneManager japanese(KokoroAneVariant::japanese, std::nullopt, env.folder.path() / "elsewhere",
                              KokoroAneComputeUnits::cpuOnly(), store);
    EXPECT_EQ(japanese.store(), store);
    EXPECT_TRUE(japanese.isAvailable());
    EXPECT_EQ(japanese.defaultVoice(), "jf_alpha");
    // The Mandarin overrides are the store's to keep.
    const auto lexicon = MandarinCustomLexicon::parse("\u4f60 ni3\n");
    japanese.setMandarinCustomLexicon(lexicon);
    EXPECT_EQ(store->mandarinCustomLexicon(), lexicon);
}

// The Spanish default voice is not carried by the library, so a Spanish manager made without a voice
// loads and speaks any voice named, and a call that names none says one is needed.
TEST_F(KokoroAneManagerTest, ASpanishManagerWithoutAVoiceLoadsAndAsksForOne) {
    auto spanish = manager(KokoroAneVariant::spanish);
    EXPECT_EQ(spanish->defaultVoice(), "");
    spanish->initialize(std::nullopt, {});
    EXPECT_TRUE(spanish->isAvailable());
    EXPECT_FALSE(spanish->synthesizeDetailed("hola", KokoroHubFixture::jsonOnlyVoice, 1.0f, {}).samples.empty());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error = kokoro_test::kokoroErrorOf([&] { spanish->synthesize("hola", std::nullopt, 1.0f, {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::inputProcessingFailed);
        EXPECT_STREQ(error.what(),
                     "KokoroAne input processing failed: No default Spanish voice is known; name a "
                     "voice in the call or with setDefaultVoice()");
    }
    spanish->setDefaultVoice(KokoroHubFixture::jsonOnlyVoice);
    EXPECT_FALSE(spanish->synthesizeDetailed("hola", std::nullopt, 1.0f, {}).samples.empty());
}

} // namespace
} // namespace DuzezorEduzu
