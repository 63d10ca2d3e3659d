#include "DuzezorEduzu/ASR/Parakeet/Streaming/RnntDecoder.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/RnntDecoderError.h"
#include "StreamingModelKit.h"
#include "platform/coreml/Float16.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using DuzezorEduzu::DecodeResult;
using DuzezorEduzu::RnntDecoder;
using DuzezorEduzu::RnntDecoderError;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using streamingkit::DecoderLayout;

constexpr int rnntWidth = 8;
constexpr int rnntPairCode = 9; // emits 9 then 11 at one frame

// [1, rnntWidth, T] with the codes in hidden channel 0.
std::shared_ptr<MLMultiArray> rnntEncoderOutput(const std::vector<int> &codes) {
    auto array = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, rnntWidth, static_cast<std::int64_t>(codes.size())},
        MLMultiArrayDataType::Float32);
    for (std::size_t t = 0; t < codes.size(); ++t)
        array->setValue({0, 0, static_cast<std::int64_t>(t)}, codes[t]);
    return array;
}

bool rnntAllEqual(const MLMultiArray &array, double value) {
    for (std::int64_t i = 0; i < array.count(); ++i)
        if (array.value(i) != value)
            return false;
    return true;
}

class RnntDecoderTest : public testing::Test {
protected:
    test_support::TempFolder folder{"rnnt"};

    RnntDecoder make(bool fused = false, DecoderLayout layout = DecoderLayout::oneStep, int fusedOffset = 0) {
        const std::map<int, std::pair<int, int>> pairs{{rnntPairCode, {9, 11}}};
        const auto dir = folder.path() / ("set" + std::to_string(sets_++));
        std::filesystem::create_directories(dir);
        auto decoder = MLModel::load(streamingkit::writeDecoder(dir, layout));
        auto joint = MLModel::load(streamingkit::writeJoint(dir, rnntWidth, pairs, layout));
        std::shared_ptr<MLModel> fusedModel;
        if (fused)
            fusedModel = MLModel::load(streamingkit::writeFused(dir, rnntWidth, pairs, fusedOffset));
        return RnntDecoder(decoder, joint, fusedModel);
    }

private:
    int sets_ = 0;
};

TEST_F(RnntDecoderTest, FrameRangeFollowsValidOutLenAndSkipFrames) {
    auto decoder = make();
    const auto encoder = rnntEncoderOutput({4, 0, 6, 0, 8});
    struct RnntRangeCase {
        int skipFrames;
        std::optional<int> validOutLen;
        std::vector<int> tokens;
        std::vector<int> frames;
    };
    const std::vector<RnntRangeCase> cases = {
        {0, std::nullopt, {4, 6, 8}, {0, 2, 4}},
        {0, 99, {4, 6, 8}, {0, 2, 4}}, // above T: every frame
        {0, 3, {4, 6}, {0, 2}},
        {1, std::nullopt, {6, 8}, {2, 4}},
    };
    for (const auto &c : cases) {
        decoder.resetState();
        const auto result = decoder.decodeWithEOU(*encoder, 0, c.skipFrames, c.validOutLen);
        EXPECT_EQ(result, (DecodeResult{c.tokens, c.frames, false})) << c.skipFrames;
    }
    // Nothing to decode: no prediction at all (every prediction would fail).
    streamingkit::PredictionCounter failing([](const std::string &, int) { return true; });
    for (const auto &[skip, valid] :
         std::vector<std::pair<int, std::optional<int>>>{{0, 0}, {5, std::nullopt}, {3, 3}}) {
        EXPECT_EQ(decoder.decodeWithEOU(*encoder, 0, skip, valid), DecodeResult{});
    }
    EXPECT_EQ(failing.total(), 0);
}

TEST_F(RnntDecoderTest, EndOfUtteranceStopsTheChunkAndLeavesTheStateAlone) {
    for (const bool fused : {false, true}) {
        auto decoder = make(fused);
        const auto first =
            decoder.decodeWithEOU(*rnntEncoderOutput({streamingkit::kEouCode, 5}), 0, 0, std::nullopt);
        EXPECT_EQ(first, (DecodeResult{{}, {}, true}));
        EXPECT_EQ(decoder.lastToken(), RnntDecoder::blankId);
        EXPECT_TRUE(rnntAllEqual(*decoder.hState(), 0.0));
        const auto again =
            decoder.decodeWithEOU(*rnntEncoderOutput({streamingkit::kEouCode, 5}), 0, 0, std::nullopt);
        EXPECT_EQ(again, first);

        const auto withText =
            decoder.decodeWithEOU(*rnntEncoderOutput({5, streamingkit::kEouCode, 7}), 0, 0, std::nullopt);
        EXPECT_EQ(withText, (DecodeResult{{5}, {0}, true}));
        EXPECT_EQ(decoder.lastToken(), 5);
        EXPECT_TRUE(rnntAllEqual(*decoder.hState(), 1.0)); // one emission, not two
    }
}

