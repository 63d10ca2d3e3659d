#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceConfig.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceEncoderPrecision.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/FrameCodedModels.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace sensevoice_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
namespace fc = testsupport::framecoded;

// Ids 0-3 are blank and three tags; a frame's channel c (1-4) names id c + 3.
const std::vector<std::string> &senseVoiceTestTokens() {
    static const std::vector<std::string> tokens = {
        "<blank>", "<|en|>", "<|NEUTRAL|>", "<|withitn|>", "\xE2\x96\x81hi", "\xE2\x96\x81there", "!", "x"};
    return tokens;
}

std::vector<float> senseVoiceAudio(const std::vector<int> &codes) {
    std::vector<std::vector<float>> frames;
    for (const int code : codes) {
        std::vector<float> frame(fc::kFeatureWidth, 0.0f);
        if (code > 0)
            frame[static_cast<std::size_t>(code)] = 1.0f;
        else
            frame[0] = 1.0f; // blank
        frames.push_back(frame);
    }
    return fc::audioFromFrames(frames);
}

struct SenseVoiceSetOptions {
    bool half = false;
    std::string encoderName = "SenseVoiceSmall";
    fc::PreprocessorOptions preprocessor{"SenseVoicePreprocessor"};
    fc::SenseVoiceEncoderOptions encoder{};
};

void writeSenseVoiceSet(const fs::path &folder, SenseVoiceSetOptions options = {}) {
    options.preprocessor.halfOutput = options.preprocessor.halfOutput || options.half;
    options.encoder.halfOutput = options.encoder.halfOutput || options.half;
    options.encoder.name = options.encoderName;
    if (options.encoder.channelToId.empty())
        options.encoder.channelToId = {{0, 0}, {1, 4}, {2, 5}, {3, 6}, {4, 7}};
    if (!options.encoder.reportQueries)
        options.encoder.queryIds = {1, 2, 0, 3};
    fc::writePreprocessor(folder, options.preprocessor);
    fc::writeSenseVoiceEncoder(folder, options.encoder);
    fc::writeVocabulary(folder, senseVoiceTestTokens());
}

// Vocabulary whose ids 100 + k read "<|qk|>", for encoders that report their query ids.
void writeSenseVoiceQueryVocabulary(const fs::path &folder) {
    std::vector<std::string> tokens(200, "");
    for (int k = 0; k < 100; ++k)
        tokens[static_cast<std::size_t>(100 + k)] = "<|q" + std::to_string(k) + "|>";
    fc::writeVocabulary(folder, tokens);
}

class SenseVoiceTest : public ::testing::Test {
protected:
    test_support::TempFolder temp{"sensevoice"};
    fs::path dir = temp.path();
};

TEST(SenseVoiceTables, BucketsPrecisionsAndCollapse) {
    const std::vector<std::pair<int, int>> buckets = {{0, 128}, {600, 1024}, {1800, 1800}, {1801, 1800}};
    for (const auto &[frames, bucket] : buckets)
        EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
    for (const auto precision : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8,
                                 SenseVoiceEncoderPrecision::fp32})
        EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue(rawValue(precision)), precision);
    EXPECT_EQ(rawValue(SenseVoiceEncoderPrecision::fp32), "fp32");
    EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("int4"), std::nullopt);
    EXPECT_EQ(SenseVoiceManager::collapse({5, 5, 0, 5, 7, 7}), (std::vector<int>{5, 5, 7}));
    EXPECT_TRUE(SenseVoiceManager::collapse({0, 0}).empty());
}

