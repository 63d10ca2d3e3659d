#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/ManualClock.h"
#include "platform/sys/NumberCheck.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/PldaRhoModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::DiarizationResult;
using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::OfflineDiarizerConfig;
using DuzezorEduzu::OfflineDiarizerManager;
using DuzezorEduzu::OfflineDiarizerModels;
using DuzezorEduzu::PreparedDiarization;
using DuzezorEduzu::TimedEmbedding;
using platform::coreml::MLModel;

OfflineDiarizerModels managerTestModels(const fs::path &folder) {
    testsupport::writeOfflineDiarizerModels(folder);
    OfflineDiarizerModels models;
    models.segmentationModel = MLModel::load(folder / "Segmentation.mlmodelc");
    models.fbankModel = MLModel::load(folder / "FBank.mlmodelc");
    models.embeddingModel = MLModel::load(folder / "Embedding.mlmodelc");
    models.pldaRhoModel = MLModel::load(folder / "PldaRho.mlmodelc");
    models.pldaPsi.assign(128, 0.5);
    models.compilationDuration = 0.5;
    return models;
}

// The speaker heard at `seconds`, or "" when no segment covers it.
std::string managerSpeakerAt(const DiarizationResult &result, double seconds) {
    for (const auto &segment : result.segments)
        if (segment.startTimeSeconds() <= seconds && seconds < segment.endTimeSeconds())
            return segment.speakerId();
    return "";
}

class OfflineDiarizerManagerTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder folder;
    OfflineDiarizerModels models = managerTestModels(folder.path() / "models");
    fs::path temporary = folder.path() / "tmp";
    test_support::ScopedEnv tmpdir{"TMPDIR", (folder.path() / "tmp").string()};

    OfflineDiarizerManagerTest() { fs::create_directories(temporary); }

    OfflineDiarizerManager ready(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) {
        OfflineDiarizerManager manager(std::move(config));
        manager.initialize(models);
        return manager;
    }
    bool temporaryEmpty() const { return fs::is_empty(temporary); }
};

TEST_F(OfflineDiarizerManagerTest, TwoSpeakerRecordingEndToEnd) {
    // A 0-8 s, B 8-16 s, both 16-18 s, A 18-24 s, B 24-30 s.
    const std::vector<float> audio =
        testsupport::makeSpeakerTurns({{1, 8.0}, {2, 8.0}, {3, 2.0}, {1, 6.0}, {2, 6.0}});
    const fs::path wav = folder.path() / "turns.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({audio}, 16000));
    OfflineDiarizerManager manager = ready();

    const DiarizationResult fromFile = manager.process(wav, {}, {});
    std::set<std::string> speakers;
    for (const auto &segment : fromFile.segments)
        speakers.insert(segment.speakerId());
    EXPECT_EQ(speakers.size(), 2u);
    const std::string a = managerSpeakerAt(fromFile, 4.0);
    const std::string b = managerSpeakerAt(fromFile, 12.0);
    EXPECT_FALSE(a.empty());
    EXPECT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(managerSpeakerAt(fromFile, 21.0), a);
    EXPECT_EQ(managerSpeakerAt(fromFile, 27.0), b);
    ASSERT_TRUE(fromFile.speakerDatabase);
    EXPECT_EQ(fromFile.speakerDatabase->size(), 2u);
    ASSERT_TRUE(fromFile.timings);
    EXPECT_GT(fromFile.timings->audioLoadingSeconds(), 0.0);
    EXPECT_EQ(fromFile.timings->modelCompilationSeconds(), 0.5);
    EXPECT_FALSE(fromFile.chunkEmbeddings);
    EXPECT_TRUE(temporaryEmpty());

    const DiarizationResult fromSamples = manager.process(audio, {}, {});
    ASSERT_EQ(fromSamples.segments.size(), fromFile.segments.size());
    for (std::size_t i = 0; i < fromSamples.segments.size(); ++i) {
        EXPECT_EQ(fromSamples.segments[i].speakerId(), fromFile.segments[i].speakerId());
        EXPECT_NEAR(fromSamples.segments[i].startTimeSeconds(), fromFile.segments[i].startTimeSeconds(),
                    0.05);
        EXPECT_NEAR(fromSamples.segments[i].endTimeSeconds(), fromFile.segments[i].endTimeSeconds(), 0.05);
    }
    EXPECT_EQ(fromSamples.timings->audioLoadingSeconds(), 0.0);
}

