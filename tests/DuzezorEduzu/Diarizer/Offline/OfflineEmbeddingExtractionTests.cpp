#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/SpanAudioSampleSource.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/PldaRhoModelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using DuzezorEduzu::ArrayAudioSampleSource;
using DuzezorEduzu::EmbeddingSkipStrategy;
using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::OfflineDiarizerConfig;
using DuzezorEduzu::OfflineEmbeddingExtractor;
using DuzezorEduzu::PLDATransform;
using DuzezorEduzu::SegmentationChunk;
using DuzezorEduzu::TimedEmbedding;
using platform::coreml::MLModel;

constexpr int extractionFrames = 589;

struct ExtractionSpan {
    int speaker, first, last; // frames first ... last inclusive
};

// 589 frames × 3 local speakers, 1.0 where a span makes a speaker active.
std::vector<std::vector<float>> extractionWeights(const std::vector<ExtractionSpan> &spans,
                                                  int frames = extractionFrames) {
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f));
    for (const auto &span : spans)
        for (int f = span.first; f <= span.last; ++f)
            rows[static_cast<std::size_t>(f)][static_cast<std::size_t>(span.speaker)] = 1.0f;
    return rows;
}

SegmentationChunk extractionChunk(int index, const std::vector<std::vector<float>> &weights,
                                  double offset = 0, double frameDuration = 10.0 / extractionFrames) {
    return SegmentationChunk{
        index, offset, frameDuration, {}, DuzezorEduzu::WindowFrameRows::singleWindow(weights)};
}

double extractionCosine(const std::vector<float> &a, const std::vector<float> &b) {
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return dot / std::sqrt(aa * bb);
}

// The PLDA features are the fixture's map of the embedding (computed there in single precision).
void expectExtractionRho(const TimedEmbedding &embedding) {
    const auto expected = testsupport::pldaRhoReference(embedding.embedding256);
    ASSERT_EQ(embedding.rho128.size(), expected.size());
    for (std::size_t j = 0; j < expected.size(); ++j)
        ASSERT_NEAR(embedding.rho128[j], expected[j], 1e-4 * (1 + std::abs(expected[j])))
            << "window " << embedding.chunkIndex;
}

// Bit for bit: every field of every record, floats compared by value (no tolerance).
void expectSameEmbeddings(const std::vector<TimedEmbedding> &actual,
                          const std::vector<TimedEmbedding> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(actual[i].chunkIndex, expected[i].chunkIndex);
        EXPECT_EQ(actual[i].speakerIndex, expected[i].speakerIndex);
        EXPECT_EQ(actual[i].startFrame, expected[i].startFrame);
        EXPECT_EQ(actual[i].endFrame, expected[i].endFrame);
        EXPECT_EQ(actual[i].frameWeights, expected[i].frameWeights);
        EXPECT_EQ(actual[i].startTime, expected[i].startTime);
        EXPECT_EQ(actual[i].endTime, expected[i].endTime);
        EXPECT_EQ(actual[i].embedding256, expected[i].embedding256);
        EXPECT_EQ(actual[i].rho128, expected[i].rho128);
    }
}

class OfflineEmbeddingExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fbank = MLModel::load(testsupport::writeOfflineFbankModel(folder.path()));
        embedding = MLModel::load(testsupport::writeOfflineEmbeddingModel(folder.path()));
        plda = MLModel::load(testsupport::writePldaRhoModel(folder.path()));
    }
    OfflineEmbeddingExtractor make(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
        return OfflineEmbeddingExtractor(fbank, embedding, PLDATransform(plda, std::vector<double>(128, 1.0)),
                                         config);
    }
    // Records the size of every PLDA batch and passes it on to the real transform.
    void recordPldaBatches(OfflineEmbeddingExtractor &extractor) {
        auto transform = extractor.pldaTransform;
        extractor.pldaProjectionOverride = [this, transform](const std::vector<std::vector<float>> &batch,
                                                             std::stop_token stop) {
            pldaBatches.push_back(batch.size());
            return transform.transform(batch, stop);
        };
    }

    testsupport::AudioFixtureFolder folder;
    std::shared_ptr<MLModel> fbank, embedding, plda;
    std::vector<std::size_t> pldaBatches;
    const std::vector<float> toneA = testsupport::makeSpeakerTurns({{1, 10.0}});
};

