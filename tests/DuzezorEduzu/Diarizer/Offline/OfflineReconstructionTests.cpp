#include "DuzezorEduzu/Diarizer/Offline/Clustering/OfflineReconstruction.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/ZeroVoteReembedder.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using DuzezorEduzu::OfflineDiarizerConfig;
using DuzezorEduzu::OfflineReconstruction;
using DuzezorEduzu::SegmentationOutput;
using DuzezorEduzu::TimedSpeakerSegment;
namespace ZeroVoteReembedder = DuzezorEduzu::ZeroVoteReembedder;

// One local speaker's weight over a run of frames [from, to).
struct SpeakerSpan {
    int chunk;
    int speaker;
    int from;
    int to;
    float weight = 1.0f;
};

SegmentationOutput handSegmentation(int chunks, int frames, double frameDuration,
                                    const std::vector<SpeakerSpan> &spans, std::vector<double> offsets = {}) {
    SegmentationOutput segmentation;
    segmentation.numChunks = chunks;
    segmentation.numFrames = frames;
    segmentation.numSpeakers = 3;
    segmentation.frameDuration = frameDuration;
    segmentation.chunkOffsets =
        offsets.empty() ? std::vector<double>(static_cast<std::size_t>(chunks), 0.0) : offsets;
    segmentation.speakerWeights = DuzezorEduzu::WindowFrameRows(static_cast<std::size_t>(frames), 3);
    for (int c = 0; c < chunks; ++c)
        segmentation.speakerWeights.appendWindow();
    for (const auto &span : spans)
        for (int f = span.from; f < span.to; ++f)
            segmentation.speakerWeights.row(
                static_cast<std::size_t>(span.chunk),
                static_cast<std::size_t>(f))[static_cast<std::size_t>(span.speaker)] = span.weight;
    return segmentation;
}

std::vector<std::vector<double>> unitCentroids(std::size_t count) {
    std::vector<std::vector<double>> centroids(count, std::vector<double>(count, 0.0));
    for (std::size_t c = 0; c < count; ++c)
        centroids[c][c] = 1.0;
    return centroids;
}

struct SegmentShape {
    std::string speaker;
    float start;
    float end;
    float quality;
};

void expectSegments(const std::vector<TimedSpeakerSegment> &segments,
                    const std::vector<SegmentShape> &expected) {
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].speakerId(), expected[i].speaker);
        EXPECT_NEAR(segments[i].startTimeSeconds(), expected[i].start, 1e-5);
        EXPECT_NEAR(segments[i].endTimeSeconds(), expected[i].end, 1e-5);
        EXPECT_NEAR(segments[i].qualityScore(), expected[i].quality, 1e-5);
    }
}

OfflineDiarizerConfig overlapping() {
    OfflineDiarizerConfig config;
    config.exclusiveSegments() = false;
    return config;
}

TEST(OfflineReconstructionTest, SpeakerCountPerFrameRoundsHalvesToEven) {
    struct Case {
        std::string name;
        std::vector<SpeakerSpan> spans;
        int chunks;
        std::string histogram;
    };
    const std::vector<Case> cases = {
        {"1.0 and 2.0 over two chunks",
         {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}},
         2,
         "Speaker-count histogram 2:1"},
        {"1.0 and 1.0 over two chunks", {{0, 0, 0, 1}, {1, 1, 0, 1}}, 2, "Speaker-count histogram 1:1"},
        {"2.5 in one chunk",
         {{0, 0, 0, 1}, {0, 1, 0, 1}, {0, 2, 0, 1, 0.5f}},
         1,
         "Speaker-count histogram 2:1"},
        {"0.5 in one chunk", {{0, 0, 0, 1, 0.5f}}, 1, "Speaker-count histogram 0:1"},
        {"NaN weights count as 0",
         {{0, 0, 0, 1}, {0, 1, 0, 1, std::nanf("")}},
         1,
         "Speaker-count histogram 1:1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log("OfflineReconstruction");
        const auto segmentation = handSegmentation(c.chunks, 1, 1.0, c.spans);
        OfflineReconstruction(OfflineDiarizerConfig{})
            .buildSegments(segmentation,
                           std::vector<std::vector<int>>(static_cast<std::size_t>(c.chunks), {0, 1, 2}),
                           unitCentroids(3));
        EXPECT_EQ(log.startingWith("Speaker-count histogram"), std::vector<std::string>{c.histogram});
    }
}

