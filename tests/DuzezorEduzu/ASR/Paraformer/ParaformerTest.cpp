#include "tests/DuzezorEduzu/ASR/Paraformer/ParaformerTestModels.h"

#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Cohere/CohereAsrError.h"
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerCif.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerConfig.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerPrecision.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/CanaryModelFixture.h"
#include "tests/support/CohereModelFixture.h"
#include "tests/support/FrameCodedModels.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace paraformer_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
namespace fc = testsupport::framecoded;

class ParaformerTest : public ::testing::Test {
protected:
    test_support::TempFolder temp{"paraformer"};
    fs::path dir = temp.path();

    fs::path folder(const std::string &name) {
        const fs::path path = dir / name;
        fs::create_directories(path);
        return path;
    }
    static void writeText(const fs::path &path, const std::string &text) { std::ofstream(path) << text; }
};

TEST(ParaformerTables, BucketsAndPrecisions) {
    const std::vector<std::pair<int, int>> buckets = {{0, 128},   {1, 128},     {128, 128},
                                                      {129, 256}, {1800, 1800}, {5000, 1800}};
    for (const auto &[frames, bucket] : buckets)
        EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
    EXPECT_EQ(rawValue(ParaformerPrecision::fp16), "fp16");
    EXPECT_EQ(rawValue(ParaformerPrecision::int8), "int8");
    EXPECT_EQ(paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(paraformerPrecisionFromRawValue("fp16"), ParaformerPrecision::fp16);
    EXPECT_EQ(paraformerPrecisionFromRawValue("fp32"), std::nullopt);
    EXPECT_EQ(paraformerPrecisionFromRawValue("FP16"), std::nullopt);
}

TEST_F(ParaformerTest, VocabularyForms) {
    struct VocabularyCase {
        std::string json;
        std::map<int64_t, std::string> expected;
        bool fails;
    };
    const std::vector<VocabularyCase> cases = {
        {R"(["a","b","c","d"])", {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}}, false},
        {R"({"3":"x","+4":"y","q":"z"})", {{3, "x"}, {4, "y"}}, false},
        {R"({"-2":"n","99999999999999999999999":"big"})", {{-2, "n"}}, false},
        {R"([])", {}, false},
        {R"(["a",1])", {}, true},
        {R"({"1":2})", {}, true},
        {R"(not json)", {}, true},
    };
    const fs::path at = folder("vocab");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        writeText(at / "vocab.json", c.json);
        try {
            EXPECT_EQ(ParaformerModels::loadVocabulary(at), c.expected);
            EXPECT_FALSE(c.fails);
        } catch (const ASRError &e) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(
                e.what(),
                std::string("ASR processing failed: Failed to parse vocab.json (expected array or dict)"));
        }
    }
    fs::remove(at / "vocab.json");
    EXPECT_THROW(ParaformerModels::loadVocabulary(at), std::system_error);
}