TEST_F(OfflineEmbeddingExtractionTest, ASpeakerNeedsAFifthOfTheWindowAndFallsBackToItsWholeMask) {
    struct ExtractionThresholdCase {
        const char *name;
        double minSegmentDuration;
        int cleanFrames, overlapFrames; // speaker 0 alone, then with speaker 1
        bool embedded;
        int fallbacks;
        int weightSum;
    };
    const std::vector<ExtractionThresholdCase> cases{
        {"117 clean frames", 1.0, 117, 0, false, 0, 0},  {"118 clean frames", 1.0, 118, 0, true, 0, 118},
        {"5 s minimum", 5.0, 200, 60, true, 1, 260},     {"3 s minimum", 3.0, 150, 50, true, 1, 200},
        {"3 s minimum met", 3.0, 180, 50, true, 0, 180},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log("OfflineEmbedding");
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.minSegmentDurationSeconds = c.minSegmentDuration;
        std::vector<ExtractionSpan> spans{{0, 0, c.cleanFrames + c.overlapFrames - 1}};
        if (c.overlapFrames > 0)
            spans.push_back({1, c.cleanFrames, c.cleanFrames + c.overlapFrames - 1});
        ArrayAudioSampleSource source(toneA);
        const auto result =
            make(config).extractEmbeddings(source, {extractionChunk(0, extractionWeights(spans))}, {});
        ASSERT_EQ(result.size(), c.embedded ? 1u : 0u);
        if (c.embedded) {
            EXPECT_EQ(result[0].speakerIndex, 0);
            float sum = 0;
            for (float w : result[0].frameWeights)
                sum += w;
            EXPECT_EQ(sum, static_cast<float>(c.weightSum));
            expectExtractionRho(result[0]);
            EXPECT_FALSE(log.containing("fallbackMasks=" + std::to_string(c.fallbacks) + ",").empty());
        }
    }
}