TEST_F(OfflineDiarizerManagerTest, NoTemporaryFileLeftOnFailureOrCancellation) {
    const fs::path empty = folder.path() / "empty.wav";
    testsupport::writeBytes(empty, testsupport::wavBytes16({std::vector<float>{}}, 16000));
    OfflineDiarizerManager manager = ready();
    try {
        manager.process(empty, {}, {});
        ADD_FAILURE() << "an empty recording diarized";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
        EXPECT_EQ(std::string(error.what()), "No speech detected in audio");
    }
    EXPECT_TRUE(temporaryEmpty());

    const fs::path wav = folder.path() / "long.wav";
    testsupport::writeBytes(wav,
                            testsupport::wavBytes16({testsupport::makeSpeakerTurns({{1, 40.0}})}, 16000));
    std::stop_source stop;
    std::atomic<int> seen{0};
    EXPECT_THROW(manager.process(
                     wav,
                     [&](int, int) {
                         if (++seen == 1)
                             stop.request_stop();
                     },
                     stop.get_token()),
                 DuzezorEduzu::CancellationError);
    EXPECT_TRUE(temporaryEmpty());
}

// A recording read window by window, never handed over where it lies (as a file on disk is).
class ManagerCopyingSource : public DuzezorEduzu::AudioSampleSource {
public:
    explicit ManagerCopyingSource(std::vector<float> samples) : samples_(std::move(samples)) {}
    int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
    void copySamples(float *destination, int64_t offset, int64_t count) const override {
        const CopyRange range = copyRange(sampleCount(), offset, count);
        std::copy_n(samples_.data() + range.offset, range.count, destination);
    }

private:
    std::vector<float> samples_;
};

// One NaN or infinite sample poisons every window that holds it: that speech would vanish from the
// result while the call reported success.
TEST_F(OfflineDiarizerManagerTest, NonFiniteSamplesAreRefused) {
    const std::vector<float> clean = testsupport::makeSpeakerTurns({{1, 8.0}, {2, 8.0}});
    OfflineDiarizerManager manager = ready();
    for (const auto &[at, value] : std::vector<std::pair<std::size_t, float>>{
             {12 * 16000, std::numeric_limits<float>::quiet_NaN()},
             {0, std::numeric_limits<float>::infinity()},
             {clean.size() - 1, -std::numeric_limits<float>::infinity()}}) {
        std::vector<float> audio = clean;
        audio[at] = value;
        for (const bool inMemory : {true, false}) {
            SCOPED_TRACE("sample " + std::to_string(at) + (inMemory ? " in memory" : " read in windows"));
            try {
                const DiarizationResult result =
                    inMemory ? manager.process(audio, {}, {})
                             : manager.process(std::make_shared<ManagerCopyingSource>(audio), 0.0, {}, {});
                ADD_FAILURE() << "diarized to " << result.segments.size() << " segments";
            } catch (const OfflineDiarizationError &error) {
                EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::processingFailed);
                EXPECT_EQ(error.message(), "Audio samples must be finite numbers");
            }
        }
    }
    const DiarizationResult result = manager.process(std::make_shared<ManagerCopyingSource>(clean), 0.0, {}, {});
    EXPECT_FALSE(managerSpeakerAt(result, 12.0).empty());
}

