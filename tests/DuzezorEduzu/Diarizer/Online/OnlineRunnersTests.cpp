#include "DuzezorEduzu/Diarizer/Extraction/EmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/Segmentation/SegmentationProcessor.h"
#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::DiarizerError;
using DuzezorEduzu::EmbeddingExtractor;
using DuzezorEduzu::SegmentationProcessor;
using platform::coreml::MLModel;

// An embedding model that echoes its inputs: "embedding" row r holds the waveform's row r at the
// sample positions below, then the first `maskColumns` mask values of row r, padded to `width`.
const std::vector<int64_t> runnersWaveformProbes = {0,     1,     39999,  40000,  40001,
                                                    79999, 80000, 119999, 120000, 159999};

std::shared_ptr<MLModel> writeEchoEmbeddingModel(const std::filesystem::path &parent, int64_t maskColumns,
                                                 int64_t width = 256) {
    testsupport::ModelFolderBuilder m("ios17");
    m.input("waveform", "fp32", {3, 160000});
    m.input("mask", "fp32", {3, maskColumns});
    const auto probes = static_cast<int64_t>(runnersWaveformProbes.size());
    m.op("gather",
         {{"x", "waveform"},
          {"indices", m.constInts("probe_indices", runnersWaveformProbes)},
          {"axis", m.constInt("probe_axis", 1)},
          {"batch_dims", m.constInt("probe_batch", 0)}},
         {"probes", "fp32", {3, probes}});
    const int64_t padding = width - probes - maskColumns;
    m.constant("padding", "fp32", {3, padding},
               std::vector<double>(static_cast<std::size_t>(3 * padding), 0.0));
    m.op("concat",
         {{"values", "(probes, mask, padding)"},
          {"axis", m.constInt("echo_axis", 1)},
          {"interleave", m.constBool("echo_interleave", false)}},
         {"embedding", "fp32", {3, width}});
    m.output("embedding");
    return MLModel::load(m.write(parent, "wespeaker_v2"));
}

