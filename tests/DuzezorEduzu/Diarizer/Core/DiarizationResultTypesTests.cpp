#include "DuzezorEduzu/Diarizer/Core/ChunkEmbedding.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizationResult.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Core/PipelineTimings.h"
#include "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::ChunkEmbedding;
using DuzezorEduzu::DiarizationResult;
using DuzezorEduzu::DiarizerConfig;
using DuzezorEduzu::PipelineTimings;
using DuzezorEduzu::TimedSpeakerSegment;
using nlohmann::json;

TEST(TimedSpeakerSegmentTest, EveryConstructionDrawsAFreshVersion4Id) {
    const TimedSpeakerSegment a("S1", {0.5f}, 1.0f, 2.0f, 0.9f);
    const TimedSpeakerSegment b("S1", {0.5f}, 1.0f, 2.0f, 0.9f);
    EXPECT_NE(a.id(), b.id());
    const std::string text = a.id().uuidString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);

    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i)
        ids.insert(TimedSpeakerSegment("S", {}, 0, 1, 1).id().uuidString());
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(TimedSpeakerSegmentTest, DurationIsSinglePrecisionAndUnclamped) {
    EXPECT_FLOAT_EQ(TimedSpeakerSegment("S1", {}, 3.0f, 1.5f, 0).durationSeconds(), -1.5f);
    const TimedSpeakerSegment segment("S1", {}, 0.1f, 0.3f, 0);
    EXPECT_EQ(segment.durationSeconds(), 0.3f - 0.1f); // not the double difference
    EXPECT_NE(static_cast<double>(segment.durationSeconds()), 0.3 - 0.1);
}

TEST(PipelineTimingsTest, TotalsPercentagesAndBottleneck) {
    const PipelineTimings zero(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(zero.totalProcessingSeconds(), 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");

    const PipelineTimings tied(1, 3, 3, 0, 0, 0);
    EXPECT_EQ(tied.bottleneckStage(), "Audio Loading");
    EXPECT_EQ(tied.totalInferenceSeconds(), 3);
    EXPECT_EQ(tied.totalProcessingSeconds(), 7);
    const auto percentages = tied.stagePercentages();
    ASSERT_EQ(percentages.size(), 6u);
    EXPECT_DOUBLE_EQ(percentages.at("Model Compilation"), 100.0 / 7);
    EXPECT_DOUBLE_EQ(percentages.at("Segmentation"), 300.0 / 7);
    EXPECT_EQ(percentages.at("Post Processing"), 0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(PipelineTimings(0, nan, 0, 0, 0.5, 0).bottleneckStage(), "Speaker Clustering");
    EXPECT_TRUE(PipelineTimings(0, nan, 0, 0, 0.5, 0).stagePercentages().empty());
    EXPECT_TRUE(PipelineTimings(-2, 1, 0, 0, 0, 0).stagePercentages().empty());
}

TEST(PipelineTimingsTest, JsonKeepsKeyOrderAndDecodedTotals) {
    const PipelineTimings timings(0.25, 1, 2, 3, 4, 5);
    const auto encoded = timings.toJSON();
    std::vector<std::string> keys;
    for (const auto &item : encoded.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"modelCompilationSeconds", "audioLoadingSeconds",
                                              "segmentationSeconds", "embeddingExtractionSeconds",
                                              "speakerClusteringSeconds", "postProcessingSeconds",
                                              "totalInferenceSeconds", "totalProcessingSeconds"}));
    EXPECT_EQ(PipelineTimings::fromJSON(json::parse(encoded.dump())), timings);

    json disagreeing = json::parse(encoded.dump());
    disagreeing["totalInferenceSeconds"] = 100;
    disagreeing["totalProcessingSeconds"] = -1;
    disagreeing["extra"] = "ignored";
    const auto decoded = PipelineTimings::fromJSON(disagreeing);
    EXPECT_EQ(decoded.totalInferenceSeconds(), 100);
    EXPECT_EQ(decoded.totalProcessingSeconds(), -1);
    EXPECT_EQ(decoded.segmentationSeconds(), 2);

    for (const char *key : {"modelCompilationSeconds", "totalProcessingSeconds"}) {
        json missing = json::parse(encoded.dump());
        missing.erase(key);
        EXPECT_THROW(PipelineTimings::fromJSON(missing), json::out_of_range) << key;
    }
    json wrongKind = json::parse(encoded.dump());
    wrongKind["audioLoadingSeconds"] = "1";
    EXPECT_THROW(PipelineTimings::fromJSON(wrongKind), json::type_error);
}

TEST(PipelineTimingsTest, EncodingRefusesNonFiniteNumbers) {
    EXPECT_THROW(PipelineTimings(std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0).toJSON(),
                 std::invalid_argument);
    EXPECT_THROW(PipelineTimings(0, 0, 0, 0, 0, std::numeric_limits<double>::infinity()).toJSON(),
                 std::invalid_argument);
}

ChunkEmbedding sampleChunkEmbedding() {
    return {"S2", 4, 1, 8.0, 10.5, {0.1f, -0.25f, 3.0f}, {0.5, -1.0 / 3}};
}

TEST(ChunkEmbeddingTest, JsonRoundTripsWithSevenKeysInOrder) {
    const ChunkEmbedding chunk = sampleChunkEmbedding();
    const auto encoded = chunk.toJSON();
    std::vector<std::string> keys;
    for (const auto &item : encoded.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds",
                                              "endTimeSeconds", "embedding256", "rho128"}));
    // Single-precision values are written in their shortest form.
    EXPECT_NE(encoded.dump().find("[0.1,-0.25,3.0]"), std::string::npos) << encoded.dump();
    EXPECT_EQ(ChunkEmbedding::fromJSON(json::parse(encoded.dump())), chunk);
}