TEST_F(RnntDecoderTest, TwoTokensAtOneFrameAndNeverAThirdSymbol) {
    for (const bool fused : {false, true}) {
        auto decoder = make(fused);
        streamingkit::PredictionCounter counter;
        const auto result = decoder.decodeWithEOU(*rnntEncoderOutput({rnntPairCode, 0}), 0, 0, std::nullopt);
        EXPECT_EQ(result, (DecodeResult{{9, 11}, {0, 0}, false}));
        // Frame 0: two emissions, no third step; frame 1: one blank step.
        if (fused) {
            EXPECT_EQ(counter.count("decoder_joint_decision_fused.mlmodelc"), 3);
            EXPECT_EQ(counter.count("decoder.mlmodelc"), 0);
        } else {
            EXPECT_EQ(counter.count("decoder.mlmodelc"), 3);
            EXPECT_EQ(counter.count("joint_decision.mlmodelc"), 3);
        }
    }
}

TEST_F(RnntDecoderTest, DecoderOutputLayoutsFeedTheJoint) {
    for (const auto layout : {DecoderLayout::oneStep, DecoderLayout::threeSteps, DecoderLayout::rank2}) {
        auto decoder = make(false, layout);
        // The joint reads the last token from the decoder output: a wrong step would repeat token 4.
        const auto result = decoder.decodeWithEOU(*rnntEncoderOutput({4, 4, 6}), 0, 0, std::nullopt);
        EXPECT_EQ(result, (DecodeResult{{4, 6}, {0, 2}, false})) << static_cast<int>(layout);
    }
}

TEST_F(RnntDecoderTest, ResetStateFeedsBlankAndZeroStateToTheFirstPrediction) {
    auto decoder = make();
    decoder.decodeWithEOU(*rnntEncoderOutput({4, 0, 6}), 0, 0, std::nullopt);
    EXPECT_EQ(decoder.lastToken(), 6);
    decoder.resetState();
    EXPECT_EQ(decoder.lastToken(), RnntDecoder::blankId);
    EXPECT_EQ(decoder.hState()->shape(), (std::vector<std::int64_t>{1, 1, 640}));
    EXPECT_TRUE(rnntAllEqual(*decoder.hState(), 0.0));
    EXPECT_TRUE(rnntAllEqual(*decoder.cState(), 0.0));
    decoder.decodeWithEOU(*rnntEncoderOutput({4}), 0, 0, std::nullopt);
    // c_out = c_in + targets and h_out = h_in + 1: the prediction saw targets 1026 and zero states.
    EXPECT_TRUE(rnntAllEqual(*decoder.cState(), 1026.0));
    EXPECT_TRUE(rnntAllEqual(*decoder.hState(), 1.0));
}

TEST_F(RnntDecoderTest, EncoderOutputIsReadThroughItsStridesAndConvertedFromOtherTypes) {
    auto decoder = make();
    const std::vector<int> codes{4, 0, 6, 0, 8};
    const auto expected = decoder.decodeWithEOU(*rnntEncoderOutput(codes), 0, 0, std::nullopt);

    // Frames outermost in memory with padding: strides [.., 1, 2 * width].
    const auto frames = static_cast<std::int64_t>(codes.size());
    std::vector<float> memory(static_cast<std::size_t>(2 * rnntWidth * frames), 55.0f);
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t i = 0; i < rnntWidth; ++i)
            memory[static_cast<std::size_t>(t * 2 * rnntWidth + i)] =
                i == 0 ? static_cast<float>(codes[t]) : 0.0f;
    MLMultiArray strided(memory.data(), {1, rnntWidth, frames}, MLMultiArrayDataType::Float32,
                         {2 * rnntWidth * frames, 1, 2 * rnntWidth});
    decoder.resetState();
    EXPECT_EQ(decoder.decodeWithEOU(strided, 0, 0, std::nullopt), expected);

    for (const auto type :
         {MLMultiArrayDataType::Float16, MLMultiArrayDataType::Float64, MLMultiArrayDataType::Int32}) {
        MLMultiArray converted({1, rnntWidth, frames}, type);
        for (std::int64_t t = 0; t < frames; ++t)
            converted.setValue({0, 0, t}, codes[static_cast<std::size_t>(t)]);
        decoder.resetState();
        EXPECT_EQ(decoder.decodeWithEOU(converted, 0, 0, std::nullopt), expected);
    }
}