TEST_F(ParaformerTest, EmptyVocabularyLoadsAndIsCounted) {
    const fs::path at = folder("models");
    paraformertest::writeSet(at, {.withVocabulary = false});
    fc::writeVocabulary(at, {});
    test_support::LogCapture log("ParaformerModels");
    const auto models = ParaformerModels::load(at);
    EXPECT_TRUE(models.vocabulary.empty());
    EXPECT_TRUE(log.has("Loaded Paraformer (encoder/decoder: fp16, vocab: 0)"));
    using platform::coreml::MLComputeUnits;
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.cifAlphas->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST(ParaformerCifTest, FiresAndIntegratedVectors) {
    const std::vector<std::vector<float>> frames = {{1, 0}, {0, 1}, {1, 1}};
    const auto three = ParaformerCif::integrateAndFireWithFireFrames(frames, {0.6f, 0.6f, 0.6f});
    EXPECT_EQ(three.fireFrames, (std::vector<int>{1, 3}));
    ASSERT_EQ(three.embeds.size(), 2u);
    EXPECT_FLOAT_EQ(three.embeds[0][0], 0.6f);
    EXPECT_FLOAT_EQ(three.embeds[0][1], 0.6f - 0.2f);
    // 0.2 of frame 1 carried, then 0.6 of frame 2; the tail adds a zero frame.
    EXPECT_FLOAT_EQ(three.embeds[1][0], 0.6f);
    EXPECT_FLOAT_EQ(three.embeds[1][1], (1.2f - 1.0f) + 0.6f);

    const auto heavy = ParaformerCif::integrateAndFireWithFireFrames({{2, 4}}, {2.5f});
    EXPECT_EQ(heavy.fireFrames, (std::vector<int>{0, 1}));
    ASSERT_EQ(heavy.embeds.size(), 2u);
    EXPECT_EQ(heavy.embeds[0], (std::vector<float>{2, 4}));
    EXPECT_EQ(heavy.embeds[1], (std::vector<float>{3, 6}));

    const auto none = ParaformerCif::integrateAndFireWithFireFrames({{1}, {1}}, {0.25f, 0.29f});
    EXPECT_TRUE(none.embeds.empty());
    EXPECT_TRUE(ParaformerCif::integrateAndFireWithFireFrames({{1}}, {0.55f}).fireFrames ==
                std::vector<int>{1});
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames({{1}, {1}}, {0.5f}), std::invalid_argument);
}

TEST_F(ParaformerTest, SameTextFromFullAndHalfPrecisionOutputs) {
    const std::vector<float> audio = paraformertest::audioFor({1, 2, 3, 4, 5});
    for (const bool half : {false, true}) {
        SCOPED_TRACE(half ? "16-bit" : "32-bit");
        const fs::path at = folder(half ? "half" : "full");
        paraformertest::writeSet(at, {.half = half});
        ParaformerManager manager(ParaformerModels::load(at));
        // A "@@" piece continues into the next, on both roads.
        EXPECT_EQ(manager.transcribe(audio), "你好 helloworld");
        const auto segments = manager.transcribeWithTimestamps(audio);
        std::vector<std::string> texts;
        for (const auto &segment : segments)
            texts.push_back(segment.text);
        EXPECT_EQ(texts, (std::vector<std::string>{"你", "好", "hello", "world"}));
    }
}

TEST_F(ParaformerTest, TooLittleWeightGivesNothingWithoutTheDecoder) {
    const fs::path at = folder("quiet");
    // A decoder without "logits" would fail if it ran.
    paraformertest::writeSet(at, {.decoder = {.output = "unnamed"}});
    ParaformerManager manager(ParaformerModels::load(at));
    const auto audio =
        fc::audioFromFrames({paraformertest::frame(0.25f, 1), paraformertest::frame(0.29f, 1)});
    EXPECT_EQ(manager.transcribe(audio), "");
    EXPECT_TRUE(manager.transcribeWithTimestamps(audio).empty());
}

TEST_F(ParaformerTest, LongAudioIsCutTo512Frames) {
    const fs::path at = folder("long");
    std::vector<std::string> tokens;
    for (int i = 0; i < 600; ++i)
        tokens.push_back("<" + std::to_string(i) + ">");
    // Only bucket 512 is accepted, and every decoder row names the frame count it was given.
    paraformertest::writeSet(at, {.encoder = {.buckets = {512}},
                                  .decoder = {.vocabularySize = 600, .reportFrames = true},
                                  .withVocabulary = false});
    fc::writeVocabulary(at, tokens);
    ParaformerManager manager(ParaformerModels::load(at));
    test_support::LogCapture log("ParaformerManager");
    const std::vector<float> audio =
        fc::audioFromFrames(std::vector<std::vector<float>>(600, paraformertest::frame(0.5f, 1)));
    std::string expected;
    for (int i = 0; i < ParaformerConfig::decoderMaxTokens; ++i)
        expected += "<512>";
    EXPECT_EQ(manager.transcribe(audio), expected);
    EXPECT_TRUE(log.has("audio too long (600 frames); truncating to 512"));
}

