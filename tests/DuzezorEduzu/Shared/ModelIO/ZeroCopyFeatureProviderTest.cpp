#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyFeatureProvider.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <gtest/gtest.h>

using namespace DuzezorEduzu;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {
std::shared_ptr<MLMultiArray> makeArray(int64_t n) {
    return std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n}, MLMultiArrayDataType::Float32);
}
} // namespace

TEST(ZeroCopyFeatureProviderTest, OffersItsFeaturesWithoutCopying) {
    auto audio = makeArray(4);
    ZeroCopyFeatureProvider provider(
        {{"audio", MLFeatureValue::withMultiArray(audio)}, {"length", MLFeatureValue::withInt64(4)}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"audio", "length"}));
    EXPECT_EQ(provider.featureValue("audio")->multiArrayValue(), audio);
    EXPECT_EQ(provider.featureValue("length")->int64Value(), 4);
    EXPECT_FALSE(provider.featureValue("missing").has_value());

    ZeroCopyDiarizerFeatureProvider diarizer({{"audio", MLFeatureValue::withMultiArray(audio)}});
    EXPECT_EQ(diarizer.featureNames(), (std::set<std::string>{"audio"}));
    EXPECT_EQ(diarizer.featureValue("audio")->multiArrayValue(), audio);
    EXPECT_FALSE(diarizer.featureValue("length").has_value());
}

TEST(ZeroCopyFeatureProviderTest, ChainRenamesOneOutput) {
    auto encoded = makeArray(8);
    MLDictionaryFeatureProvider output({{"encoder_output", MLFeatureValue::withMultiArray(encoded)},
                                        {"other", MLFeatureValue::withDouble(1)}});
    auto chained = ZeroCopyFeatureProvider::chain(output, "encoder_output", "decoder_input");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"decoder_input"}));
    EXPECT_EQ(chained->featureValue("decoder_input")->multiArrayValue(), encoded);
    EXPECT_EQ(ZeroCopyFeatureProvider::chain(output, "absent", "x"), nullptr);
}

TEST(ZeroCopyFeatureProviderTest, DiarizerChainAddsToTheAdditionalFeatures) {
    auto embedding = makeArray(8);
    auto mask = makeArray(3);
    auto stale = makeArray(2);
    MLDictionaryFeatureProvider output({{"embedding", MLFeatureValue::withMultiArray(embedding)}});
    auto chained = ZeroCopyDiarizerFeatureProvider::chain(
        output, "embedding", "input",
        {{"mask", MLFeatureValue::withMultiArray(mask)}, {"input", MLFeatureValue::withMultiArray(stale)}});
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input", "mask"}));
    EXPECT_EQ(chained->featureValue("input")->multiArrayValue(), embedding);
    EXPECT_EQ(chained->featureValue("mask")->multiArrayValue(), mask);
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(output, "absent", "input", {}), nullptr);
}

TEST(ZeroCopyFeatureProviderTest, BatchProviderPairsByPosition) {
    std::vector<std::shared_ptr<MLMultiArray>> waveforms = {makeArray(1), makeArray(2), makeArray(3)};
    std::vector<std::shared_ptr<MLMultiArray>> masks = {makeArray(4), makeArray(5)};
    auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    ASSERT_EQ(batch.size(), 2u);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(batch[i]->featureNames(), (std::set<std::string>{"waveform", "mask"}));
        EXPECT_EQ(batch[i]->featureValue("waveform")->multiArrayValue(), waveforms[i]);
        EXPECT_EQ(batch[i]->featureValue("mask")->multiArrayValue(), masks[i]);
    }
    EXPECT_TRUE(ZeroCopyDiarizerFeatureProvider::batchProvider({}, masks).empty());
}