TEST_F(OfflineDiarizerManagerTest, ABundleLackingAModelIsRefusedBeforeAnyWork) {
    struct Case {
        const char *name;
        std::shared_ptr<MLModel> OfflineDiarizerModels::*model;
    };
    const Case cases[] = {{"Segmentation", &OfflineDiarizerModels::segmentationModel},
                          {"FBank", &OfflineDiarizerModels::fbankModel},
                          {"Embedding", &OfflineDiarizerModels::embeddingModel},
                          {"PldaRho", &OfflineDiarizerModels::pldaRhoModel}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OfflineDiarizerModels lacking = models;
        (lacking.*c.model).reset();
        OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
        manager.initialize(lacking);
        try {
            manager.process(std::vector<float>(32000, 0.1f), {}, {});
            ADD_FAILURE();
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(std::string(error.what()), std::string("Model not loaded: ") + c.name);
        }
    }
}

TEST_F(OfflineDiarizerManagerTest, ValidationAndProgressTotals) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.embedding.batchSize = 33;
    OfflineDiarizerManager unloaded(config);
    try {
        unloaded.process(std::vector<float>(16000, 0.1f), {}, {});
        ADD_FAILURE();
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::invalidBatchSize);
    }
    EXPECT_FALSE(unloaded.models());

    // A file is converted at the configured rate: a rate of 0 is refused by the rules before the
    // file is read, not by the converter.
    const fs::path wav = folder.path() / "rate.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({std::vector<float>(1600, 0.1f)}, 16000));
    for (const int rate : {0, -16000}) {
        auto noRate = OfflineDiarizerConfig::defaultConfig();
        noRate.sampleRate() = rate;
        try {
            OfflineDiarizerManager(noRate).process(wav, {}, {});
            ADD_FAILURE() << rate;
        } catch (const OfflineDiarizationError &error) {
            EXPECT_STREQ(error.what(), "Invalid configuration: sampleRate must be positive") << rate;
        }
    }

    OfflineDiarizerManager manager = ready();
    EXPECT_THROW(manager.prepare(std::vector<float>{}, {}, {}), OfflineDiarizationError);

    struct ProgressCase {
        std::size_t samples;
        int total;
    };
    for (const ProgressCase progress : {ProgressCase{960000, 30}, ProgressCase{1, 1}}) {
        SCOPED_TRACE(progress.samples);
        std::mutex mutex;
        std::vector<std::pair<int, int>> calls;
        try {
            manager.prepare(std::vector<float>(progress.samples, 0.0f), [&](int done, int total) {
                std::lock_guard lock(mutex);
                calls.emplace_back(done, total);
            }, {});
        } catch (const OfflineDiarizationError &) {
            // Silence may hold no speech; the progress has been reported by then.
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), std::make_pair(1, progress.total));
    }
}

// Nothing compared the window with the model's 160,000-sample input before window-sized buffers were made:
// a 10,000 s window peaked at 2.5 GB before the model refused its shape, and 1e5 s ended in bad_alloc.
TEST_F(OfflineDiarizerManagerTest, AWindowTheModelCannotTakeIsRefusedBeforeAnyBuffer) {
    const struct {
        double window;
        int rate;
        const char *samples;
    } cases[] = {
        {10000, 16000, "160000000"},
        {1e5, 16000, "1600000000"},
        {10.5, 16000, "168000"},
        {5, 16000, "80000"},
        {10, 8000, "80000"},
        {10, 48000, "480000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.samples);
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.windowDuration() = c.window;
        config.sampleRate() = c.rate;
        OfflineDiarizerManager manager = ready(config);
        try {
            manager.process(std::vector<float>(32000, 0.1f), {}, {});
            ADD_FAILURE() << "ran";
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::invalidConfiguration);
            EXPECT_EQ(std::string(error.what()),
                      "Invalid configuration: segmentation.windowDurationSeconds is " +
                          platform::sys::numberText(c.window) + " at sampleRate " + std::to_string(c.rate) +
                          " (" + c.samples + " samples); the segmentation model takes windows of 160000 samples");
        }
    }
    // The model's own window passes.
    auto config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_NO_THROW(
        DuzezorEduzu::OfflineSegmentationProcessor::requireWindowFitsModel(config, *models.segmentationModel));
}