TEST(ChunkEmbeddingTest, DecodingFailsOnMissingKeysAndWrongKinds) {
    const json good = json::parse(sampleChunkEmbedding().toJSON().dump());
    json withoutRho = good;
    withoutRho.erase("rho128");
    EXPECT_THROW(ChunkEmbedding::fromJSON(withoutRho), json::out_of_range);

    json badIndex = good;
    badIndex["chunkIndex"] = "4";
    EXPECT_THROW(ChunkEmbedding::fromJSON(badIndex), json::type_error);
    json badArray = good;
    badArray["embedding256"] = 1.0;
    EXPECT_THROW(ChunkEmbedding::fromJSON(badArray), json::type_error);

    ChunkEmbedding nonFinite = sampleChunkEmbedding();
    nonFinite.rho128.push_back(std::numeric_limits<double>::infinity());
    EXPECT_THROW(nonFinite.toJSON(), std::invalid_argument);
}

TEST(DiarizerConfigTest, DefaultsAndOneSharedDefaultValue) {
    const DiarizerConfig expected{0.7f, 1.0f, 2.0f, 0.5f, -1, 10.0f, false, 10.0f, 0.0f};
    EXPECT_EQ(DiarizerConfig{}, expected);
    EXPECT_EQ(DiarizerConfig::defaultConfig(), expected);

    auto fromOtherThread = std::async(std::launch::async, [] { return &DiarizerConfig::defaultConfig(); });
    EXPECT_EQ(fromOtherThread.get(), &DiarizerConfig::defaultConfig());

    DiarizerConfig changed{.clusteringThreshold = 0.5f, .numClusters = 3};
    EXPECT_EQ(changed.minSpeechDuration, 1.0f);
    EXPECT_EQ(changed.numClusters, 3);
}

TEST(DiarizationResultTest, CopiesKeepSegmentIds) {
    DiarizationResult result{{TimedSpeakerSegment("S1", {1.0f}, 0, 1, 1)},
                             std::nullopt,
                             std::nullopt,
                             PipelineTimings(0, 0, 1, 0, 0, 0)};
    const DiarizationResult copy = result;
    EXPECT_EQ(copy.segments[0].id(), result.segments[0].id());
    EXPECT_EQ(copy.timings->totalInferenceSeconds(), 1);
}

} // namespace