TEST(OnlineSegmentationTest, PowersetClassesPaddingAndOutOfTableScores) {
    test_support::TempFolder folder;
    // Scores are the input samples: frame f scores samples 8f..8f+7, an eighth class beyond the table.
    const auto model = MLModel::load(testsupport::writeScoreSegmentationModel(folder.path(), 20000, 8));
    struct FrameRow {
        std::vector<float> scores;
        std::vector<float> speakers;
    };
    const FrameRow rows[] = {
        {{0, 0, 0, 0, 0, 0.9f, 0, 0}, {1, 0, 1}},    // class 5
        {{0, 0, 0.7f, 0, 0.7f, 0, 0, 0}, {0, 1, 0}}, // tie of 2 and 4: the first
        {{0.1f, 0, 0, 0, 0, 0, 0.2f, 0}, {0, 1, 1}}, // class 6
        {{0.5f, 0.1f, 0, 0, 0, 0, 0, 0}, {0, 0, 0}}, // class 0
        {{0, 0, 0, 0, 0, 0, 0, 3}, {0, 0, 0}},       // beyond the table: nobody
        {{0, 0.3f, 0, 0, 0, 0, 0, 0.2f}, {1, 0, 0}}, // class 1
    };
    // A 4 s chunk; the rest of the window is zeros, which decode as class 0.
    std::vector<float> chunk(64000, 0.0f);
    for (std::size_t r = 0; r < std::size(rows); ++r)
        std::copy(rows[r].scores.begin(), rows[r].scores.end(),
                  chunk.begin() + static_cast<std::ptrdiff_t>(8 * r));
    chunk[63993] = 0.25f; // frame 7999, class 1
    SegmentationProcessor processor;
    const auto result = processor.getSegments(chunk, *model, 160000);
    ASSERT_EQ(result.segments.size(), 1u);
    ASSERT_EQ(result.segments[0].size(), 20000u);
    for (std::size_t r = 0; r < std::size(rows); ++r)
        EXPECT_EQ(result.segments[0][r], rows[r].speakers) << "frame " << r;
    EXPECT_EQ(result.segments[0][7999], (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(result.segments[0][8000], (std::vector<float>{0, 0, 0}));
    const auto echoed = result.featureProvider->featureValue("segments")->multiArrayValue()->toFloatVector();
    EXPECT_EQ(echoed[63993], 0.25f);
    EXPECT_TRUE(std::all_of(echoed.begin() + 64000, echoed.end(), [](float v) { return v == 0.0f; }));

    // A longer chunk is cut at the window.
    std::vector<float> longChunk(200000, 0.0f);
    longChunk[160000] = 1.0f;
    const auto cut = processor.getSegments(longChunk, *model, 160000);
    EXPECT_EQ(cut.featureProvider->featureValue("segments")->multiArrayValue()->count(), 160000);
}

TEST(OnlineSegmentationTest, UnusableOutputsAreProcessingFailures) {
    test_support::TempFolder folder;
    const auto rankTwo = MLModel::load(
        testsupport::writeScoreSegmentationModel(folder.path(), 589, 7, "segments", 2, "RankTwo"));
    const auto renamed = MLModel::load(
        testsupport::writeScoreSegmentationModel(folder.path(), 589, 7, "scores", 3, "Renamed"));
    SegmentationProcessor processor;
    const std::vector<float> chunk(4123, 0.5f);
    try {
        processor.getSegments(chunk, *rankTwo, 4123);
        FAIL() << "a rank-2 output was accepted";
    } catch (const DiarizerError &error) {
        EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
        EXPECT_NE(error.message().find("[589, 7]"), std::string::npos) << error.message();
    }
    try {
        processor.getSegments(chunk, *renamed, 4123);
        FAIL() << "a missing output was accepted";
    } catch (const DiarizerError &error) {
        EXPECT_EQ(error.message(), "Missing segments output from segmentation model");
    }
}

TEST(OnlineEmbeddingExtractionTest, AudioAndMasksRepeatFromTheCoveredShare) {
    test_support::TempFolder folder;
    const int64_t frames = 128;
    EmbeddingExtractor extractor(writeEchoEmbeddingModel(folder.path(), frames));
    // 2.5 s of audio: row 0 holds it four times; the masks cover (128 × 40000 + 80000) / 160000 = 32 frames.
    std::vector<float> audio(40000);
    std::iota(audio.begin(), audio.end(), 1.0f);
    std::vector<float> mask(frames);
    std::iota(mask.begin(), mask.end(), 1.0f);
    const auto embeddings = extractor.getEmbeddings(audio, {mask}, 0.0f);
    ASSERT_EQ(embeddings.size(), 1u);
    const auto &echo = embeddings[0];
    ASSERT_EQ(echo.size(), 256u);
    for (std::size_t p = 0; p < runnersWaveformProbes.size(); ++p)
        EXPECT_EQ(echo[p], static_cast<float>(runnersWaveformProbes[p] % 40000 + 1))
            << runnersWaveformProbes[p];
    const std::size_t maskStart = runnersWaveformProbes.size();
    for (int64_t f = 0; f < frames; ++f)
        EXPECT_EQ(echo[maskStart + static_cast<std::size_t>(f)], static_cast<float>(f % 32 + 1)) << f;
}

TEST(OnlineEmbeddingExtractionTest, ActivityThresholdShortMasksAndShortOutputs) {
    test_support::TempFolder folder;
    const int64_t frames = 128;
    EmbeddingExtractor extractor(writeEchoEmbeddingModel(folder.path(), frames));
    const std::vector<float> audio(160000, 0.5f);
    std::vector<float> below(frames, 0.0f), atThreshold(frames, 0.0f);
    for (int i = 0; i < 9; ++i)
        below[static_cast<std::size_t>(i)] = 1.0f;
    below[9] = 0.9f;
    for (int i = 0; i < 10; ++i)
        atThreshold[static_cast<std::size_t>(i)] = 1.0f;
    // A later mask shorter than the first is read only as far as it goes.
    const std::vector<float> shortMask(16, 2.0f);
    const auto embeddings = extractor.getEmbeddings(audio, {below, atThreshold, shortMask}, 10.0f);
    ASSERT_EQ(embeddings.size(), 3u);
    EXPECT_EQ(embeddings[0], std::vector<float>(256, 0.0f));
    const std::size_t maskStart = runnersWaveformProbes.size();
    EXPECT_EQ(embeddings[1][0], 0.5f);
    EXPECT_EQ(embeddings[1][maskStart + 9], 1.0f);
    EXPECT_EQ(embeddings[1][maskStart + 10], 0.0f);
    EXPECT_EQ(embeddings[2][maskStart + 15], 2.0f);
    EXPECT_EQ(embeddings[2][maskStart + 16], 0.0f);

    EXPECT_TRUE(extractor.getEmbeddings({}, {}, 0.0f).empty());

    // A model whose output holds fewer than 256 values is refused when the extractor is made, never
    // taken for embeddings of zeros.
    test_support::TempFolder narrowFolder;
    try {
        EmbeddingExtractor narrow(writeEchoEmbeddingModel(narrowFolder.path(), frames, 200));
        FAIL() << "a short embedding output was taken";
    } catch (const DiarizerError &error) {
        EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
        EXPECT_NE(error.message().find("`embedding`"), std::string::npos) << error.message();
    }
}

} // namespace