TEST_F(OfflineDiarizerManagerTest, EmbeddingWorkerErrorReachesTheCaller) {
    OfflineDiarizerModels broken = models;
    broken.fbankModel = models.segmentationModel; // lacks the filter bank's output
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.initialize(broken);
    try {
        manager.process(testsupport::makeSpeakerTurns({{1, 30.0}}), {}, {});
        ADD_FAILURE();
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::processingFailed);
    } catch (const DuzezorEduzu::CancellationError &) {
        ADD_FAILURE() << "the segmentation worker's cancellation hid the embedding error";
    }
}

// Hand-built prepared values for the clustering stage.
TimedEmbedding clusteringStageEmbedding(int chunk, int speaker, int direction, float nanAt = -1) {
    TimedEmbedding timed;
    timed.chunkIndex = chunk;
    timed.speakerIndex = speaker;
    timed.startFrame = 0;
    timed.endFrame = 9;
    timed.startTime = chunk * 1.0;
    timed.endTime = chunk * 1.0 + 2.0;
    timed.embedding256.assign(256, 0.01f);
    for (int i = 0; i < 32; ++i)
        timed.embedding256[static_cast<std::size_t>(direction * 32 + i)] =
            1.0f + 0.01f * static_cast<float>(chunk);
    if (nanAt >= 0)
        timed.embedding256[static_cast<std::size_t>(nanAt)] = std::nanf("");
    timed.rho128.assign(128, 0.0);
    for (int i = 0; i < 16; ++i)
        timed.rho128[static_cast<std::size_t>(direction * 16 + i)] = 3.0;
    return timed;
}

PreparedDiarization clusteringStagePrepared(std::vector<TimedEmbedding> timed, int chunks = 4) {
    PreparedDiarization prepared;
    prepared.segmentation.numChunks = chunks;
    prepared.segmentation.numFrames = 10;
    prepared.segmentation.numSpeakers = 3;
    prepared.segmentation.frameDuration = 0.2;
    prepared.segmentation.speakerWeights = DuzezorEduzu::WindowFrameRows(10, 3);
    prepared.segmentation.logProbs = DuzezorEduzu::WindowFrameRows(10, 7);
    for (int c = 0; c < chunks; ++c) {
        prepared.segmentation.chunkOffsets.push_back(c * 1.0);
        for (float &weight : prepared.segmentation.speakerWeights.appendWindow())
            weight = 1.0f;
        prepared.segmentation.logProbs.appendWindow();
    }
    prepared.timedEmbeddings = std::move(timed);
    return prepared;
}

TEST_F(OfflineDiarizerManagerTest, ClusteringStageTrainingSelection) {
    struct TrainingCase {
        const char *name;
        std::vector<TimedEmbedding> timed;
        std::string line;
    };
    const std::vector<TrainingCase> cases = {
        {"one embedding",
         {clusteringStageEmbedding(0, 0, 0)},
         "Clustering will use 1/1 embeddings (NaN filtered)"},
        {"all NaN",
         {clusteringStageEmbedding(0, 0, 0, 3), clusteringStageEmbedding(0, 1, 1, 3),
          clusteringStageEmbedding(1, 0, 0, 3), clusteringStageEmbedding(1, 1, 1, 3),
          clusteringStageEmbedding(2, 0, 0, 3)},
         "Clustering will use 5/5 embeddings (NaN filtered)"},
        {"three of five",
         {clusteringStageEmbedding(0, 0, 0), clusteringStageEmbedding(0, 1, 1, 5),
          clusteringStageEmbedding(1, 0, 0), clusteringStageEmbedding(1, 1, 1),
          clusteringStageEmbedding(2, 0, 0, 7)},
         "Clustering will use 3/5 embeddings (NaN filtered)"},
    };
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.exposeChunkEmbeddings = true;
    OfflineDiarizerManager manager = ready(config);
    for (const TrainingCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        test_support::LogCapture log("OfflineDiarizer");
        const DiarizationResult result = manager.cluster(clusteringStagePrepared(testCase.timed));
        EXPECT_TRUE(log.has(testCase.line));
        ASSERT_TRUE(result.chunkEmbeddings);
        EXPECT_EQ(result.chunkEmbeddings->size(), testCase.timed.size());
    }
    EXPECT_EQ(OfflineDiarizerManager::selectTrainingEmbeddings(cases[2].timed), (std::vector<int>{0, 2, 3}));

    OfflineDiarizerManager empty = ready();
    try {
        empty.cluster(clusteringStagePrepared({}));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
    }
    OfflineDiarizerManager unloaded(OfflineDiarizerConfig::defaultConfig());
    try {
        unloaded.cluster(clusteringStagePrepared(cases[0].timed));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(std::string(error.what()), "Model not loaded: offline-diarizer");
    }
}

