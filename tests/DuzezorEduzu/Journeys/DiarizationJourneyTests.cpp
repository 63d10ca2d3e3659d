// A diarization caller's sequence on the public headers, over the generated level-coded models: one
// recording diarized at several chunk lengths, then resumed in two halves, then after the models are
// dropped and loaded again. Every path must find the same speakers talking at the same times; and the
// online diarizer at every chunk length it takes must find what the offline one finds in the same audio.
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/OnlineToneDiarizerModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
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

// The turns one description of who speaks when holds: bit 1 speaker "A", bit 2 "B" (one at a time).
std::vector<Turn> truthOf(const std::vector<testsupport::OfflineSpeakerTurn> &description) {
    std::vector<Turn> turns;
    double at = 0;
    for (const auto &turn : description) {
        if (turn.speakers == 1 || turn.speakers == 2)
            turns.push_back({turn.speakers == 1 ? "A" : "B", at, at + turn.seconds});
        at += turn.seconds;
    }
    return turns;
}

double overlapSeconds(const Turn &a, const Turn &b) {
    return std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

// Each label a diarizer gave, named by the true speaker it shares the most time with; two labels
// for one speaker (or a label for nobody) fail the test.
std::vector<Turn> inTruthsNames(const std::vector<Turn> &found, const std::vector<Turn> &truth) {
    std::map<std::string, std::map<std::string, double>> shared;
    for (const Turn &f : found)
        for (const Turn &t : truth)
            shared[f.speaker][t.speaker] += overlapSeconds(f, t);
    std::map<std::string, std::string> names;
    std::set<std::string> taken;
    for (const auto &[label, byTruth] : shared) {
        const auto best = std::max_element(byTruth.begin(), byTruth.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
        EXPECT_GT(best->second, 0.0) << "label " << label << " covers no speech";
        EXPECT_TRUE(taken.insert(best->first).second) << "two labels for speaker " << best->first;
        names[label] = best->first;
    }
    std::vector<Turn> named;
    for (const Turn &f : found)
        named.push_back({names[f.speaker], f.start, f.end});
    return named;
}

// Both diarizers read one analysis frame at a time (991 samples, 0.062 s, online; 400 samples offline)
// and place an edge at the frame where the speech takes over: an edge may land up to one such frame
// from the true one, and from the other diarizer's.
constexpr double kFrameTolerance = 991.0 / 16000.0;

void expectNamedTurns(const std::vector<Turn> &got, const std::vector<Turn> &expected,
                      const std::string &path) {
    SCOPED_TRACE(path);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("turn " + std::to_string(i));
        EXPECT_EQ(got[i].speaker, expected[i].speaker);
        EXPECT_NEAR(got[i].start, expected[i].start, kFrameTolerance);
        EXPECT_NEAR(got[i].end, expected[i].end, kFrameTolerance);
    }
}

// One description of who speaks when makes the audio both diarizers hear, through two generated model
// sets that read the same tones as the same speakers; each one's labels are named by the true speaker
// they overlap most. The offline diarizer and the online one at every chunk length it takes (1 to 10
// s once rounded, with and without overlap) find the same turns, each edge within one analysis frame.
TEST(DiarizationJourney, TheOnlineDiarizerAtEveryChunkLengthAgreesWithTheOfflineOne) {
    // 35 s, A and B in turn, twice with no pause between them (at 9.5 and 32 s). Every edge is on a
    // half second, so the whole-second chunk edges cut turns into pieces of 0.5 s or more.
    const std::vector<testsupport::OfflineSpeakerTurn> description{
        {0, 0.5}, {1, 3.0}, {0, 2.0}, {2, 4.0}, {1, 3.0}, {0, 1.5}, {2, 2.5}, {0, 1.0},
        {1, 5.5}, {0, 2.0}, {2, 3.5}, {0, 1.5}, {1, 2.0}, {2, 2.0}, {0, 1.0}};
    const std::vector<float> audio = testsupport::makeSpeakerTurns(description);
    const std::vector<Turn> truth = truthOf(description);
    ASSERT_EQ(truth.size(), 8u);
    test_support::TempFolder folder{"diarization-against-offline"};

    const auto offlineFolder = folder.path() / "offline";
    testsupport::writeOfflineDiarizerModels(offlineFolder);
    OfflineDiarizerModels offlineModels;
    using platform::coreml::MLModel;
    offlineModels.segmentationModel = MLModel::load(offlineFolder / "Segmentation.mlmodelc");
    offlineModels.fbankModel = MLModel::load(offlineFolder / "FBank.mlmodelc");
    offlineModels.embeddingModel = MLModel::load(offlineFolder / "Embedding.mlmodelc");
    offlineModels.pldaRhoModel = MLModel::load(offlineFolder / "PldaRho.mlmodelc");
    offlineModels.pldaPsi.assign(128, 0.5);
    OfflineDiarizerManager offline(OfflineDiarizerConfig::defaultConfig());
    offline.initialize(offlineModels);
    const auto offlineTurns = inTruthsNames(joinedTurns(offline.process(audio, {}, {}).segments), truth);
    expectNamedTurns(offlineTurns, truth, "offline");

    const auto segmentation = testsupport::writeOnlineToneSegmentationModel(folder.path());
    const auto embedding = testsupport::writeOnlineToneEmbeddingModel(folder.path());
    const auto online = [&](float seconds, float overlap, float minSpeechDuration) {
        DiarizerConfig config;
        config.chunkDuration = seconds;
        config.chunkOverlap = overlap;
        config.minSpeechDuration = minSpeechDuration;
        DiarizerManager manager(config);
        manager.initialize(DiarizerModels::load(segmentation, embedding));
        const auto segments = manager.performCompleteDiarization(audio).segments;
        EXPECT_EQ(manager.speakerManager.speakerCount(), 2u) << "chunks of " << seconds << " s";
        return inTruthsNames(joinedTurns(segments), truth);
    };

    // A chunk keeps only the pieces of turns at least minSpeechDuration long (each chunk alone, by
    // design): below the shortest piece a chunk edge leaves here, every chunk length finds every turn.
    const std::pair<float, float> chunkings[] = {{0.5f, 0.0f},  {1.0f, 0.0f}, {2.0f, 0.0f},
                                                 {3.0f, 0.0f},  {5.0f, 0.0f}, {7.0f, 0.0f},
                                                 {10.4f, 0.0f}, {4.0f, 2.0f}, {10.0f, 5.0f}};
    for (const auto &[seconds, overlap] : chunkings) {
        const std::string path = "online, chunks of " + std::to_string(seconds) + " s overlapping " +
                                 std::to_string(overlap) + " s";
        const auto turns = online(seconds, overlap, 0.25f);
        expectNamedTurns(turns, truth, path + ", against the truth");
        expectNamedTurns(turns, offlineTurns, path + ", against the offline diarizer");
    }

    // With the default 1 s, what differs is exactly those pieces: at 5 s chunks, 9.5-10 s (A) and
    // 14-15 s (B), cut off their turns by the edges at 10 and 15 s, are not longer than 1 s.
    std::vector<Turn> withoutShortPieces = truth;
    withoutShortPieces[2].start = 10.0;
    withoutShortPieces[3].start = 15.0;
    expectNamedTurns(online(5.0f, 0.0f, 1.0f), withoutShortPieces, "online, 5 s chunks, default settings");

    // And a chunk no longer than minSpeechDuration holds no segment at all: it is refused by name, where
    // it once found no speaker and succeeded.
    try {
        online(1.0f, 0.0f, 1.0f);
        ADD_FAILURE() << "1 s chunks were taken with a 1 s minSpeechDuration";
    } catch (const DiarizerError &error) {
        EXPECT_TRUE(error.message().starts_with(
            "DiarizerConfig: chunkDuration is 1; it must be longer than minSpeechDuration (1 s)"))
            << error.message();
    }
}

} // namespace diarization_journey
