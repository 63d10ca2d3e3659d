// A diarization caller's sequence on the public headers, over the generated level-coded models: one
// recording diarized at several chunk lengths, then resumed in two halves, then after the models are
// dropped and loaded again. Every path must find the same speakers talking at the same times.
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace diarization_journey {

using namespace DuzezorEduzu;

// Frames are 991 samples every 270: an edge lands within 0.04 s of the speech's edge, and two such
// edges meet where a turn is cut at a chunk edge.
constexpr double kEdgeTolerance = 0.08;

struct Turn {
    std::string speaker;
    double start, end;
};

// Segments in time order with touching or overlapping turns of one speaker joined, so turns cut at
// chunk edges or repeated by overlapping chunks compare equal to whole ones.
std::vector<Turn> joinedTurns(const std::vector<TimedSpeakerSegment> &segments) {
    std::vector<TimedSpeakerSegment> ordered(segments.begin(), segments.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        return a.startTimeSeconds() < b.startTimeSeconds();
    });
    std::vector<Turn> turns;
    for (const auto &s : ordered) {
        if (!turns.empty() && turns.back().speaker == s.speakerId() &&
            s.startTimeSeconds() - turns.back().end <= kEdgeTolerance)
            turns.back().end = std::max<double>(turns.back().end, s.endTimeSeconds());
        else
            turns.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
    }
    return turns;
}

void expectTurns(const std::vector<TimedSpeakerSegment> &segments, const std::vector<Turn> &expected,
                 const std::string &path) {
    SCOPED_TRACE(path);
    const std::vector<Turn> got = joinedTurns(segments);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("turn " + std::to_string(i));
        EXPECT_EQ(got[i].speaker, expected[i].speaker);
        EXPECT_NEAR(got[i].start, expected[i].start, kEdgeTolerance);
        EXPECT_NEAR(got[i].end, expected[i].end, kEdgeTolerance);
    }
}

struct LevelModels {
    test_support::TempFolder folder{"diarization-journey"};
    std::filesystem::path segmentation = testsupport::writeOnlineLevelSegmentationModel(folder.path());
    std::filesystem::path embedding = testsupport::writeOnlineLevelEmbeddingModel(folder.path());
    DiarizerModels load() const { return DiarizerModels::load(segmentation, embedding); }
};

TEST(DiarizationJourney, ChunkLengthsResumedHalvesAndReloadFindTheSameTurns) {
    // 40 s: speaker A at level 0.1, B at 0.2. Two turns cross a 5 s chunk edge, one a 10 s edge, and
    // every piece a chunk edge leaves is at least 1.5 s, above the shortest segment kept (1 s).
    const auto audio = testsupport::makeOnlineLevelAudio({
        {0, 1}, {0.1, 3}, {0, 2.5}, {0.2, 2}, {0, 3.5}, // 0-12 s
        {0.2, 6}, {0, 3}, {0.1, 3}, {0, 2.5},           // 12-26.5 s
        {0.1, 7}, {0, 2.5}, {0.2, 3}, {0, 1},           // 26.5-40 s
    });
    ASSERT_EQ(audio.size(), 640000u);
    const std::vector<Turn> expected{{"1", 1, 4},   {"2", 6.5, 8.5},   {"2", 12, 18},
                                     {"1", 21, 24}, {"1", 26.5, 33.5}, {"2", 36, 39}};
    LevelModels models;

    // Chunk lengths whose edges cut turns (5 s, 6 s), one whose edges mostly fall in pauses, and
    // half-overlapping chunks, whose repeated turns join into one.
    const std::pair<float, float> chunkings[] = {{10.0f, 0.0f}, {5.0f, 0.0f}, {6.0f, 0.0f}, {10.0f, 5.0f}};
    for (const auto &[seconds, overlap] : chunkings) {
        DiarizerConfig config;
        config.chunkDuration = seconds;
        config.chunkOverlap = overlap;
        DiarizerManager manager(config);
        manager.initialize(models.load());
        expectTurns(manager.performCompleteDiarization(audio).segments, expected,
                    "chunks of " + std::to_string(seconds) + " s overlapping " + std::to_string(overlap) + " s");
        EXPECT_EQ(manager.speakerManager.speakerIds(), (std::vector<std::string>{"1", "2"}));
    }

    // One manager: the whole recording, then the same recording given in two halves (split at a chunk
    // edge, the second placed at its own time), then after the models are dropped and loaded again.
    // The speakers it met stay known throughout: no third speaker is ever made.
    DiarizerManager manager;
    manager.initialize(models.load());
    expectTurns(manager.performCompleteDiarization(audio).segments, expected, "whole");
    const std::span<const float> all(audio);
    auto halves = manager.performCompleteDiarization(all.first(320000)).segments;
    const auto second = manager.performCompleteDiarization(all.subspan(320000), 16000, 20.0).segments;
    halves.insert(halves.end(), second.begin(), second.end());
    expectTurns(halves, expected, "resumed in halves");

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_ANY_THROW(manager.performCompleteDiarization(audio));
    manager.initialize(models.load());
    expectTurns(manager.performCompleteDiarization(audio).segments, expected, "after reload");
    EXPECT_EQ(manager.speakerManager.speakerIds(), (std::vector<std::string>{"1", "2"}));
}

} // namespace diarization_journey