TEST_F(OfflineDiarizerManagerTest, ClusteringStageCentroidRules) {
    const std::vector<std::vector<double>> training = {{1, 0}, {0, 1}, {3, 0}, {0, 3}};
    DuzezorEduzu::VBxOutput adjusted;
    adjusted.wasAdjusted = true;
    adjusted.centroids = {{5, 5}};
    adjusted.gamma = {{1, 0}};
    adjusted.pi = {1, 0};
    EXPECT_EQ(OfflineDiarizerManager::computeCentroids(training, adjusted, {0, 1, 0, 1}),
              (std::vector<std::vector<double>>{{5, 5}}));

    DuzezorEduzu::VBxOutput weighted;
    weighted.gamma = {{1, 0}, {0, 1}, {1, 0}, {0, 0.5}};
    weighted.pi = {0.5, 0.5};
    weighted.centroids = {{9, 9}, {9, 9}}; // never used unless adjusted
    EXPECT_EQ(OfflineDiarizerManager::computeCentroids(training, weighted, {0, 1, 0, 1}),
              (std::vector<std::vector<double>>{{2, 0}, {0, 2.5 / 1.5}}));

    DuzezorEduzu::VBxOutput collapsed = weighted;
    collapsed.pi = {1e-7, 0};
    // Labels 3 and 7 become speakers 0 and 1, in label order.
    EXPECT_EQ(OfflineDiarizerManager::computeCentroids(training, collapsed, {7, 3, 7, 3}),
              (std::vector<std::vector<double>>{{0, 2}, {2, 0}}));
    EXPECT_TRUE(OfflineDiarizerManager::computeCentroidsFromClusters(training, {0, 1}).empty());
    EXPECT_EQ(OfflineDiarizerManager::computeFallbackCentroids(training),
              (std::vector<std::vector<double>>{{1, 1}}));

    // Nearest rule: first of equal maxima, NaN rows to 0, no centroids to 0.
    const std::vector<std::vector<double>> centroids = {{1, 0}, {0, 1}};
    EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{0, 2}, {1, 1}, {NAN, NAN}, {2, 0.1}}, centroids),
              (std::vector<int>{1, 0, 0, 0}));
    EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{0, 2}}, {}), (std::vector<int>{0}));
}