TEST(SenseVoiceTags, SplitTable) {
    struct TagCase {
        std::string raw;
        SenseVoiceTranscription expected;
    };
    const std::vector<TagCase> cases = {
        {"<|NEUTRAL|><|ja|><|en|>", {"", "ja", {"NEUTRAL", "ja", "en"}}},
        {"<|Speech|><|yue|> 你好", {"你好", "yue", {"Speech", "yue"}}},
        {"<|Speech|><|withitn|>hi", {"hi", "Speech", {"Speech", "withitn"}}},
        {" \thello there\t ", {"hello there", std::nullopt, {}}},
        {"<||>a", {"a", "", {""}}},
        {"hello <|nospeech|> there", {"hello  there", "nospeech", {"nospeech"}}},
        {"\xE3\x80\x80x<|ko|>", {"\xE3\x80\x80x", "ko", {"ko"}}}, // only spaces and tabs are trimmed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(SenseVoiceManager::splitTags(c.raw), c.expected);
    }
}

TEST_F(SenseVoiceTest, SameTextFromFullAndHalfPrecisionOutputs) {
    // Query positions read <|en|> <|NEUTRAL|> blank <|withitn|>; frames: hi hi blank hi there !
    const std::vector<float> audio = senseVoiceAudio({1, 1, 0, 1, 2, 3});
    for (const bool half : {false, true}) {
        SCOPED_TRACE(half ? "16-bit" : "32-bit");
        const fs::path at = dir / (half ? "half" : "full");
        writeSenseVoiceSet(at, {.half = half});
        test_support::LogCapture log("SenseVoiceModels");
        SenseVoiceManager manager(SenseVoiceModels::load(at));
        EXPECT_TRUE(log.has("Loaded SenseVoice (encoder: fp16, vocab: 8)"));
        const auto result = manager.transcribeDetailed(audio);
        EXPECT_EQ(result.text, "hi hi there!");
        EXPECT_EQ(result.language, "en");
        EXPECT_EQ(result.tags, (std::vector<std::string>{"en", "NEUTRAL", "withitn"}));
        EXPECT_EQ(manager.transcribe(audio), "hi hi there!");
    }
}

TEST_F(SenseVoiceTest, EncoderFilesAndComputeUnitsFollowThePrecision) {
    using platform::coreml::MLComputeUnits;
    struct PrecisionCase {
        SenseVoiceEncoderPrecision precision;
        std::string encoder;
        MLComputeUnits units;
    };
    const std::vector<PrecisionCase> cases = {
        {SenseVoiceEncoderPrecision::fp16, "SenseVoiceSmall", MLComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::int8, "SenseVoiceSmall_int8", MLComputeUnits::cpuAndNeuralEngine},
        {SenseVoiceEncoderPrecision::fp32, "SenseVoiceSmall_fp32", MLComputeUnits::all},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoder);
        const fs::path at = dir / c.encoder;
        writeSenseVoiceSet(at, {.encoderName = c.encoder});
        EXPECT_TRUE(SenseVoiceModels::modelsExist(at, c.precision));
        const auto models = SenseVoiceModels::load(at, c.precision);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.encoder->configuration().computeUnits, c.units);
        EXPECT_EQ(models.encoder->url().filename(), c.encoder + ".mlmodelc");
    }
    try {
        SenseVoiceModels::load(dir / "SenseVoiceSmall", SenseVoiceEncoderPrecision::int8);
        ADD_FAILURE() << "no error";
    } catch (const ASRError &e) {
        EXPECT_EQ(e.message(), "SenseVoice model not found: SenseVoiceSmall_int8");
    }
}

TEST_F(SenseVoiceTest, QueryIdsReachTheEncoder) {
    const fs::path at = dir / "probe";
    writeSenseVoiceSet(at, {.encoder = {.vocabularySize = 200, .reportQueries = true}});
    writeSenseVoiceQueryVocabulary(at);
    const std::vector<float> audio = senseVoiceAudio({0, 0});
    SenseVoiceManager byDefault(SenseVoiceModels::load(at));
    EXPECT_EQ(byDefault.transcribeDetailed(audio).tags, (std::vector<std::string>{"q0", "q15"}));
    SenseVoiceManager chosen(SenseVoiceModels::load(at), 7, 42);
    EXPECT_EQ(chosen.transcribeDetailed(audio).tags, (std::vector<std::string>{"q7", "q42"}));
}