TEST_F(ParaformerTest, FaultyOutputsAreRefusedByName) {
    struct FaultCase {
        std::string what;
        paraformertest::SetOptions options;
        std::string detail;
    };
    const std::vector<FaultCase> cases = {
        {"no features",
         {.preprocessor = {"ParaformerPreprocessor", "frames"}},
         "Paraformer preprocessor produced no `features`"},
        {"no enc_out", {.encoder = {.output = "hidden"}}, "Paraformer encoder produced no `enc_out`"},
        {"no alphas", {.alphas = {.output = "weights_out"}}, "Paraformer CifAlphas produced no `alphas`"},
        {"no logits", {.decoder = {.output = "unnamed"}}, "Paraformer decoder produced no `logits`"},
        {"narrow features",
         {.preprocessor = {"ParaformerPreprocessor", "features", 80}},
         "Paraformer preprocessor `features` has shape [1, 28, 80]; expected [1, frames, 560]"},
        {"narrow encoder rows",
         {.encoder = {.width = 256}},
         "Paraformer encoder `enc_out` has shape [1, 128, 256]; expected [1, at least 4, 512]"},
        {"too few alphas",
         {.alphas = {.frameLimit = 1}},
         "Paraformer CifAlphas `alphas` has shape [1, 1]; expected [1, at least 4]"},
        {"too few logit rows",
         {.decoder = {.rowLimit = 1}},
         "Paraformer decoder `logits` has shape [1, 1, 8]; expected [1, at least 2, V]"},
    };
    const std::vector<float> audio = paraformertest::audioFor({1, 2});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path at = folder(c.what);
        paraformertest::writeSet(at, c.options);
        ParaformerManager manager(ParaformerModels::load(at));
        try {
            manager.transcribe(audio);
            ADD_FAILURE() << "no error";
        } catch (const ASRError &e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(e.what(), "ASR processing failed: " + c.detail);
        }
    }
}

TEST_F(ParaformerTest, MissingModelsAreNamed) {
    const fs::path at = folder("int8only");
    paraformertest::writeSet(at, {.int8 = true});
    EXPECT_FALSE(ParaformerModels::modelsExist(at, ParaformerPrecision::fp16));
    EXPECT_TRUE(ParaformerModels::modelsExist(at, ParaformerPrecision::int8));
    try {
        ParaformerModels::load(at, ParaformerPrecision::fp16);
        ADD_FAILURE() << "no error";
    } catch (const ASRError &e) {
        EXPECT_EQ(e.message(), "Paraformer model not found: ParaformerEncoder");
    }
    ParaformerManager manager(ParaformerModels::load(at, ParaformerPrecision::int8));
    EXPECT_EQ(manager.transcribe(paraformertest::audioFor({2, 1})), "好你");
}