TEST_F(OfflineDiarizerManagerTest, ClusteringStageGridChunkEmbeddingsAndTimings) {
    const std::vector<TimedEmbedding> timed = {
        clusteringStageEmbedding(0, 0, 0), clusteringStageEmbedding(0, 2, 1),
        clusteringStageEmbedding(5, 0, 0), clusteringStageEmbedding(1, 1, 1),
        clusteringStageEmbedding(1, 3, 1)};
    const auto prepared = clusteringStagePrepared(timed, 2);
    const auto grid =
        OfflineDiarizerManager::buildChunkAssignments(prepared.segmentation, timed, {1, 0, 1, -2, 0}, 2);
    EXPECT_EQ(grid, (std::vector<std::vector<int>>{{1, -2, 0}, {-2, -2, -2}}));

    test_support::LogCapture log("OfflineDiarizer");
    DuzezorEduzu::AppLogger logger("OfflineDiarizer");
    const auto chunks = OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0, 9, -2, 1, 0}, logger);
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].speakerId, "S1");
    EXPECT_EQ(chunks[1].speakerId, "S10");
    EXPECT_EQ(chunks[2].speakerId, "S-1");
    EXPECT_EQ(chunks[3].startTimeSeconds, 1.0);
    EXPECT_TRUE(OfflineDiarizerManager::buildPublicChunkEmbeddings(timed, {0}, logger).empty());
    EXPECT_TRUE(log.has("buildPublicChunkEmbeddings: timedEmbeddings.count (5) != assignments.count (1); "
                        "chunkEmbeddings will be empty"));

    PreparedDiarization timedPrepared = clusteringStagePrepared({clusteringStageEmbedding(0, 0, 0)});
    timedPrepared.prepareWallSeconds = 10;
    timedPrepared.segmentationSeconds = 6;
    timedPrepared.embeddingExtractionSeconds = 7;
    const DiarizationResult result = ready().cluster(timedPrepared);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->postProcessingSeconds(), 0.0);
    EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds(),
                     13 + result.timings->speakerClusteringSeconds());
}

TEST_F(OfflineDiarizerManagerTest, ThreeLocalSpeakersTwoCentroidsExportMinusTwo) {
    // Chunk 0 holds three local speakers, but the recording has two voices.
    const std::vector<TimedEmbedding> timed = {
        clusteringStageEmbedding(0, 0, 0), clusteringStageEmbedding(0, 1, 1),
        clusteringStageEmbedding(0, 2, 0), clusteringStageEmbedding(1, 0, 0),
        clusteringStageEmbedding(1, 1, 1), clusteringStageEmbedding(2, 0, 1)};
    auto config = OfflineDiarizerConfig::defaultConfig();
    const fs::path exported = folder.path() / "export.json";
    config.export_.embeddingsPath = exported.string();
    OfflineDiarizerManager manager = ready(config);
    test_support::LogCapture log("OfflineDiarizer");
    manager.cluster(clusteringStagePrepared(timed));

    const auto document = nlohmann::json::parse(std::ifstream(exported));
    ASSERT_EQ(document.size(), timed.size());
    int unassigned = 0;
    for (const auto &record : document)
        unassigned += record["cluster"] == -2 ? 1 : 0;
    EXPECT_EQ(unassigned, 1);
    const auto lines = log.startingWith("Clustering completed in ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("s with 2 centroids (assignment histogram: [-2: 1, "), std::string::npos)
        << lines[0];

    // A NaN fails the export, and with it the stage.
    std::vector<TimedEmbedding> broken = timed;
    broken[1].rho128[0] = NAN;
    EXPECT_ANY_THROW(manager.cluster(clusteringStagePrepared(broken)));
}

} // namespace

namespace {

class OfflineDiarizerManagerHubTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder folder;
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path base = folder.path() / "Models";
    fs::path cache = base / "speaker-diarization";

    OfflineDiarizerManagerHubTest() {
        const fs::path published = hub.root() / "VoxtaneInference/speaker-diarization-coreml";
        testsupport::writeOfflineDiarizerModels(published);
        std::ofstream(published / "plda-parameters.json")
            << R"({"tensors":{"psi":{"data_base64":"AAAAPwAAAD8="}}})"; // two 0.5 values
    }
    ~OfflineDiarizerManagerHubTest() override { hub.releaseHeld(); }

    // Every file of the shared cache folder with its content.
    std::map<std::string, std::string> cacheFiles() const {
        std::map<std::string, std::string> files;
        for (const auto &entry : fs::recursive_directory_iterator(cache))
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path(), std::ios::binary);
                files[entry.path().lexically_relative(cache).string()] =
                    std::string(std::istreambuf_iterator<char>(in), {});
            }
        return files;
    }
};

