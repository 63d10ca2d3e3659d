#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using DuzezorEduzu::ASRError;
using DuzezorEduzu::UnifiedConfig;
using DuzezorEduzu::UnifiedRnntDecoder;
using Emission = UnifiedRnntDecoder::Emission;
using platform::coreml::MLModel;

class UnifiedRnntDecoderTest : public testing::Test {
protected:
    test_support::TempFolder folder{"unified-decoder"};

    UnifiedRnntDecoder make(const unifiedkit::JointOptions &joint = {}, const std::string &name = "m") {
        const auto dir = folder.path() / name;
        std::filesystem::create_directories(dir);
        return UnifiedRnntDecoder(MLModel::load(unifiedkit::writeDecoder(dir)),
                                  MLModel::load(unifiedkit::writeJoint(dir, 16, joint)),
                                  UnifiedConfig::withContext(70, 13, 13));
    }

    struct Snapshot {
        std::int32_t lastToken;
        std::vector<float> h, c;
        bool operator==(const Snapshot &) const = default;
    };
    static Snapshot snapshot(const UnifiedRnntDecoder &decoder) {
        return {decoder.lastToken(), decoder.hState()->toFloatVector(), decoder.cState()->toFloatVector()};
    }
};

TEST_F(UnifiedRnntDecoderTest, StartsFromBlankAndZeroStateAndKeepsTheStateBeforeTheLastToken) {
    auto decoder = make();
    EXPECT_EQ(decoder.lastToken(), 1024);
    EXPECT_EQ(decoder.hState()->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    const auto emissions = decoder.decode(*unifiedkit::codedEncoderArray({4}), 0, 1, 0);
    EXPECT_EQ(emissions, (std::vector<Emission>{{4, 0, 0.75f}}));
    // The state is the one after consuming the blank from zero: h = 0 + 1, c = 0 + 1024.
    EXPECT_EQ(decoder.lastToken(), 4);
    EXPECT_EQ(decoder.hState()->value(0), 1.0);
    EXPECT_EQ(decoder.cState()->value(1279), 1024.0);
    decoder.reset();
    EXPECT_EQ(snapshot(decoder),
              (Snapshot{1024, std::vector<float>(1280, 0.0f), std::vector<float>(1280, 0.0f)}));
}

TEST_F(UnifiedRnntDecoderTest, BlankFramesAndEmptyRangesChangeNothing) {
    auto decoder = make();
    decoder.decode(*unifiedkit::codedEncoderArray({6}), 0, 1, 0);
    const Snapshot before = snapshot(decoder);
    EXPECT_TRUE(decoder.decode(*unifiedkit::codedEncoderArray({0, 0, 0, 0}), 0, 4, 0).empty());
    EXPECT_EQ(snapshot(decoder), before);
    EXPECT_TRUE(decoder.decode(*unifiedkit::codedEncoderArray({8, 8}), 1, 1, 0).empty());
    EXPECT_EQ(snapshot(decoder), before);
}

TEST_F(UnifiedRnntDecoderTest, AJointThatNeverStopsGivesTheMostSymbolsPerFrame) {
    auto decoder = make({.withProb = false, .repeatForever = true});
    const auto emissions = decoder.decode(*unifiedkit::codedEncoderArray({5, 0, 7}), 0, 3, 0);
    ASSERT_EQ(emissions.size(), 20u);
    for (std::size_t i = 0; i < emissions.size(); ++i)
        EXPECT_EQ(emissions[i], (Emission{i < 10 ? 5 : 7, i < 10 ? 0 : 2, 0.0f})) << i;
}

TEST_F(UnifiedRnntDecoderTest, SplitRangesDecodeAsOneAndFramesAreGlobal) {
    const std::vector<int> codes{4, 0, 6, 6, 0, 8, 3, 0, 10, 12};
    const auto encoded = unifiedkit::codedEncoderArray(codes);
    auto whole = make({}, "whole");
    const auto all = whole.decode(*encoded, 0, 10, 70);
    auto split = make({}, "split");
    auto parts = split.decode(*encoded, 0, 5, 70);
    const auto rest = split.decode(*encoded, 5, 10, 70);
    parts.insert(parts.end(), rest.begin(), rest.end());
    EXPECT_EQ(parts, all);
    EXPECT_EQ(snapshot(split), snapshot(whole));
    // Frame 3 holds a repeat of 6 (given once); 5 holds 8 and is reported as frame 75.
    EXPECT_EQ(all, (std::vector<Emission>{{4, 70, 0.75f},
                                          {6, 72, 0.75f},
                                          {8, 75, 0.75f},
                                          {3, 76, 0.75f},
                                          {10, 78, 0.75f},
                                          {12, 79, 0.75f}}));
}

TEST_F(UnifiedRnntDecoderTest, AFailurePartWayLeavesTheStateAsBeforeTheCall) {
    auto decoder = make();
    decoder.decode(*unifiedkit::codedEncoderArray({4}), 0, 1, 0);
    const Snapshot before = snapshot(decoder);
    {
        streamingkit::PredictionCounter counter([](const std::string &model, int call) {
            return model == "parakeet_unified_joint_decision_single_step.mlmodelc" && call == 3;
        });
        EXPECT_THROW(decoder.decode(*unifiedkit::codedEncoderArray({6, 8, 10}), 0, 3, 0), std::runtime_error);
    }
    EXPECT_EQ(snapshot(decoder), before);
    {
        streamingkit::PredictionCounter counter([](const std::string &model, int call) {
            return model == "parakeet_unified_decoder.mlmodelc" && call == 2;
        });
        EXPECT_THROW(decoder.decode(*unifiedkit::codedEncoderArray({6, 8, 10}), 0, 3, 0), std::runtime_error);
    }
    EXPECT_EQ(snapshot(decoder), before);
}

TEST_F(UnifiedRnntDecoderTest, ArraysAndRangesOutsideTheOutputAreProcessingFailures) {
    auto decoder = make();
    auto rank2 = std::make_shared<platform::coreml::MLMultiArray>(
        std::vector<std::int64_t>{16, 4}, platform::coreml::MLMultiArrayDataType::Float32);
    const auto encoded = unifiedkit::codedEncoderArray({4, 6, 8});
    struct RangeCase {
        const platform::coreml::MLMultiArray *array;
        std::int64_t begin, end;
    };
    for (const auto &c : {RangeCase{rank2.get(), 0, 1}, RangeCase{encoded.get(), 0, 4},
                          RangeCase{encoded.get(), -1, 2}, RangeCase{encoded.get(), 2, 9}}) {
        try {
            decoder.decode(*c.array, c.begin, c.end, 0);
            ADD_FAILURE() << c.begin << ".." << c.end;
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        }
    }
    EXPECT_EQ(decoder.lastToken(), 1024);
}

// A decoder or joint with the wrong outputs.
std::filesystem::path unifiedBrokenModel(const std::filesystem::path &dir, bool decoder, bool emptyTokenId) {
    testsupport::ModelFolderBuilder b("ios17");
    if (decoder) {
        b.input("targets", "int32", {1, 1});
        b.input("target_length", "int32", {1});
        b.input("h_in", "fp32", {2, 1, 640});
        b.input("c_in", "fp32", {2, 1, 640});
        b.op("add", {{"x", "h_in"}, {"y", "c_in"}}, {"decoder", "fp32", {2, 1, 640}});
        b.output("decoder"); // no h_out, c_out
        return b.write(dir, "parakeet_unified_decoder");
    }
    b.input("encoder_step", "fp32", {1, 16, 1});
    b.input("decoder_step", "fp32", {1, 640, 1});
    b.op("slice_by_index",
         {{"x", "encoder_step"},
          {"begin", b.constInts("k_b", {0, 0, 0})},
          {"end", b.constInts("k_e", {1, emptyTokenId ? 0 : 1, 1})}},
         {emptyTokenId ? "token_id" : "token", "fp32", {1, emptyTokenId ? 0 : 1, 1}});
    b.output(emptyTokenId ? "token_id" : "token");
    return b.write(dir, "parakeet_unified_joint_decision_single_step");
}

// The good joint, its "token_id" always `id`.
std::filesystem::path unifiedJointReturning(const std::filesystem::path &dir, int64_t id) {
    const auto joint = unifiedkit::writeJoint(dir, 16);
    test_support::setModelOutputValue(joint, "token_id", id);
    return joint;
}

TEST_F(UnifiedRnntDecoderTest, MissingOutputsNameTheModel) {
    const auto dir = folder.path() / "broken";
    std::filesystem::create_directories(dir);
    const auto goodDecoder = MLModel::load(unifiedkit::writeDecoder(dir / "good"));
    const auto goodJoint = MLModel::load(unifiedkit::writeJoint(dir / "good", 16));
    struct BrokenCase {
        std::shared_ptr<MLModel> decoder, joint;
        std::string message;
    };
    const std::vector<BrokenCase> cases = {
        {MLModel::load(unifiedBrokenModel(dir / "d", true, false)), goodJoint,
         "ASR processing failed: Unified decoder failed: `h_out` is missing"},
        {goodDecoder, MLModel::load(unifiedBrokenModel(dir / "j", false, false)),
         "ASR processing failed: Unified joint decision missing token_id"},
        {goodDecoder, MLModel::load(unifiedBrokenModel(dir / "e", false, true)),
         "ASR processing failed: Unified joint decision returned an empty token_id"},
        // Ids no token or blank has, which the text would drop without a word.
        {goodDecoder, MLModel::load(unifiedJointReturning(dir / "minus", -1)),
         "ASR processing failed: Unified joint decision returned a token_id out of range: \"token_id\" holds "
         "-1.0, outside the vocabulary and blank (0-1024)"},
        {goodDecoder, MLModel::load(unifiedJointReturning(dir / "past", 1025)),
         "ASR processing failed: Unified joint decision returned a token_id out of range: \"token_id\" holds "
         "1025.0, outside the vocabulary and blank (0-1024)"},
    };
    for (const auto &c : cases) {
        UnifiedRnntDecoder decoder(c.decoder, c.joint, UnifiedConfig::withContext(70, 13, 13));
        try {
            decoder.decode(*unifiedkit::codedEncoderArray({4}), 0, 1, 0);
            ADD_FAILURE() << c.message;
        } catch (const ASRError &error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(decoder.lastToken(), 1024);
    }
}

} // namespace
