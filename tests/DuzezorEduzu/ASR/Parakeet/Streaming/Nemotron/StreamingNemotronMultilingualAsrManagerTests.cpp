#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerTestAccess.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/TempFolder.h"
#include "platform/coreml/PredictionHook.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <map>
#include <mutex>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::NemotronMultilingualStreamingConfig;
using DuzezorEduzu::NemotronMultilingualTokenizer;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

const char *const multilingualCategory = "NemotronMultilingualStreaming";

std::vector<float> multilingualValues(const MLMultiArray &array) {
    const float *data = array.dataPointer<float>();
    return {data, data + array.count()};
}

// A bare prediction network of the real feature names: h_out = h_in + 1, c_out = c_in + token.
fs::path writeMultilingualDecoder(const fs::path &folder) {
    testsupport::ModelFolderBuilder b("ios17");
    const std::vector<int64_t> stateDims{2, 1, 640};
    b.input("token", "int32", {1, 1});
    b.input("token_length", "int32", {1});
    b.input("h_in", "fp32", stateDims);
    b.input("c_in", "fp32", stateDims);
    b.op("cast", {{"x", "token"}, {"dtype", b.constString("m_to_fp32", "fp32")}}, {"m_token", "fp32", {1, 1}});
    b.op("mul", {{"x", "token_length"}, {"y", b.constInt("m_nothing", 0)}}, {"m_unused", "int32", {1}});
    b.op("add", {{"x", "h_in"}, {"y", b.constFloat("m_one", "fp32", 1.0)}}, {"h_out", "fp32", stateDims});
    b.op("add", {{"x", "c_in"}, {"y", "m_token"}}, {"c_out", "fp32", stateDims});
    b.output("h_out").output("c_out");
    return b.write(folder, "decoder");
}

class MultilingualManagerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"multilingual-manager"};
    Manager manager;

    // Tags <en> = 20 and <de> = 21; <fr> has no tag piece.
    void plantTokenizerAndDecoder() {
        const fs::path vocab = folder.path() / "tokenizer.json";
        std::ofstream(vocab) << nlohmann::json{{"1", "\xE2\x96\x81hi"}, {"20", "<en>"}, {"21", "<de>"}}.dump();
        Access::setTokenizer(manager, std::make_shared<NemotronMultilingualTokenizer>(vocab, std::set<std::int64_t>{20, 21}));
        Access::setDecoder(manager, MLModel::load(writeMultilingualDecoder(folder.path())));
    }
};