TEST_F(OfflineEmbeddingExtractionTest, OverlapFramesLeaveTheMaskOnlyWhenExcluded) {
    struct ExtractionOverlapCase {
        const char *name;
        bool excludeOverlap;
        float otherWeight;
        std::size_t embeddings;
    };
    const std::vector<ExtractionOverlapCase> cases{
        {"full overlap excluded", true, 1.0f, 0},
        {"full overlap kept", false, 1.0f, 2},
        {"0.001 is not activity", true, 0.001f, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.excludeOverlap = c.excludeOverlap;
        auto weights = extractionWeights({{0, 0, extractionFrames - 1}});
        for (auto &row : weights)
            row[1] = c.otherWeight;
        ArrayAudioSampleSource source(toneA);
        const auto result = make(config).extractEmbeddings(source, {extractionChunk(0, weights)}, {});
        EXPECT_EQ(result.size(), c.embeddings);
        if (c.embeddings == 1) {
            EXPECT_EQ(result[0].startFrame, 0);
            EXPECT_EQ(result[0].endFrame, extractionFrames - 1);
        }
    }
}

TEST_F(OfflineEmbeddingExtractionTest, ResolvesOffsetsFrameDurationsAndWindowsPastTheEnd) {
    const auto weights = extractionWeights({{0, 100, 299}});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ArrayAudioSampleSource source(testsupport::makeSpeakerTurns({{1, 50.0}}));
    const auto result = make().extractEmbeddings(
        source, {extractionChunk(4, weights, nan, 0.0), extractionChunk(5, weights, 50.0),
                 extractionChunk(6, weights, 1e300), extractionChunk(7, weights, -1e300),
                 extractionChunk(8, {}, 0.0)}, {});
    // Windows at or past the end (50 s, 1e300 s) and windows without frames give nothing.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].chunkIndex, 4);
    EXPECT_DOUBLE_EQ(result[0].startTime, 40.0 + 100 * (10.0 / 589));
    EXPECT_DOUBLE_EQ(result[0].endTime, 40.0 + 300 * (10.0 / 589));
    EXPECT_EQ(result[0].startFrame, 100);
    EXPECT_EQ(result[0].endFrame, 299);
    // A start before the recording reads from its first sample, but keeps its own offset.
    EXPECT_EQ(result[1].chunkIndex, 7);
    EXPECT_EQ(result[1].embedding256,
              make().extractEmbeddings(source, {extractionChunk(7, weights, 0.0)}, {})[0].embedding256);
}

TEST_F(OfflineEmbeddingExtractionTest, EachMaskIsItsSpeakersColumnWithOverlapCleared) {
    // The window's rows hold the speakers side by side, 3 to a frame: a mask read with the wrong
    // stride or from the wrong column shows here. Frame 7 overlaps through speaker 2's half weight.
    auto weights = extractionWeights({{0, 0, 299}, {1, 250, 588}});
    weights[7][2] = 0.5f;
    ArrayAudioSampleSource source(toneA);
    const auto result = make().extractEmbeddings(source, {extractionChunk(0, weights)}, {});
    ASSERT_EQ(result.size(), 2u);
    for (const auto &embedding : result) {
        const auto speaker = static_cast<std::size_t>(embedding.speakerIndex);
        ASSERT_EQ(embedding.frameWeights.size(), static_cast<std::size_t>(extractionFrames));
        for (std::size_t f = 0; f < embedding.frameWeights.size(); ++f) {
            int active = 0;
            for (const float value : weights[f])
                active += value > 0.001f ? 1 : 0;
            const float expected = active >= 2 ? 0.0f : weights[f][speaker];
            ASSERT_EQ(embedding.frameWeights[f], expected) << "speaker " << speaker << ", frame " << f;
        }
    }
    EXPECT_EQ(result[0].speakerIndex, 0);
    EXPECT_EQ(result[1].speakerIndex, 1);
}

TEST_F(OfflineEmbeddingExtractionTest, TheLastWindowReadsWhatTheRecordingHoldsAndZeros) {
    // 13 s of sound: the window at 10 s holds 3 s of it; padding the recording with zeros changes nothing.
    auto audio = testsupport::makeSpeakerTurns({{1, 11.0}, {2, 2.0}});
    const auto weights = extractionWeights({{0, 0, 300}});
    ArrayAudioSampleSource exact(audio);
    const auto shortResult = make().extractEmbeddings(exact, {extractionChunk(0, weights, 10.0)}, {});
    audio.resize(20 * 16000, 0.0f);
    ArrayAudioSampleSource padded(audio);
    const auto paddedResult = make().extractEmbeddings(padded, {extractionChunk(0, weights, 10.0)}, {});
    ASSERT_EQ(shortResult.size(), 1u);
    ASSERT_EQ(paddedResult.size(), 1u);
    EXPECT_EQ(shortResult[0].embedding256, paddedResult[0].embedding256);
}

// A batch's input arrays serve the next batch again: the 33rd window, short at the recording's end,
// takes the first one's array and must read its own samples and zeros, none of the full window's.
TEST_F(OfflineEmbeddingExtractionTest, AShortWindowInAReusedInputKeepsNoEarlierSamples) {
    const auto audio = testsupport::makeSpeakerTurns({{1, 11.0}, {2, 2.0}});
    const auto weights = extractionWeights({{0, 0, 300}});
    ArrayAudioSampleSource source(audio);
    std::vector<SegmentationChunk> chunks;
    for (int w = 0; w < 32; ++w)
        chunks.push_back(extractionChunk(w, weights, 0.0));
    chunks.push_back(extractionChunk(32, weights, 10.0));
    const auto batched = make().extractEmbeddings(source, chunks, {});
    const auto alone = make().extractEmbeddings(source, {extractionChunk(32, weights, 10.0)}, {});
    ASSERT_EQ(batched.size(), 33u);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(batched.back().embedding256, alone[0].embedding256);
    EXPECT_NE(batched.front().embedding256, alone[0].embedding256);
}

// Reads through copies only, as a source whose samples are not in memory does.
class ExtractionCopyingSource : public DuzezorEduzu::AudioSampleSource {
public:
    explicit ExtractionCopyingSource(const std::vector<float> &samples) : inner_(samples) {}
    int64_t sampleCount() const override { return inner_.sampleCount(); }
    void copySamples(float *destination, int64_t offset, int64_t count) const override {
        inner_.copySamples(destination, offset, count);
    }

private:
    DuzezorEduzu::SpanAudioSampleSource inner_;
};

TEST_F(OfflineEmbeddingExtractionTest, WindowsReadWhereTheyLieGiveWhatCopiedWindowsGive) {
    // 40 windows 2 s apart over 85 s: two batches, whole windows and short ones at the end.
    const auto audio = testsupport::makeSpeakerTurns({{1, 20.0}, {0, 3.0}, {2, 25.0}, {3, 7.0}, {1, 30.0}});
    const auto untouched = audio;
    std::vector<SegmentationChunk> chunks;
    for (int w = 0; w < 40; ++w)
        chunks.push_back(
            extractionChunk(w, extractionWeights({{w % 3, 0, 150 + 5 * w}, {(w + 1) % 3, 450 + w % 5, 588}}),
                            2.0 * w + 0.5 * (w / 32)));
    const auto extractor = make();
    ExtractionCopyingSource copied(audio);
    const auto expected = extractor.extractEmbeddings(copied, chunks, {});
    ASSERT_EQ(expected.size(), 80u);
    ArrayAudioSampleSource array(audio);
    DuzezorEduzu::SpanAudioSampleSource span(audio);
    for (const DuzezorEduzu::AudioSampleSource *source :
         std::initializer_list<const DuzezorEduzu::AudioSampleSource *>{&array, &span}) {
        ASSERT_NE(source->samplesInMemory(), nullptr);
        expectSameEmbeddings(extractor.extractEmbeddings(*source, chunks, {}), expected);
    }
    EXPECT_EQ(array.samples(), untouched);
    EXPECT_EQ(audio, untouched);
}

TEST_F(OfflineEmbeddingExtractionTest, BatchesKeepWindowAndSpeakerOrder) {
    struct ExtractionBatchCase {
        const char *name;
        int windows;
        std::vector<ExtractionSpan> spans;
        int fbankBatches;
        std::vector<std::size_t> pldaBatchSizes;
    };
    const std::vector<ExtractionBatchCase> cases{
        {"70 windows, one speaker each", 70, {{1, 0, 299}}, 3, {32, 32, 6}},
        {"33 windows, three speakers each",
         33,
         {{0, 0, 195}, {1, 196, 391}, {2, 392, 588}},
         2,
         {32, 32, 32, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log("OfflineEmbedding");
        pldaBatches.clear();
        auto extractor = make();
        recordPldaBatches(extractor);
        std::vector<SegmentationChunk> chunks;
        for (int w = 0; w < c.windows; ++w)
            chunks.push_back(extractionChunk(w, extractionWeights(c.spans), 0.0));
        ArrayAudioSampleSource source(toneA);
        const auto result = extractor.extractEmbeddings(source, chunks, {});
        EXPECT_EQ(pldaBatches, c.pldaBatchSizes);
        ASSERT_EQ(result.size(), c.windows * c.spans.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            EXPECT_EQ(result[i].chunkIndex, static_cast<int>(i / c.spans.size()));
            EXPECT_EQ(result[i].speakerIndex, c.spans[i % c.spans.size()].speaker);
            expectExtractionRho(result[i]);
        }
        EXPECT_FALSE(log.containing("batches(fbank=" + std::to_string(c.fbankBatches) +
                                    ", plda=" + std::to_string(c.pldaBatchSizes.size()) + ")")
                         .empty());
    }
}

TEST_F(OfflineEmbeddingExtractionTest, MaskSimilarityReusesEmbeddingsOnlyWithinOneFilterBankBatch) {
    const auto early = extractionWeights({{0, 0, 299}});
    const auto late = extractionWeights({{0, 289, 588}});
    const auto silent = extractionWeights({});
    struct ExtractionReuseCase {
        const char *name;
        float threshold;
        std::vector<int> activeWindows; // windows with `early` (or `late` for the second in the changed case)
        bool changedMask;
        int windows;
        std::string skipped; // expected tail of the timing line, empty for none
    };
    const std::vector<ExtractionReuseCase> cases{
        {"same batch", 0.99f, {3, 4}, false, 5, ", skipped=1/2"},
        {"across batches", 0.99f, {31, 32}, false, 33, ""},
        {"different masks", 0.99f, {3, 4}, true, 5, ""},
        {"threshold 0 reuses any entry", 0.0f, {3, 4}, true, 5, ", skipped=1/2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log("OfflineEmbedding");
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.skipStrategy = EmbeddingSkipStrategy::maskSimilarity(c.threshold);
        std::vector<SegmentationChunk> chunks;
        for (int w = 0; w < c.windows; ++w) {
            const bool first = w == c.activeWindows[0], second = w == c.activeWindows[1];
            chunks.push_back(extractionChunk(w,
                                             first    ? early
                                             : second ? (c.changedMask ? late : early)
                                                      : silent,
                                             0.0));
        }
        ArrayAudioSampleSource source(testsupport::makeSpeakerTurns({{1, 5.0}, {2, 5.0}}));
        const auto result = make(config).extractEmbeddings(source, chunks, {});
        ASSERT_EQ(result.size(), 2u);
        const bool reused = !c.skipped.empty();
        EXPECT_EQ(result[0].embedding256 == result[1].embedding256, reused || !c.changedMask);
        const auto timings = log.startingWith("Embedding timings: ");
        ASSERT_EQ(timings.size(), 1u);
        const bool endsWithSkip =
            timings[0].size() > c.skipped.size() &&
            timings[0].compare(timings[0].size() - c.skipped.size(), c.skipped.size(), c.skipped) == 0;
        EXPECT_TRUE(reused ? endsWithSkip : timings[0].find("skipped") == std::string::npos) << timings[0];
    }
}

TEST_F(OfflineEmbeddingExtractionTest, FailuresOfThePldaAndOfTheStreamEndTheRun) {
    auto extractor = make();
    extractor.pldaProjectionOverride = [](const std::vector<std::vector<float>> &batch, std::stop_token) {
        return std::vector<std::vector<double>>(batch.size() - 1, std::vector<double>(128, 0.0));
    };
    std::vector<SegmentationChunk> chunks;
    for (int w = 0; w < 32; ++w)
        chunks.push_back(extractionChunk(w, extractionWeights({{0, 0, 299}})));
    ArrayAudioSampleSource source(toneA);
    try {
        extractor.extractEmbeddings(source, chunks, {});
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "Processing failed: PldaRho batch size mismatch (expected 32, got 31)");
    }

    DuzezorEduzu::SegmentationChunkStream stream;
    stream.yield(extractionChunk(0, extractionWeights({{0, 0, 299}})));
    stream.finish(std::make_exception_ptr(std::runtime_error("segmentation broke")));
    try {
        make().extractEmbeddings(source, stream, {});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()), "segmentation broke");
    }
}

TEST_F(OfflineEmbeddingExtractionTest, SilenceEverywhereGivesNoEmbeddingsAndZeroPerValidTimes) {
    test_support::LogCapture log("OfflineEmbedding");
    ArrayAudioSampleSource source(std::vector<float>(160000, 0.0f));
    const auto result = make().extractEmbeddings(
        source, {extractionChunk(0, extractionWeights({})), extractionChunk(1, extractionWeights({}))}, {});
    EXPECT_TRUE(result.empty());
    EXPECT_TRUE(log.has("Embedding extractor produced no valid speaker masks"));
    const auto timings = log.startingWith("Embedding timings: fbankTotal=");
    ASSERT_EQ(timings.size(), 1u);
    std::size_t zeros = 0;
    for (std::size_t at = timings[0].find("perValid=0.000ms"); at != std::string::npos;
         at = timings[0].find("perValid=0.000ms", at + 1))
        ++zeros;
    EXPECT_EQ(zeros, 3u);
    EXPECT_NE(timings[0].find("batches(fbank=1, plda=0)"), std::string::npos) << timings[0];
}

TEST_F(OfflineEmbeddingExtractionTest, RowsOfOtherLengthsAndOddNumbersAreReadSafely) {
    // Rows shorter than the first read as zeros; longer ones give only the first row's count.
    auto weights = extractionWeights({{0, 0, 299}, {1, 1, 449}});
    for (int f = 1; f < 150; ++f)
        weights[static_cast<std::size_t>(f)].resize(1);
    weights[500] = {0, 0, 0, 1, 1, 1};
    struct ExtractionOddCase {
        const char *name;
        double minSegmentDuration;
        std::string fallbacks;
    };
    // A minimum that no frame count reaches saturates (every mask falls back); NaN counts as none.
    for (const auto &c :
         {ExtractionOddCase{"huge minimum", 1e300, "fallbackMasks=2,"},
          ExtractionOddCase{"NaN minimum", std::numeric_limits<double>::quiet_NaN(), "fallbackMasks=0,"}}) {
        SCOPED_TRACE(c.name);
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.embedding.minSegmentDurationSeconds = c.minSegmentDuration;
        test_support::LogCapture log("OfflineEmbedding");
        ArrayAudioSampleSource source(toneA);
        const auto result = make(config).extractEmbeddings(source, {extractionChunk(0, weights)}, {});
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[1].speakerIndex, 1);
        EXPECT_EQ(result[1].startFrame, c.minSegmentDuration > 1 ? 150 : 300);
        EXPECT_EQ(result[1].endFrame, 449);
        EXPECT_EQ(result[1].frameWeights[500], 0.0f);
        EXPECT_TRUE(log.contains(c.fallbacks)) << c.fallbacks;
    }
}