// Every recogniser family of this group that takes samples directly refuses NaN and infinite samples
// with an error, rather than letting one poisoned window turn into missing or invented text.
namespace nonfinite {

// A recogniser over generated models, and finite audio it transcribes to `expected`.
struct Recogniser {
    std::function<std::string(const std::vector<float> &)> transcribe;
    std::vector<float> audio;
    std::string expected;
};

Recogniser canary(const fs::path &folder) {
    namespace cf = testsupport::canary;
    cf::writeSet(folder, {.decoder = cf::codeFirst({{20, 21}, {21, 3}})});
    auto manager =
        std::make_shared<CanaryManager>(CanaryModels::load(folder, CanaryPrecision::int4),
                                        std::vector<int32_t>{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13});
    return {[manager](const std::vector<float> &audio) { return manager->transcribe(std::span(audio)); },
            cf::audioWithCodes(32000, {{0, 20}}), "w20 w21"};
}

Recogniser paraformer(const fs::path &folder) {
    paraformertest::writeSet(folder);
    auto manager = std::make_shared<ParaformerManager>(ParaformerModels::load(folder));
    return {[manager](const std::vector<float> &audio) { return manager->transcribe(std::span(audio)); },
            paraformertest::audioFor({1, 2}), "你好"};
}

Recogniser paraformerTimestamps(const fs::path &folder) {
    paraformertest::writeSet(folder);
    auto manager = std::make_shared<ParaformerManager>(ParaformerModels::load(folder));
    return {[manager](const std::vector<float> &audio) {
                std::string text;
                for (const auto &segment : manager->transcribeWithTimestamps(std::span(audio)))
                    text += segment.text;
                return text;
            },
            paraformertest::audioFor({1, 2}), "你好"};
}

Recogniser senseVoice(const fs::path &folder) {
    fc::writePreprocessor(folder, {"SenseVoicePreprocessor"});
    fc::writeSenseVoiceEncoder(folder, {.channelToId = {{0, 0}, {1, 4}}, .queryIds = {1, 2, 0, 3}});
    fc::writeVocabulary(folder, {"<blank>", "<|en|>", "<|NEUTRAL|>", "<|withitn|>", "\xE2\x96\x81hi"});
    auto manager = std::make_shared<SenseVoiceManager>(SenseVoiceModels::load(folder));
    std::vector<float> frame(fc::kFeatureWidth, 0.0f);
    frame[1] = 1.0f;
    return {[manager](const std::vector<float> &audio) { return manager->transcribe(std::span(audio)); },
            fc::audioFromFrames({frame}), "hi"};
}

Recogniser cohere(const fs::path &folder) {
    test_support::cohereTestEncoder(folder);
    test_support::cohereTestDecoder(folder, {.steps = {7, 8, 3, 9, 10, 3, 11, 12, 3, 20, 3}});
    test_support::cohereTestVocabulary(folder, R"({"20": "\u2581one"})");
    auto models = std::make_shared<CoherePipeline::LoadedModels>(
        CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                   platform::coreml::MLComputeUnits::cpuOnly));
    auto pipeline = std::make_shared<CoherePipeline>(
        std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config{
            16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f}));
    return {[models, pipeline](const std::vector<float> &audio) {
                return pipeline
                    ->transcribeLong(audio, *models, CohereAsrConfig::Language::english, 5, 1.0f, 0)
                    .text;
            },
            std::vector<float>(1600, 0.25f), "one"};
}

TEST(OtherRecognisersTest, EveryFamilyRefusesNaNAndInfiniteSamples) {
    const struct {
        const char *family;
        Recogniser (*make)(const fs::path &);
    } families[] = {
        {"Canary", canary},
        {"Paraformer", paraformer},
        {"Paraformer with timestamps", paraformerTimestamps},
        {"SenseVoice", senseVoice},
        {"Cohere", cohere},
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (const auto &family : families) {
        SCOPED_TRACE(family.family);
        test_support::TempFolder folder{"nonfinite"};
        const Recogniser recogniser = family.make(folder.path());
        EXPECT_EQ(recogniser.transcribe(recogniser.audio), recogniser.expected);
        for (const auto &[at, value] : {std::pair<std::size_t, float>{0, nan},
                                        {recogniser.audio.size() / 2, inf},
                                        {recogniser.audio.size() - 1, -inf}}) {
            SCOPED_TRACE("sample " + std::to_string(at) + " = " + std::to_string(value));
            std::vector<float> audio = recogniser.audio;
            audio[at] = value;
            try {
                const std::string text = recogniser.transcribe(audio);
                ADD_FAILURE() << "transcribed to \"" << text << "\" without an error";
            } catch (const std::exception &error) {
                EXPECT_NE(std::string(error.what()).find("Audio samples must be finite numbers"),
                          std::string::npos)
                    << error.what();
                EXPECT_TRUE(dynamic_cast<const ASRError *>(&error) ||
                            dynamic_cast<const CohereAsrError *>(&error))
                    << error.what();
            }
        }
        // The refusal leaves the recogniser usable.
        EXPECT_EQ(recogniser.transcribe(recogniser.audio), recogniser.expected);
    }
}

} // namespace nonfinite

} // namespace paraformer_test