TEST_F(MultilingualManagerTest, NewManagerHoldsTheBuiltInState) {
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(manager.currentPromptIdValue(), 101);
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    EXPECT_FALSE(manager.forcedPrefixEnabled());
    EXPECT_FALSE(manager.appendTerminalPunctuation());
    EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig{});
    EXPECT_EQ(Access::lastToken(manager), 13087);
    EXPECT_FALSE(Access::isReady(manager));
    for (const std::int64_t counter :
         {manager.chunkCount(), manager.vadSkipCount(), manager.specWindowsTotal(), manager.specWindowsAllBlank(),
          manager.specWindowsHitNonBlank(), manager.detectedBlankSpanCount(), manager.blankRescueCount()})
        EXPECT_EQ(counter, 0);
    EXPECT_EQ(manager.prepNanos() + manager.encNanos() + manager.decNanos(), 0u);
    EXPECT_EQ(manager.mlConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);

    platform::coreml::MLModelConfiguration given;
    given.computeUnits = MLComputeUnits::cpuOnly;
    const Manager configured(given);
    EXPECT_EQ(configured.mlConfiguration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(configured.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
}

TEST_F(MultilingualManagerTest, LanguageAndPromptSetters) {
    test_support::LogCapture log(multilingualCategory);
    manager.setLanguage(std::nullopt);
    EXPECT_TRUE(log.has("Prompt id set to 101 for language auto"));

    NemotronMultilingualStreamingConfig config;
    config.promptDictionary = {{"en", 1}, {"huge", std::int64_t{1} << 40}};
    Access::setConfig(manager, config);
    manager.setPromptId(7);
    EXPECT_EQ(manager.promptId(), 7);
    manager.setLanguage("en_US");
    EXPECT_EQ(manager.promptId(), 1);
    EXPECT_TRUE(log.has("Prompt id set to 1 for language en_US"));
    manager.setLanguage(std::nullopt);
    EXPECT_EQ(manager.promptId(), 101);

    // 32-bit prompt ids: clamped with a warning, never wrapped.
    const struct {
        std::int64_t given;
        std::int64_t stored;
    } cases[] = {
        {std::int64_t{1} << 40, std::numeric_limits<std::int32_t>::max()},
        {-(std::int64_t{1} << 40), std::numeric_limits<std::int32_t>::min()},
        {-5, -5},
    };
    for (const auto &testCase : cases) {
        const auto warnings = log.containing("does not fit 32 bits").size();
        manager.setPromptId(testCase.given);
        EXPECT_EQ(manager.promptId(), testCase.stored) << testCase.given;
        EXPECT_EQ(log.containing("does not fit 32 bits").size(), warnings + (testCase.given == testCase.stored ? 0 : 1));
    }
    manager.setLanguage("huge");
    EXPECT_EQ(manager.promptId(), std::numeric_limits<std::int32_t>::max());

    manager.recordDetectedLanguage("fr");
    manager.recordDetectedLanguage("de");
    EXPECT_EQ(manager.detectedLanguage(), "fr");
}

TEST_F(MultilingualManagerTest, ForcedPrefixBeforeLoadingSeedsNothing) {
    test_support::LogCapture log(multilingualCategory);
    manager.setLanguage("en");
    manager.setForcedPrefix(true);
    EXPECT_TRUE(manager.forcedPrefixEnabled());
    EXPECT_TRUE(log.has("Forced prefix enabled"));
    EXPECT_TRUE(log.containing("Forced prefix:").empty());
    EXPECT_EQ(Access::lastToken(manager), 13087);
    EXPECT_EQ(Access::hState(manager), nullptr);
    manager.setForcedPrefix(false);
    EXPECT_TRUE(log.has("Forced prefix disabled"));
}

TEST_F(MultilingualManagerTest, ResetOnANeverLoadedManagerBuildsTheBuiltInShapes) {
    Access::dirtyStream(manager);
    manager.reset();
    ASSERT_NE(Access::cacheChannel(manager), nullptr);
    EXPECT_EQ(Access::cacheChannel(manager)->shape(), (std::vector<std::int64_t>{1, 24, 56, 1024}));
    EXPECT_EQ(Access::cacheTime(manager)->shape(), (std::vector<std::int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(Access::cacheLen(manager)->dataPointer<std::int32_t>()[0], 1);
    for (const auto &state : {Access::hState(manager), Access::cState(manager)}) {
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->shape(), (std::vector<std::int64_t>{2, 1, 640}));
        const auto values = multilingualValues(*state);
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0f; }));
    }
    EXPECT_EQ(Access::lastToken(manager), 13087);
    EXPECT_FALSE(Access::hasEncoderState(manager));
    // The utterance goes; the last finish and the lifetime counters stay.
    EXPECT_EQ(Access::tokenCount(manager), 0u);
    EXPECT_EQ(Access::processedChunks(manager), 0);
    EXPECT_EQ(Access::absoluteFrameBase(manager), 0);
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    EXPECT_FALSE(Access::rescueSpanOpen(manager));
    EXPECT_EQ(manager.blankRescueCount() + manager.detectedBlankSpanCount(), 0);
    EXPECT_EQ(Access::lastFinishTokenCount(manager), 9);
    EXPECT_EQ(manager.chunkCount(), 4);
}

TEST_F(MultilingualManagerTest, ForcedPrefixSeedsThePredictionNetworkWithTheTag) {
    plantTokenizerAndDecoder();
    manager.reset();
    test_support::LogCapture log(multilingualCategory);

    // No language: nothing happens.
    manager.setForcedPrefix(true);
    EXPECT_EQ(Access::lastToken(manager), 13087);
    EXPECT_TRUE(log.containing("Forced prefix:").empty());

    // No tag piece: one line per attempt, state untouched.
    manager.setLanguage("fr");
    manager.reset();
    EXPECT_EQ(log.containing("Forced prefix: no lang-tag token for fr; skipping seed").size(), 2u);
    EXPECT_EQ(Access::lastToken(manager), 13087);
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);

    manager.setLanguage("en");
    EXPECT_EQ(Access::lastToken(manager), 20);
    EXPECT_EQ(manager.detectedLanguage(), "en");
    EXPECT_TRUE(log.has("Forced prefix: seeded decoder with lang-tag token id 20 for en"));
    EXPECT_EQ(multilingualValues(*Access::hState(manager)).front(), 1.0f);
    EXPECT_EQ(multilingualValues(*Access::cState(manager)).front(), 20.0f);

    // Mid-stream: the new tag goes through the network from its current state, nothing is reset.
    const auto caches = Access::cacheChannel(manager);
    manager.setLanguage("de");
    EXPECT_EQ(Access::lastToken(manager), 21);
    EXPECT_EQ(multilingualValues(*Access::hState(manager)).front(), 2.0f);
    EXPECT_EQ(multilingualValues(*Access::cState(manager)).front(), 41.0f);
    EXPECT_EQ(Access::cacheChannel(manager), caches);
    EXPECT_EQ(manager.detectedLanguage(), "en"); // the first language stays

    // reset seeds again from zero state.
    manager.reset();
    EXPECT_EQ(Access::lastToken(manager), 21);
    EXPECT_EQ(manager.detectedLanguage(), "de");
    EXPECT_EQ(multilingualValues(*Access::hState(manager)).front(), 1.0f);
    EXPECT_EQ(Access::tokenCount(manager), 0u);
}