TEST_F(OfflineEmbeddingExtractionTest, EmbedSpanTilesTheSpanToAWholeWindow) {
    auto audio = testsupport::makeSpeakerTurns({{0, 1.0}, {1, 0.5}, {2, 1.0}});
    ArrayAudioSampleSource source(audio);
    const auto extractor = make();
    std::vector<float> tiled;
    for (int i = 0; i < 20; ++i)
        tiled.insert(tiled.end(), audio.begin() + 16000, audio.begin() + 24000);
    const auto expected = extractor.runEmbeddingModel(
        extractor.runFbankModel(extractor.prepareFbankInput(tiled.data(), 160000)),
        extractor.prepareWeightsInput(std::vector<float>(589, 1.0f)));
    EXPECT_EQ(extractor.embedSpan(source, 1.0, 1.5), expected);

    for (auto [start, end, text] :
         {std::tuple{0.5, 0.5, "[0.5s, 0.5s)"}, std::tuple{2.0, 1.0, "[2.0s, 1.0s)"},
          std::tuple{3.0, 4.0, "[3.0s, 4.0s)"}}) {
        try {
            extractor.embedSpan(source, start, end);
            ADD_FAILURE() << text;
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("Processing failed: embedSpan: empty span ") + text);
        }
    }
}

TEST_F(OfflineEmbeddingExtractionTest, TwoSpeakersSegmentedOverTheStreamGiveSeparateEmbeddings) {
    const auto audio =
        testsupport::makeSpeakerTurns({{1, 6.0}, {0, 1.0}, {2, 6.0}, {1, 5.0}, {3, 1.0}, {2, 7.0}});
    ArrayAudioSampleSource source(audio);
    const auto segmentationModel = MLModel::load(testsupport::writeOfflineSegmentationModel(folder.path()));
    const auto config = OfflineDiarizerConfig::defaultConfig();
    DuzezorEduzu::SegmentationChunkStream stream;
    std::jthread segmentation([&] {
        try {
            DuzezorEduzu::OfflineSegmentationProcessor().process(
                source, *segmentationModel, config, [&](const SegmentationChunk &chunk) {
                    return stream.yield(chunk) ? SegmentationChunk::ChunkContinuation::proceed
                                               : SegmentationChunk::ChunkContinuation::stop;
                }, {});
            stream.finish();
        } catch (...) {
            stream.finish(std::current_exception());
        }
    });
    const auto result = make(config).extractEmbeddings(source, stream, {});
    segmentation.join();

    std::vector<const TimedEmbedding *> a, b;
    for (const auto &e : result)
        (e.speakerIndex == 0 ? a : b).push_back(&e);
    ASSERT_GE(a.size(), 3u);
    ASSERT_GE(b.size(), 3u);
    for (const auto *x : a)
        for (const auto *y : a)
            EXPECT_GT(extractionCosine(x->embedding256, y->embedding256), 0.5);
    for (const auto *x : b)
        for (const auto *y : b)
            EXPECT_GT(extractionCosine(x->embedding256, y->embedding256), 0.5);
    for (const auto *x : a)
        for (const auto *y : b)
            EXPECT_LT(extractionCosine(x->embedding256, y->embedding256), 0.1)
                << "windows " << x->chunkIndex << " and " << y->chunkIndex;
}