// The folder is shared with the online diarizer: what this one cannot load is never a reason to
// delete it.
TEST_F(OfflineDiarizerManagerHubTest, OfflineOrTransientFailuresKeepEveryCachedFile) {
    OfflineDiarizerManager first(OfflineDiarizerConfig::defaultConfig());
    first.prepareModels(base, std::nullopt, false, {});
    fs::remove_all(cache / "Embedding.mlmodelc");
    std::ofstream(cache / "online-only.bin") << "the online diarizer's";
    const auto before = cacheFiles();

    platform::sys::ManualClock retryClock{true};
    platform::sys::ManualClock watchdogClock{false};
    DuzezorEduzu::ModelHub::CallOptions options{{}, {&retryClock, &watchdogClock}};
    const auto attempt = [&] {
        OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
        test_support::LogCapture log("OfflineDiarizer");
        EXPECT_ANY_THROW(manager.prepareModels(base, std::nullopt, false, options));
        EXPECT_FALSE(log.has("Attempting fallback download and compilation"));
    };

    DuzezorEduzu::ModelHub::setOfflineMode(true);
    attempt();
    DuzezorEduzu::ModelHub::setOfflineMode(false);
    EXPECT_EQ(cacheFiles(), before);

    test_support::LocalHub::Fault unavailable;
    unavailable.status = 503;
    std::string revision = before.at(".duzezoreduzu-revision"); // the repository is pinned
    revision.pop_back();
    hub.script(test_support::LocalHub::treePath("VoxtaneInference/speaker-diarization-coreml", revision),
               {unavailable}, true);
    attempt();
    EXPECT_EQ(cacheFiles(), before);

    // A forced reload offline would delete what it cannot fetch again.
    DuzezorEduzu::ModelHub::setOfflineMode(true);
    OfflineDiarizerManager forced(OfflineDiarizerConfig::defaultConfig());
    EXPECT_ANY_THROW(forced.prepareModels(base, std::nullopt, true, options));
    DuzezorEduzu::ModelHub::setOfflineMode(false);
    EXPECT_EQ(cacheFiles(), before);

    // Online with the hub still unavailable: the cache was set aside, and comes back whole.
    OfflineDiarizerManager forcedOnline(OfflineDiarizerConfig::defaultConfig());
    EXPECT_ANY_THROW(forcedOnline.prepareModels(base, std::nullopt, true, options));
    EXPECT_EQ(cacheFiles(), before);
}

TEST_F(OfflineDiarizerManagerHubTest, PrepareSkipsWhenReadyAndForcedReloadPurges) {
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    test_support::LogCapture log("OfflineDiarizer");
    manager.prepareModels(base, std::nullopt, false, {});
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(manager.models()->pldaPsi, (std::vector<double>{0.5, 0.5}));
    EXPECT_TRUE(log.has("Offline diarizer models initialized"));
    EXPECT_TRUE(log.has("Offline diarizer models loaded from " + base.string()));

    manager.prepareModels(base, std::nullopt, false, {});
    EXPECT_TRUE(log.has("Offline diarizer models already prepared; skipping load"));

    std::ofstream(cache / "stale.txt") << "left over";
    manager.prepareModels(base, std::nullopt, true, {});
    EXPECT_FALSE(fs::exists(cache / "stale.txt"));
    EXPECT_TRUE(fs::exists(cache / "PldaRho.mlmodelc"));
}