TEST_F(MultilingualManagerTest, CleanupDropsTheModelsAndTheStreamingState) {
    plantTokenizerAndDecoder();
    manager.reset();
    test_support::LogCapture log(multilingualCategory);
    manager.cleanup();
    EXPECT_TRUE(log.has("StreamingNemotronMultilingualAsrManager resources cleaned up"));
    EXPECT_EQ(Access::cacheChannel(manager), nullptr);
    EXPECT_EQ(Access::hState(manager), nullptr);
    EXPECT_FALSE(Access::isReady(manager));
}

// Counts the predictions each model is asked for, and records the encoder_proj shapes it saw.
class MultilingualPredictionCounter {
public:
    MultilingualPredictionCounter() {
        platform::coreml::setPredictionHookForTesting(
            [this](const MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                std::lock_guard lock(mutex_);
                ++counts_[&model];
                if (const auto proj = input.featureValue("encoder_proj"); proj && proj->multiArrayValue())
                    projShapes_.push_back(proj->multiArrayValue()->shape());
            });
    }
    ~MultilingualPredictionCounter() { platform::coreml::setPredictionHookForTesting({}); }
    int count(const std::shared_ptr<MLModel> &model) const {
        std::lock_guard lock(mutex_);
        const auto found = counts_.find(model.get());
        return found == counts_.end() ? 0 : found->second;
    }
    int total() const {
        std::lock_guard lock(mutex_);
        int sum = 0;
        for (const auto &[model, count] : counts_)
            sum += count;
        return sum;
    }
    std::vector<std::vector<std::int64_t>> projShapes() const {
        std::lock_guard lock(mutex_);
        return projShapes_;
    }

private:
    mutable std::mutex mutex_;
    std::map<const MLModel *, int> counts_;
    std::vector<std::vector<std::int64_t>> projShapes_;
};

// The models here reject the warm-up's dummy inputs (wrong names and shapes), which the warm-up must
// swallow; the counter sees every attempt all the same.
TEST_F(MultilingualManagerTest, WarmUpRunsEachModelOnceAndSwallowsFailures) {
    const fs::path decoderFolder = writeMultilingualDecoder(folder.path());
    const auto load = [&] { return MLModel::load(decoderFolder); };
    manager.reset();

    {
        SCOPED_TRACE("encoder and argmax model");
        const Access::Models models{.encoder = load(), .decoderJoint = load(), .decoderJointArgmax = load()};
        Access::setModels(manager, models);
        MultilingualPredictionCounter counter;
        test_support::LogCapture log(multilingualCategory);
        Access::warmup(manager);
        EXPECT_EQ(counter.count(models.encoder), 1);
        EXPECT_EQ(counter.count(models.decoderJointArgmax), 1);
        EXPECT_EQ(counter.total(), 2);
        EXPECT_TRUE(log.has("Model warm-up complete"));
    }
    {
        SCOPED_TRACE("encoder, bare pair and batched joint");
        const Access::Models models{
            .encoder = load(), .decoder = load(), .joint = load(), .jointNoEncProjBatched = load()};
        Access::setModels(manager, models);
        MultilingualPredictionCounter counter;
        Access::warmup(manager);
        for (const auto &model : {models.encoder, models.decoder, models.joint, models.jointNoEncProjBatched})
            EXPECT_EQ(counter.count(model), 1);
        EXPECT_EQ(counter.total(), 4);
        EXPECT_EQ(counter.projShapes(), (std::vector<std::vector<std::int64_t>>{{1, 8, 640}}));
    }
    {
        SCOPED_TRACE("no encoder");
        Access::setModels(manager, {.decoderJoint = load()});
        MultilingualPredictionCounter counter;
        test_support::LogCapture log(multilingualCategory);
        Access::warmup(manager);
        EXPECT_EQ(counter.total(), 0);
        EXPECT_TRUE(log.lines().empty());
    }
}

} // namespace