TEST(OfflineReconstructionTest, ClustersPerFrameFollowActivationWithTheTieBreak) {
    // Three local speakers and one centroid: at most one cluster per frame.
    const auto three = handSegmentation(1, 4, 0.5, {{0, 0, 0, 4}, {0, 1, 0, 4}, {0, 2, 0, 4}});
    expectSegments(OfflineReconstruction(overlapping()).buildSegments(three, {{0, 0, 0}}, unitCentroids(1)),
                   {{"S1", 0.0f, 2.0f, 1.0f}});

    // Two local speakers on cluster 0 with a count of 2: cluster 1 joins through the tie-break,
    // with no activation and so quality 0.
    const auto shared = handSegmentation(1, 4, 0.5, {{0, 0, 0, 4}, {0, 1, 0, 4}});
    expectSegments(OfflineReconstruction(overlapping()).buildSegments(shared, {{0, 0, -2}}, unitCentroids(3)),
                   {{"S1", 0.0f, 2.0f, 1.0f}, {"S2", 0.0f, 2.0f, 0.0f}});

    // Runs that open in the same frame come out in cluster order, though cluster 1 is stronger.
    const auto stronger = handSegmentation(1, 4, 0.5, {{0, 0, 0, 4, 0.6f}, {0, 1, 0, 4, 1.0f}});
    expectSegments(
        OfflineReconstruction(overlapping()).buildSegments(stronger, {{0, 1, -2}}, unitCentroids(2)),
        {{"S1", 0.0f, 2.0f, 0.6f}, {"S2", 0.0f, 2.0f, 1.0f}});

    // Cluster index 4 is speaker "S5", with centroid 4 as its embedding.
    const auto fifth = handSegmentation(1, 4, 0.5, {{0, 0, 0, 4}});
    const auto segments =
        OfflineReconstruction(OfflineDiarizerConfig{}).buildSegments(fifth, {{4, -2, -2}}, unitCentroids(5));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId(), "S5");
    EXPECT_EQ(segments[0].embedding(), std::vector<float>({0, 0, 0, 0, 1}));
}

TEST(OfflineReconstructionTest, MergesNeighboursOfOneSpeakerWithWeightedQuality) {
    // S1 at 0-5 s (quality 0.8) and 5.05-8 s (quality 0.6): a gap of 0.05 s.
    const std::vector<SpeakerSpan> s1 = {{0, 0, 0, 100, 0.8f}, {0, 0, 101, 160, 0.6f}};
    const auto apart = handSegmentation(1, 160, 0.05, s1);
    const float merged = (5.0f * 0.8f + 2.95f * 0.6f) / 7.95f;
    expectSegments(
        OfflineReconstruction(OfflineDiarizerConfig{}).buildSegments(apart, {{0, 1, -2}}, unitCentroids(2)),
        {{"S1", 0.0f, 8.0f, merged}});

    // An S2 that starts at 3.0 s sits between them in start order: they stay apart.
    auto between = s1;
    between.push_back({0, 1, 60, 160});
    const auto interleaved = handSegmentation(1, 160, 0.05, between);
    expectSegments(
        OfflineReconstruction(overlapping()).buildSegments(interleaved, {{0, 1, -2}}, unitCentroids(2)),
        {{"S1", 0.0f, 5.0f, 0.8f}, {"S2", 3.0f, 8.0f, 1.0f}, {"S1", 5.05f, 8.0f, 0.6f}});
}

TEST(OfflineReconstructionTest, ShortSegmentsGoAndTheEarlierSegmentWinsAnOverlap) {
    const auto shortAndLong = handSegmentation(1, 40, 0.1, {{0, 0, 0, 9}, {0, 1, 20, 30}});
    expectSegments(OfflineReconstruction(OfflineDiarizerConfig{})
                       .buildSegments(shortAndLong, {{0, 1, -2}}, unitCentroids(2)),
                   {{"S2", 2.0f, 3.0f, 1.0f}});

    // S1 0-5 s and S2 4-10 s: S2 keeps 5-10 s and 5/6 of its quality.
    const auto overlap = handSegmentation(1, 20, 0.5, {{0, 0, 0, 10}, {0, 1, 8, 20}});
    expectSegments(
        OfflineReconstruction(OfflineDiarizerConfig{}).buildSegments(overlap, {{0, 1, -2}}, unitCentroids(2)),
        {{"S1", 0.0f, 5.0f, 1.0f}, {"S2", 5.0f, 10.0f, 5.0f / 6.0f}});
}