// The load fetches a damaged PLDA file once itself; when the hub answers that fetch with a broken body
// too, the manager's fallback purges it and loads once more.
TEST_F(OfflineDiarizerManagerHubTest, FailedFirstLoadRetriesOnceAfterAPurge) {
    OfflineDiarizerManager first(OfflineDiarizerConfig::defaultConfig());
    first.prepareModels(base, std::nullopt, false, {});
    std::ofstream(cache / "plda-parameters.json", std::ios::trunc) << "{broken";
    const std::string pldaPath = test_support::LocalHub::resolvePath(
        "VoxtaneInference/speaker-diarization-coreml",
        DuzezorEduzu::ModelRegistry::mapRevision("VoxtaneInference/speaker-diarization-coreml",
                                                 DuzezorEduzu::revision(DuzezorEduzu::Repo::diarizer)),
        "plda-parameters.json");
    // The same length as the good file, so the transfer itself finds nothing wrong; no psi value in it.
    hub.script(pldaPath, {{.body = R"({"tensors":{"psi":{"data_base64":"!!!!!!!!!!!!"}}})"}});

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    test_support::LogCapture log("OfflineDiarizer");
    manager.prepareModels(base, std::nullopt, false, {});
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(log.startingWith("Initial offline diarizer model load failed: ").size(), 1u);
    EXPECT_TRUE(log.has("Attempting fallback download and compilation"));
    const auto fallback = log.startingWith("Fallback download + compile completed in ");
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        fallback[0],
        std::regex(R"(Fallback download \+ compile completed in \d+\.\d\ds at )" + std::string(".*"))))
        << fallback[0];
    // The first fill, the load's own fetch, the fallback's.
    EXPECT_EQ(hub.requestsFor(pldaPath).size(), 3u);
}

// When the fallback cannot fetch the PLDA file again, the copy it set aside comes back.
TEST_F(OfflineDiarizerManagerHubTest, AFallbackThatCannotFetchPutsTheCachedFileBack) {
    OfflineDiarizerManager first(OfflineDiarizerConfig::defaultConfig());
    first.prepareModels(base, std::nullopt, false, {});
    std::ofstream(cache / "plda-parameters.json", std::ios::trunc) << "{broken";
    const std::string pldaPath = test_support::LocalHub::resolvePath(
        "VoxtaneInference/speaker-diarization-coreml",
        DuzezorEduzu::ModelRegistry::mapRevision("VoxtaneInference/speaker-diarization-coreml",
                                                 DuzezorEduzu::revision(DuzezorEduzu::Repo::diarizer)),
        "plda-parameters.json");
    test_support::LocalHub::Fault gone;
    gone.status = 404;
    const std::string fetched = R"({"tensors":{"psi":{"data_base64":"!!!!!!!!!!!!"}}})";
    hub.script(pldaPath, {{.body = fetched}, gone}, true);

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    test_support::LogCapture log("OfflineDiarizer");
    EXPECT_ANY_THROW(manager.prepareModels(base, std::nullopt, false, {}));
    EXPECT_TRUE(log.has("Attempting fallback download and compilation"));
    std::ifstream in(cache / "plda-parameters.json", std::ios::binary);
    // The copy the load's own refetch left, which stood there when the fallback began.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fetched);
    EXPECT_EQ(hub.requestsFor(pldaPath).size(), 3u);
}

TEST_F(OfflineDiarizerManagerHubTest, CancelledLoadKeepsTheCache) {
    OfflineDiarizerManager first(OfflineDiarizerConfig::defaultConfig());
    first.prepareModels(base, std::nullopt, false, {});
    fs::remove_all(cache / "Embedding.mlmodelc");
    std::ofstream(cache / "kept.txt") << "mine";

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    test_support::LogCapture log("OfflineDiarizer");
    std::stop_source stop;
    stop.request_stop();
    DuzezorEduzu::ModelHub::CallOptions options;
    options.stop = stop.get_token();
    try {
        manager.prepareModels(base, std::nullopt, false, options);
        ADD_FAILURE() << "a cancelled load succeeded";
    } catch (...) {
        EXPECT_TRUE(DuzezorEduzu::RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_FALSE(manager.models());
    EXPECT_TRUE(fs::exists(cache / "kept.txt"));
    EXPECT_FALSE(log.has("Attempting fallback download and compilation"));
}

} // namespace