TEST_F(SenseVoiceTest, LongAudioIsCutTo1800Frames) {
    const fs::path at = dir / "long";
    writeSenseVoiceSet(at);
    SenseVoiceManager manager(SenseVoiceModels::load(at));
    test_support::LogCapture log("SenseVoiceManager");
    std::vector<int> codes(2000, 0);
    codes[1799] = 1;
    codes[1800] = 2; // beyond the cut
    EXPECT_EQ(manager.transcribe(senseVoiceAudio(codes)), "hi");
    EXPECT_TRUE(log.has("Audio exceeds max length; truncating 2000 → 1800 frames"));
}

TEST_F(SenseVoiceTest, FaultyOutputsAreRefusedByName) {
    struct SenseVoiceFault {
        std::string what;
        SenseVoiceSetOptions options;
        std::string detail;
    };
    const std::vector<SenseVoiceFault> cases = {
        {"no features",
         {.preprocessor = {"SenseVoicePreprocessor", "frames"}},
         "SenseVoice preprocessor produced no `features`"},
        {"no logits", {.encoder = {.output = "unnamed"}}, "SenseVoice encoder produced no `ctc_logits`"},
        {"narrow features",
         {.preprocessor = {"SenseVoicePreprocessor", "features", 112}},
         "SenseVoice preprocessor `features` has shape [1, 15, 112]; expected [1, frames, 560]"},
        {"flat logits",
         {.encoder = {.flatOutput = true}},
         "SenseVoice encoder `ctc_logits` has shape [1, 2112]; expected [1, positions, V]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path at = dir / c.what;
        writeSenseVoiceSet(at, c.options);
        SenseVoiceManager manager(SenseVoiceModels::load(at));
        try {
            manager.transcribe(senseVoiceAudio({1, 2, 3}));
            ADD_FAILURE() << "no error";
        } catch (const ASRError &e) {
            EXPECT_EQ(e.what(), "ASR processing failed: " + c.detail);
        }
    }
}

class SenseVoiceHubTest : public SenseVoiceTest {
protected:
    test_support::LocalHub hub{dir / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").c_str()};
    fs::path hubFolder = hub.root() / "VoxtaneInference" / "sensevoice-small-coreml";
    ~SenseVoiceHubTest() override { hub.releaseHeld(); }
};

TEST_F(SenseVoiceHubTest, LoadFetchesTheVocabularyAndUsesTheDefaultQueries) {
    writeSenseVoiceSet(hubFolder, {.encoder = {.vocabularySize = 200, .reportQueries = true}});
    writeSenseVoiceQueryVocabulary(hubFolder);
    const auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16, {}, {});
    const fs::path local = dir / "data" / "DuzezorEduzu" / "Models" / "sensevoice-small";
    EXPECT_EQ(SenseVoiceModels::modelFolder(), local);
    EXPECT_TRUE(fs::exists(local / "vocab.json"));
    EXPECT_EQ(manager->language(), 0);
    EXPECT_EQ(manager->textNorm(), 15);
    EXPECT_EQ(manager->transcribeDetailed(senseVoiceAudio({0})).tags,
              (std::vector<std::string>{"q0", "q15"}));
    const auto requests = hub.requests().size();
    SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16, {}, {});
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(SenseVoiceHubTest, PlainDownloadCompletesTheFolder) {
    writeSenseVoiceSet(hubFolder, {.encoderName = "SenseVoiceSmall_fp32"});
    const fs::path folder = SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp32, false, {}, {});
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp32));
    const auto requests = hub.requests().size();
    test_support::LogCapture log("SenseVoiceModels");
    EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp32, false, {}, {}), folder);
    EXPECT_EQ(hub.requests().size(), requests);
    EXPECT_TRUE(log.has("SenseVoice models already present at: " + folder.string()));
    SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp32, true, {}, {});
    EXPECT_GT(hub.requests().size(), requests);
    SenseVoiceManager manager(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp32));
    EXPECT_EQ(manager.transcribe(senseVoiceAudio({1, 2})), "hi there");
}

} // namespace sensevoice_test