TEST(OfflineReconstructionTest, ZeroVoteStretchesAreEmbeddedAgainWhenLongEnough) {
    OfflineDiarizerConfig config;
    config.zeroVoteReembed.enabled = true;
    config.minSegmentDuration() = 0.2;
    const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 1}};
    // S1 (cluster 0) around a stretch held by a local speaker without a cluster.
    auto withGap = [](int gapFrames) {
        return handSegmentation(
            1, 40 + gapFrames, 0.1,
            {{0, 0, 0, 20}, {0, 1, 20, 20 + gapFrames}, {0, 0, 20 + gapFrames, 40 + gapFrames}});
    };
    std::vector<std::pair<double, double>> calls;
    std::optional<std::vector<float>> answer = std::vector<float>{0.1f, 0.9f};
    const OfflineReconstruction::SpanEmbedder embedder = [&](double start, double end) {
        calls.emplace_back(start, end);
        return answer;
    };

    {
        test_support::LogCapture log("OfflineReconstruction");
        const auto segments =
            OfflineReconstruction(config).buildSegments(withGap(5), {{0, -2, -2}}, centroids, embedder);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NEAR(calls[0].first, 2.0, 1e-9);
        EXPECT_NEAR(calls[0].second, 2.5, 1e-9);
        EXPECT_TRUE(log.has("Zero-vote re-embed [2.00s\u20132.50s]: assigned S2 (cosines [0.110, 0.994])"));
        expectSegments(segments,
                       {{"S1", 0.0f, 2.0f, 1.0f}, {"S2", 2.0f, 2.5f, 0.0f}, {"S1", 2.5f, 4.5f, 1.0f}});
    }
    {
        // 0.3 s is below the 0.4 s minimum: no call, the tie-break gives the stretch to S1.
        calls.clear();
        const auto segments =
            OfflineReconstruction(config).buildSegments(withGap(3), {{0, -2, -2}}, centroids, embedder);
        EXPECT_TRUE(calls.empty());
        expectSegments(segments, {{"S1", 0.0f, 4.3f, 40.0f / 43.0f}});
    }
    {
        calls.clear();
        answer.reset();
        test_support::LogCapture log("OfflineReconstruction");
        const auto segments =
            OfflineReconstruction(config).buildSegments(withGap(5), {{0, -2, -2}}, centroids, embedder);
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_TRUE(
            log.has("Zero-vote re-embed [2.00s\u20132.50s]: embedding failed; keeping tie-break assignment"));
        expectSegments(segments, {{"S1", 0.0f, 4.5f, 40.0f / 45.0f}});
    }
}

TEST(OfflineReconstructionTest, DegenerateInputGivesNoSegmentsAndNoCrash) {
    const OfflineReconstruction reconstruction{OfflineDiarizerConfig{}};
    auto segmentation = handSegmentation(1, 40, 0.1, {{0, 0, 0, 40}});
    auto noFrames = segmentation;
    noFrames.numFrames = 0;
    EXPECT_TRUE(reconstruction.buildSegments(noFrames, {{0}}, unitCentroids(1)).empty());
    auto nanFrame = segmentation;
    nanFrame.frameDuration = std::nan("");
    EXPECT_TRUE(reconstruction.buildSegments(nanFrame, {{0}}, unitCentroids(1)).empty());

    // A NaN offset lands its frames at the start of the grid; clusters out of range count for nothing.
    auto nanOffset = handSegmentation(2, 40, 0.1, {{0, 0, 0, 40}, {1, 0, 0, 40}}, {std::nan(""), 0.0});
    expectSegments(reconstruction.buildSegments(nanOffset, {{0, 7, -1}, {0}}, unitCentroids(1)),
                   {{"S1", 0.0f, 4.0f, 1.0f}});
    // No cluster row and no centroids: the slots are unassigned, the tie-break still names S1.
    const auto bare = reconstruction.buildSegments(segmentation, {}, {});
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_TRUE(bare[0].embedding().empty());
}

TEST(OfflineReconstructionTest, SpeakerDatabaseHoldsTheMeanEmbedding) {
    const OfflineReconstruction reconstruction{OfflineDiarizerConfig{}};
    EXPECT_TRUE(reconstruction.buildSpeakerDatabase({}).empty());
    const std::vector<TimedSpeakerSegment> segments = {
        {"S1", {1, 2}, 0, 1, 1}, {"S2", {5, 5}, 1, 2, 1}, {"S1", {3, 4}, 2, 3, 1}};
    const auto database = reconstruction.buildSpeakerDatabase(segments);
    EXPECT_EQ(database.at("S1"), std::vector<float>({2, 3}));
    EXPECT_EQ(database.at("S2"), std::vector<float>({5, 5}));
}

TEST(ZeroVoteReembedderTest, RunsAndAssignments) {
    using ZeroVoteReembedder::FrameRange;
    // Frames 1-2 and 4-6 are zero-vote (count 1, no activation); frame 3 has activation.
    const std::vector<int> counts = {0, 1, 1, 1, 1, 1, 1};
    std::vector<double> sums(7 * 2, 0.0);
    sums[3 * 2 + 1] = 0.5;
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 2, 0.1, 0.2),
              (std::vector<FrameRange>{{1, 3}, {4, 7}}));
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 2, 0.1, 0.25), (std::vector<FrameRange>{{4, 7}}));
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, sums, 2, 0.0, 0.0).empty());
    // Only frames both lists cover count.
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, std::vector<double>(5 * 2, 0.0), 2, 0.1, 0.0),
              (std::vector<FrameRange>{{1, 5}}));

    const auto picked = ZeroVoteReembedder::assignment({1, 1}, {{1, 0}, {0, 1}, {2, 2}});
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->clusterIndex, 2);
    EXPECT_NEAR(picked->cosines[0], std::sqrt(0.5), 1e-12);
    // Ties go to the first centroid.
    EXPECT_EQ(ZeroVoteReembedder::assignment({1, 1}, {{1, 0}, {0, 1}})->clusterIndex, 0);
    EXPECT_FALSE(ZeroVoteReembedder::assignment({}, {{1}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({std::nan(""), 0}, {{1, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{1, 0}, {1, 0, 0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1, 0}, {{0, 0}}));
}

} // namespace