TEST_F(OfflineEmbeddingExtractionTest, ParallelRunsOnOneExtractorGiveTheirSoloResults) {
    // Two recordings whose windows differ in length of speech and in speakers, so a run that reads
    // the other's masks or audio ends with other records.
    struct ExtractionRecording {
        std::vector<float> audio;
        std::vector<SegmentationChunk> chunks;
    };
    auto recording = [](const std::vector<testsupport::OfflineSpeakerTurn> &turns, int seed) {
        ExtractionRecording made{testsupport::makeSpeakerTurns(turns), {}};
        for (int w = 0; w < 20; ++w) {
            const int a = 120 + (w * 37 + seed) % 300, b = 130 + (w * 53 + seed * 3) % 300;
            std::vector<ExtractionSpan> spans{{seed % 3, 0, a}, {(seed + 1) % 3, 588 - b, 588}};
            made.chunks.push_back(extractionChunk(w, extractionWeights(spans), 2.0 * w));
        }
        return made;
    };
    const auto first = recording({{1, 15.0}, {2, 15.0}, {3, 20.0}}, 1);
    const auto second = recording({{2, 20.0}, {0, 5.0}, {1, 25.0}}, 2);
    const auto extractor = make();
    ArrayAudioSampleSource firstSource(first.audio), secondSource(second.audio);
    const auto firstSolo = extractor.extractEmbeddings(firstSource, first.chunks, {});
    const auto secondSolo = extractor.extractEmbeddings(secondSource, second.chunks, {});
    ASSERT_EQ(firstSolo.size(), 40u);
    ASSERT_EQ(secondSolo.size(), 40u);

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<TimedEmbedding> firstResult, secondResult;
        {
            std::jthread other(
                [&] { secondResult = extractor.extractEmbeddings(secondSource, second.chunks, {}); });
            firstResult = extractor.extractEmbeddings(firstSource, first.chunks, {});
        }
        expectSameEmbeddings(firstResult, firstSolo);
        expectSameEmbeddings(secondResult, secondSolo);
        if (HasFailure())
            break;
    }
}

} // namespace