TEST_F(RnntDecoderTest, UnreadableOutputsAreErrorsNamingThem) {
    auto decoder = make();
    MLMultiArray rank2({rnntWidth, 3}, MLMultiArrayDataType::Float32);
    try {
        decoder.decodeWithEOU(rank2, 0, 0, std::nullopt);
        ADD_FAILURE() << "rank 2 accepted";
    } catch (const RnntDecoderError &error) {
        EXPECT_EQ(error.errorCase(), RnntDecoderError::Case::unexpectedOutput);
        EXPECT_NE(std::string(error.what()).find("encoder output"), std::string::npos);
    }

    // A joint whose output is not called "token_id".
    testsupport::ModelFolderBuilder b("ios17");
    b.input("encoder_step", "fp32", {1, rnntWidth, 1});
    b.input("decoder_step", "fp32", {1, 640, 1});
    b.op("reduce_sum",
         {{"x", "decoder_step"}, {"axes", b.constInts("a", {1})}, {"keep_dims", b.constBool("k", true)}},
         {"sum", "fp32", {1, 1, 1}});
    b.op("add", {{"x", "sum"}, {"y", "encoder_step"}}, {"token", "fp32", {1, rnntWidth, 1}});
    b.output("token");
    const auto dir = folder.path() / "bad";
    std::filesystem::create_directories(dir);
    RnntDecoder missing(MLModel::load(streamingkit::writeDecoder(dir)),
                        MLModel::load(b.write(dir, "joint_decision")));
    try {
        missing.decodeWithEOU(*rnntEncoderOutput({4}), 0, 0, std::nullopt);
        ADD_FAILURE() << "missing token_id accepted";
    } catch (const RnntDecoderError &error) {
        EXPECT_EQ(error.errorCase(), RnntDecoderError::Case::missingOutput);
        EXPECT_STREQ(error.what(), "RNNT decoder missing expected output: token_id");
    }
}

// A joint that returns an id no token, end of utterance or blank has: refused naming the output, where
// the id went into the result and was dropped without a word when the text was made.
TEST_F(RnntDecoderTest, AJointIdOutsideTheVocabularyIsRefusedNamingIt) {
    for (const int id : {-1, RnntDecoder::blankId + 1}) {
        const auto dir = folder.path() / ("id" + std::to_string(id));
        std::filesystem::create_directories(dir);
        const auto joint = streamingkit::writeJoint(dir, rnntWidth, {});
        test_support::setModelOutputValue(joint, "token_id", id);
        RnntDecoder decoder(MLModel::load(streamingkit::writeDecoder(dir)), MLModel::load(joint));
        try {
            const auto result = decoder.decodeWithEOU(*rnntEncoderOutput({4}), 0, 0, std::nullopt);
            ADD_FAILURE() << "token_id " << id << " gave " << result.tokenIds.size() << " tokens";
        } catch (const RnntDecoderError &error) {
            EXPECT_EQ(error.errorCase(), RnntDecoderError::Case::unexpectedOutput);
            EXPECT_NE(std::string(error.what()).find("\"token_id\" holds " + std::to_string(id)),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST_F(RnntDecoderTest, AFailedCallLeavesTheStateAsBeforeTheCall) {
    auto decoder = make();
    auto reference = make();
    const auto encoder = rnntEncoderOutput({4, 0, 6, 0, 8});
    decoder.decodeWithEOU(*rnntEncoderOutput({3}), 0, 0, std::nullopt);
    reference.decodeWithEOU(*rnntEncoderOutput({3}), 0, 0, std::nullopt);
    const auto before = decoder.state();
    {
        // The joint fails on its fourth call, after token 4 was emitted in this chunk.
        streamingkit::PredictionCounter failing([](const std::string &model, int call) {
            return model == "joint_decision.mlmodelc" && call == 4;
        });
        EXPECT_THROW(decoder.decodeWithEOU(*encoder, 0, 0, std::nullopt), std::runtime_error);
    }
    EXPECT_EQ(decoder.lastToken(), before.lastToken);
    EXPECT_EQ(decoder.hState(), before.hState);
    EXPECT_EQ(decoder.cState(), before.cState);
    EXPECT_EQ(decoder.decodeWithEOU(*encoder, 0, 0, std::nullopt),
              reference.decodeWithEOU(*encoder, 0, 0, std::nullopt));
}

TEST_F(RnntDecoderTest, MissingOutputTextIsFixed) {
    EXPECT_STREQ(RnntDecoderError::missingOutput("h_out").what(),
                 "RNNT decoder missing expected output: h_out");
}

} // namespace
