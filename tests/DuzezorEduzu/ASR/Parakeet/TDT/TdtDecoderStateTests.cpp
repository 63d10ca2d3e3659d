#include "tests/support/TdtTestModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <gtest/gtest.h>

using namespace DuzezorEduzu;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

std::string stateFailure(const std::function<void()> &action) {
    try {
        action();
    } catch (const ASRError &error) {
        return error.what();
    }
    return "<no error>";
}

} // namespace

TEST(TdtDecoderState, AllocatesZeroedStateAndCopiesIndependently) {
    TdtDecoderState state(2);
    EXPECT_EQ(state.hiddenState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(state.cellState->shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(state.hiddenState->dataType(), MLMultiArrayDataType::Float32);
    EXPECT_NE(state.hiddenState, state.cellState);
    EXPECT_TRUE(tdttest::allEqual(*state.hiddenState, 0.0));
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    state.hiddenState->setValue(1279, 3.5);
    state.cellState->setValue(0, -2.0);
    state.lastToken = 77;
    state.timeJump = -4;
    state.predictorOutput =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 640}, MLMultiArrayDataType::Float32);

    const TdtDecoderState copy = TdtDecoderState::from(state);
    EXPECT_EQ(copy.lastToken, 77);
    EXPECT_EQ(copy.timeJump, -4);
    EXPECT_EQ(copy.predictorOutput, nullptr);
    EXPECT_EQ(copy.hiddenState->value(1279), 3.5);
    EXPECT_EQ(copy.cellState->value(0), -2.0);
    copy.hiddenState->setValue(1279, 9.0);
    EXPECT_EQ(state.hiddenState->value(1279), 3.5);

    // A plain value copy shares the arrays.
    const TdtDecoderState shared = state;
    EXPECT_EQ(shared.hiddenState, state.hiddenState);
}

TEST(TdtDecoderState, MakeReportsAllocationFailureToTheCaller) {
    EXPECT_NO_THROW(TdtDecoderState::make(1));
    const std::string message = stateFailure([] { TdtDecoderState::make(-1); });
    EXPECT_EQ(message.rfind("ASR processing failed: Failed to allocate decoder state: ", 0), 0u) << message;
}

TEST(TdtDecoderState, UpdateAdoptsOutputArrays) {
    TdtDecoderState state(1);
    const auto oldCell = state.cellState;
    auto h =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 640}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider output(std::map<std::string, MLFeatureValue>{
        {"h_out", MLFeatureValue::withMultiArray(h)}, {"c_out", MLFeatureValue::withDouble(1.0)}});
    state.update(output);
    EXPECT_EQ(state.hiddenState, h);
    EXPECT_EQ(state.cellState, oldCell); // not an array: unchanged
    state.update(MLDictionaryFeatureProvider{});
    EXPECT_EQ(state.hiddenState, h);
}

TEST(ReusableJointInputProvider, ServesBothArrays) {
    auto e =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 4, 1}, MLMultiArrayDataType::Float32);
    auto d =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 1}, MLMultiArrayDataType::Float32);
    const ReusableJointInputProvider provider(e, d);
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), e);
    EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), d);
    EXPECT_FALSE(provider.featureValue("other").has_value());
    EXPECT_THROW(ReusableJointInputProvider(e, nullptr), std::invalid_argument);
}

TEST(TdtDurationMapping, MapsClassesInsideTheBins) {
    const std::vector<int> bins{0, 1, 2, 3, 4};
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, {7, 9}), 7);
    EXPECT_EQ(stateFailure([&] { TdtDurationMapping::mapDurationBin(5, bins); }),
              "ASR processing failed: Duration bin index out of range: 5");
    EXPECT_EQ(stateFailure([&] { TdtDurationMapping::mapDurationBin(-1, bins); }),
              "ASR processing failed: Duration bin index out of range: -1");
    EXPECT_EQ(stateFailure([&] { TdtDurationMapping::mapDurationBin(0, {}); }),
              "ASR processing failed: Duration bin index out of range: 0");
}

TEST(TdtModelInference, NormalizesBothProjectionLayouts) {
    auto rowMajor =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 640}, MLMultiArrayDataType::Float32);
    auto columns =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 1}, MLMultiArrayDataType::Float32);
    for (int i = 0; i < 640; ++i) {
        rowMajor->setValue(i, i * 0.5);
        columns->setValue(i, i * 0.5);
    }
    const auto fromRows = TdtModelInference::normalizeDecoderProjection(*rowMajor);
    EXPECT_EQ(fromRows->shape(), (std::vector<std::int64_t>{1, 640, 1}));
    auto prepared = TdtModelInference::normalizeDecoderProjection(*columns);
    const auto reused = TdtModelInference::normalizeDecoderProjection(*rowMajor, prepared);
    EXPECT_EQ(reused, prepared);
    for (int i = 0; i < 640; ++i) {
        EXPECT_EQ(fromRows->value(i), i * 0.5);
        EXPECT_EQ(prepared->value(i), i * 0.5);
    }

    auto make = [](std::vector<std::int64_t> shape,
                   MLMultiArrayDataType type = MLMultiArrayDataType::Float32) {
        return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    struct Case {
        std::shared_ptr<MLMultiArray> projection;
        std::shared_ptr<MLMultiArray> into;
        std::string message;
    };
    const Case cases[] = {
        {make({1, 640}), nullptr, "Invalid decoder projection rank: [1, 640]"},
        {make({2, 1, 640}), nullptr, "Unsupported decoder batch dimension: 2"},
        {make({1, 1, 640}, MLMultiArrayDataType::Float16), nullptr,
         "Unsupported decoder projection type: Float16 (65552)"},
        {make({1, 1, 639}), nullptr, "Decoder projection hidden size mismatch: [1, 1, 639]"},
        {make({1, 2, 640}), nullptr, "Decoder projection time axis must be 1: [1, 2, 640]"},
        {make({1, 1, 640}), make({1, 1, 640}), "Prepared decoder step shape mismatch: 1x1x640"},
        {make({1, 1, 640}), make({1, 640, 1}, MLMultiArrayDataType::Float16),
         "Prepared decoder step shape mismatch: 1x640x1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(stateFailure([&] { TdtModelInference::normalizeDecoderProjection(*c.projection, c.into); }),
                  "ASR processing failed: " + c.message);
    }
}
