#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "platform/coreml/MLModelError.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/OnlineToneDiarizerModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::DiarizerConfig;
using DuzezorEduzu::DiarizerError;
using DuzezorEduzu::DiarizerManager;
using DuzezorEduzu::DiarizerModels;

// Generated models at the real input shapes. Segmentation scores are the input samples: frame f
// of a window reads samples 8f..8f+7 as its scores (20,000 frames, an eighth class beyond the
// table), so a sample of 1 at 8f + 1 makes local speaker 0 talk in frame f. The embedding is the
// first 256 samples of the window: a level of 0.75 there gives a vector of norm 12.
// The embedding model below, with its output named and sized as given.
std::filesystem::path writeProbeEmbeddingModel(const std::filesystem::path &parent,
                                               const std::string &output = "embedding", int64_t width = 256) {
    testsupport::ModelFolderBuilder m("ios17");
    m.input("waveform", "fp32", {3, 160000});
    m.input("mask", "fp32", {3, 20000});
    m.op("slice_by_index",
         {{"x", "waveform"},
          {"begin", m.constInts("probe_begin", {0, 0})},
          {"end", m.constInts("probe_end", {3, width})}},
         {output, "fp32", {3, width}});
    m.output(output);
    return m.write(parent, "wespeaker_v2");
}

struct OnlineDiarizerFolder {
    test_support::TempFolder folder;
    std::filesystem::path segmentation;
    std::filesystem::path embedding;

    OnlineDiarizerFolder() {
        testsupport::ModelFolderBuilder s("ios17");
        s.input("audio", "fp32", {1, 1, 160000});
        s.op("reshape", {{"x", "audio"}, {"shape", s.constInts("scores_shape", {1, 20000, 8})}},
             {"segments", "fp32", {1, 20000, 8}});
        s.output("segments");
        segmentation = s.write(folder.path(), "pyannote_segmentation");
        embedding = writeProbeEmbeddingModel(folder.path());
    }
    DiarizerModels models() const { return DiarizerModels::load(segmentation, embedding); }
};

constexpr int64_t onlineTestWindow = 160000;

// One voice level at the start of the window at `base`, and speaker 0 talking in frames [from, to).
void writeOnlineChunk(std::vector<float> &audio, std::size_t base, int from, int to) {
    for (std::size_t i = 0; i < 256 && base + i < audio.size(); ++i)
        audio[base + i] = 0.75f;
    for (int f = from; f < to; ++f)
        if (base + 8 * static_cast<std::size_t>(f) + 1 < audio.size())
            audio[base + 8 * static_cast<std::size_t>(f) + 1] = 1.0f;
}

TEST(DiarizerManagerTest, ChunksProgressAndStableIds) {
    OnlineDiarizerFolder models;
    std::vector<float> audio(400000, 0.0f);
    for (std::size_t base = 0; base < audio.size(); base += onlineTestWindow)
        writeOnlineChunk(audio, base, 100, 200);
    // 9.5 s and 0.4 s round to the default 10 s and 0 s.
    for (const auto &[duration, overlap] :
         std::vector<std::pair<float, float>>{{10.0f, 0.0f}, {9.5f, 0.4f}}) {
        DiarizerConfig config;
        config.chunkDuration = duration;
        config.chunkOverlap = overlap;
        DiarizerManager manager(config);
        EXPECT_EQ(manager.speakerManager.speakerThreshold(), 0.7f * 1.2f);
        EXPECT_EQ(manager.speakerManager.embeddingThreshold(), 0.7f * 0.8f);
        manager.initialize(models.models());
        std::vector<double> progress;
        const auto result = manager.performCompleteDiarization(
            audio, 16000, 0, [&](double value) { progress.push_back(value); });
        EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
        ASSERT_EQ(result.segments.size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) {
            const auto &segment = result.segments[c];
            EXPECT_EQ(segment.speakerId(), "1");
            EXPECT_EQ(segment.startTimeSeconds(), static_cast<float>(100 * 0.016875 + 10.0 * c));
            EXPECT_EQ(segment.endTimeSeconds(), static_cast<float>(200 * 0.016875 + 10.0 * c));
            EXPECT_EQ(segment.qualityScore(), 1.0f);
            EXPECT_EQ(segment.embedding(), std::vector<float>(256, 0.75f));
        }
        EXPECT_EQ(result.segments[1].startTimeSeconds(), 11.6875f);
        EXPECT_EQ(result.segments[1].endTimeSeconds(), 13.375f);
        EXPECT_FALSE(result.speakerDatabase);
        EXPECT_FALSE(result.timings);
        EXPECT_FALSE(result.chunkEmbeddings);
        EXPECT_EQ(manager.speakerManager.speakerIds(), std::vector<std::string>{"1"});
    }
}

TEST(DiarizerManagerTest, ShortRunsLastFrameRunsAndKnownSpeakers) {
    OnlineDiarizerFolder models;
    DiarizerManager manager;
    manager.initialize(models.models());
    // A known speaker with the voice's direction keeps its id.
    DuzezorEduzu::Speaker known(std::string("ada"), std::string("Ada"), std::vector<float>(256, 1.0f), 5.0f);
    manager.initializeKnownSpeakers({known});
    std::vector<float> audio(2 * onlineTestWindow, 0.0f);
    writeOnlineChunk(audio, 0, 100, 150);                    // 0.84375 s: too short
    writeOnlineChunk(audio, onlineTestWindow, 19900, 20000); // runs to the last frame
    const auto result = manager.performCompleteDiarization(audio, 16000, 30.0);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId(), "ada");
    EXPECT_EQ(result.segments[0].startTimeSeconds(), static_cast<float>(19900 * 0.016875 + 40.0));
    EXPECT_EQ(result.segments[0].endTimeSeconds(), static_cast<float>(40.0 + 20000 * 0.016875));
}

TEST(DiarizerManagerTest, ChunkLengthsThatCannotWorkAreRefused) {
    OnlineDiarizerFolder models;
    std::vector<float> audio(3 * onlineTestWindow, 0.0f);
    // Speech only in the second half of a 20 s chunk, which is never analysed.
    writeOnlineChunk(audio, 0, 0, 0);
    writeOnlineChunk(audio, onlineTestWindow, 100, 200);
    {
        // 20 s chunks once ran with only their first 10 s analysed: the speaker at 12-16 s vanished, and
        // the call succeeded. Chunks longer than the models' window are refused naming the setting.
        DiarizerConfig config;
        config.chunkDuration = 20;
        DiarizerManager manager(config);
        manager.initialize(models.models());
        try {
            manager.performCompleteDiarization(audio);
            ADD_FAILURE() << "20 s chunks were taken";
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.message(),
                      "DiarizerConfig: chunkDuration is 20; it must be at most 10 seconds once rounded to "
                      "whole seconds (the 160000-sample window the models analyse at sampleRate 16000)");
        }
        EXPECT_EQ(manager.speakerManager.speakerCount(), 0u); // refused before any chunk ran
        config.chunkDuration = 10.4f; // rounds to 10 s: taken
        DiarizerManager rounded(config);
        rounded.initialize(models.models());
        EXPECT_EQ(rounded.performCompleteDiarization(audio).segments.size(), 1u);
    }
    // Each refusal names the value; the manager is built, initialised and run inside the row, so a
    // refusal may come at any of the three.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct RefusedRow {
        float duration, overlap;
        const char *named;
    };
    const RefusedRow refused[] = {
        {10, 10,
         "DiarizerConfig: chunkOverlap is 10; it must be fewer whole seconds than chunkDuration (10); the "
         "chunks would not advance"},
        {9.5f, 10.25f, "DiarizerConfig: chunkOverlap is 10.25; it must be fewer whole seconds"},
        // A longer overlap analysed nothing and reported no speakers; a negative one skipped the audio
        // between chunks.
        {10, 15, "DiarizerConfig: chunkOverlap is 15; it must be fewer whole seconds than chunkDuration"},
        {10, -5, "DiarizerConfig: chunkOverlap is -5; it must be at least 0 seconds"},
        {10, -0.5f, "DiarizerConfig: chunkOverlap is -0.5; it must be at least 0 seconds"},
        {nan, 0, "DiarizerConfig: chunkDuration is nan; it must be a finite number"},
        {1e30f, 0, "DiarizerConfig: chunkDuration is 1.0000000150474662e+30; it must be at most"},
        {10, inf, "DiarizerConfig: chunkOverlap is inf; it must be a finite number"},
        {10, -1e30f, "DiarizerConfig: chunkOverlap is -1.0000000150474662e+30; it must be at least 0"},
        // A negative duration with a longer negative overlap gave a positive step and chunks of
        // negative length.
        {-5, -10, "DiarizerConfig: chunkDuration is -5; it must be at least 0.5 seconds"},
        {0.25f, -10, "DiarizerConfig: chunkDuration is 0.25; it must be at least 0.5 seconds"},
        // A chunk no longer than minSpeechDuration (1 s) holds no segment: every speaker vanished.
        {1.25f, 0, "DiarizerConfig: chunkDuration is 1.25; it must be longer than minSpeechDuration (1 s)"},
    };
    for (const auto &row : refused) {
        DiarizerConfig config;
        config.chunkDuration = row.duration;
        config.chunkOverlap = row.overlap;
        try {
            DiarizerManager manager(config);
            manager.initialize(models.models());
            manager.performCompleteDiarization(audio);
            ADD_FAILURE() << row.named;
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
            EXPECT_TRUE(error.message().starts_with(row.named)) << error.message();
        }
    }
}

// Any rate above 0 was taken while windows and the frame grid stayed 16 kHz ones: at 8 kHz every time was
// half the true one, at 48 kHz only the first 3.3 s of each chunk was analysed, and the call succeeded.
TEST(DiarizerManagerTest, OnlyTheModelsRateIsTaken) {
    OnlineDiarizerFolder models;
    std::vector<float> audio(2 * onlineTestWindow, 0.0f);
    writeOnlineChunk(audio, onlineTestWindow, 100, 200);
    DiarizerManager manager;
    manager.initialize(models.models());
    for (const int rate : {8000, 15999, 16001, 22050, 44100, 48000}) {
        SCOPED_TRACE(rate);
        try {
            manager.performCompleteDiarization(audio, rate);
            ADD_FAILURE() << "taken";
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
            EXPECT_EQ(error.message(), "performCompleteDiarization: sampleRate is " + std::to_string(rate) +
                                           "; it must be 16000 (the rate the segmentation and embedding "
                                           "models take; convert the audio first)");
        }
    }
    EXPECT_EQ(manager.speakerManager.speakerCount(), 0u);
    const auto result = manager.performCompleteDiarization(audio, 16000);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].startTimeSeconds(), 11.6875f);
}

TEST(DiarizerManagerTest, EmptyInputAndDebugMode) {
    OnlineDiarizerFolder models;
    for (const bool debug : {false, true}) {
        DiarizerConfig config;
        config.debugMode = debug;
        DiarizerManager manager(config);
        manager.initialize(models.models());
        manager.initializeKnownSpeakers(
            {DuzezorEduzu::Speaker(std::string("k"), std::nullopt, std::vector<float>(256, 1.0f), 2.0f)});
        std::vector<double> progress;
        const auto result =
            manager.performCompleteDiarization({}, 16000, 0, [&](double v) { progress.push_back(v); });
        EXPECT_TRUE(result.segments.empty());
        EXPECT_EQ(progress, std::vector<double>{1.0});
        EXPECT_EQ(result.speakerDatabase.has_value(), debug);
        EXPECT_EQ(result.timings.has_value(), debug);
        if (debug) {
            EXPECT_EQ(result.speakerDatabase->count("k"), 1u);
            EXPECT_EQ(result.timings->segmentationSeconds(), 0.0);
        }
    }
}

TEST(DiarizerManagerTest, ErrorsAndSingleEmbeddings) {
    OnlineDiarizerFolder models;
    DiarizerManager manager;
    const std::vector<float> audio(onlineTestWindow, 0.75f);
    for (const auto &call :
         std::vector<std::function<void()>>{[&] { manager.performCompleteDiarization(audio); },
                                            [&] { manager.extractSpeakerEmbedding(audio); }}) {
        try {
            call();
            ADD_FAILURE() << "ran without models";
        } catch (const DiarizerError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "Diarization system not initialized. Call initialize() first.");
        }
    }
    manager.initialize(models.models());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.extractSpeakerEmbedding(audio), std::vector<float>(256, 0.75f));
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(manager.embeddingExtractor);

    // A segmentation model that declares no frame count.
    test_support::TempFolder flat;
    const auto flatSegmentation = testsupport::writeScoreSegmentationModel(flat.path(), 20000, 8, "segments",
                                                                           1, "pyannote_segmentation");
    manager.initialize(DiarizerModels::load(flatSegmentation, models.embedding));
    try {
        manager.extractSpeakerEmbedding(audio);
        ADD_FAILURE() << "a rank-1 output was accepted";
    } catch (const DiarizerError &error) {
        EXPECT_EQ(error.message(), "Cannot determine segmentation frame count from model output shape");
    }
}

// An enrolment clip is one voice with pauses anywhere and of any length: its embedding is the voice's,
// whatever the clip's length and wherever its pauses fall (a clip that opens with a long pause gave the
// embedding of silence; one with a pause inside its first window gave the voice scaled down).
TEST(DiarizerManagerTest, AnEmbeddingHearsTheWholeClipsSpeechOnly) {
    test_support::TempFolder folder;
    DiarizerManager manager;
    manager.initialize(DiarizerModels::load(testsupport::writeOnlineToneSegmentationModel(folder.path()),
                                            testsupport::writeOnlineToneEmbeddingModel(folder.path())));
    using Turns = std::vector<testsupport::OfflineSpeakerTurn>;
    const auto voice = manager.extractSpeakerEmbedding(testsupport::makeSpeakerTurns({{1, 10.0}}));
    const auto other = manager.extractSpeakerEmbedding(testsupport::makeSpeakerTurns({{2, 10.0}}));
    const auto norm = [](const std::vector<float> &v) {
        double sum = 0;
        for (const float x : v)
            sum += static_cast<double>(x) * x;
        return std::sqrt(sum);
    };
    const auto distance = [&](const std::vector<float> &a, const std::vector<float> &b) {
        std::vector<float> difference(a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            difference[i] = a[i] - b[i];
        return norm(difference) / norm(b);
    };
    ASSERT_GT(norm(voice), 0.0);
    ASSERT_GT(distance(other, voice), 0.5);
    const std::vector<Turns> clips = {
        {{0, 12.0}, {1, 8.0}},
        {{1, 3.0}, {0, 9.0}, {1, 5.0}},
        {{1, 25.0}},
        {{0, 2.0}, {1, 4.0}, {0, 21.0}, {1, 3.0}, {0, 1.0}},
        {{1, 6.0}},
    };
    for (const auto &clip : clips) {
        double seconds = 0;
        for (const auto &turn : clip)
            seconds += turn.seconds;
        SCOPED_TRACE("clip of " + std::to_string(seconds) + " s, opening with " +
                     (clip.front().speakers ? "voice" : "a pause"));
        EXPECT_LT(distance(manager.extractSpeakerEmbedding(testsupport::makeSpeakerTurns(clip)), voice), 0.1);
    }
}

// The frame count comes from the segmentation model's description: a count of none, or more frames than
// the window has samples, is no count. One sized the masks (a terabyte for 10^12 frames); none gave an
// all-zero embedding as the result.
TEST(DiarizerManagerTest, DeclaredFrameCountsThatCannotBeAreNoCount) {
    const std::vector<float> audio(onlineTestWindow, 0.75f);
    for (const std::string frames : {"0", "-5", "160001", "1000000000000"}) {
        SCOPED_TRACE(frames);
        OnlineDiarizerFolder models;
        const auto metadata = models.segmentation / "metadata.json";
        std::string text;
        {
            std::ifstream in(metadata);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const std::string declared = "[1, 20000, 8]";
        const auto at = text.find(declared);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, declared.size(), "[1, " + frames + ", 8]");
        std::ofstream(metadata) << text;
        DiarizerManager manager;
        manager.initialize(models.models());
        try {
            manager.extractSpeakerEmbedding(audio);
            ADD_FAILURE() << "an embedding came back";
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.message(), "Cannot determine segmentation frame count from model output shape");
        }
    }
}

// An embedding model whose output is not an "embedding" of 256 values per row is refused when the manager
// is initialised. It used to give 256 zeros for every speaker: no segments and no speakers, as a success.
TEST(DiarizerManagerTest, AnEmbeddingModelWithoutTheEmbeddingOutputIsRefused) {
    const struct {
        std::string output;
        int64_t width;
        std::string message;
    } cases[] = {
        {"speaker_vector", 256, "Embedding model missing `embedding` multiarray output"},
        {"embedding", 100, "Embedding model output `embedding` [3, 100] holds fewer than 256 values per row"},
    };
    OnlineDiarizerFolder good;
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.output);
        test_support::TempFolder folder;
        const auto embedding = writeProbeEmbeddingModel(folder.path(), testCase.output, testCase.width);
        DiarizerManager manager;
        try {
            manager.initialize(DiarizerModels::load(good.segmentation, embedding));
            ADD_FAILURE() << "initialised";
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.errorCase(), DiarizerError::Case::processingFailed);
            EXPECT_EQ(error.message(), testCase.message);
        }
        EXPECT_FALSE(manager.isAvailable());
    }
}

// Numbers and models handed in with a call are refused by name, and the manager stays as it was.
TEST(DiarizerManagerTest, CallArgumentsAndModelPairsAreCheckedWhereTheyEnter) {
    OnlineDiarizerFolder models;
    const std::vector<float> audio(onlineTestWindow, 0.75f);
    struct SettingsRow {
        const char *field;
        std::function<void(DiarizerConfig &)> set;
    };
    const SettingsRow settings[] = {
        {"clusteringThreshold", [](DiarizerConfig &c) { c.clusteringThreshold = std::nanf(""); }},
        {"minSpeechDuration", [](DiarizerConfig &c) { c.minSpeechDuration = -INFINITY; }},
        {"minEmbeddingUpdateDuration", [](DiarizerConfig &c) { c.minEmbeddingUpdateDuration = INFINITY; }},
        {"minActiveFramesCount", [](DiarizerConfig &c) { c.minActiveFramesCount = std::nanf(""); }},
    };
    for (const auto &row : settings) {
        DiarizerConfig config;
        row.set(config);
        try {
            DiarizerManager manager(config);
            ADD_FAILURE() << row.field;
        } catch (const DiarizerError &error) {
            EXPECT_TRUE(error.message().starts_with(std::string("DiarizerConfig: ") + row.field + " is "))
                << error.message();
        }
    }

    DiarizerManager manager;
    const auto loaded = models.models();
    struct CallRow {
        const char *message;
        std::function<void()> call;
    };
    const CallRow calls[] = {
        // An empty pair used to report the manager available, then crash at the first chunk.
        {"DiarizerModels: the segmentation model is missing", [&] { manager.initialize(DiarizerModels{}); }},
        {"DiarizerModels: the embedding model is missing",
         [&] {
             DiarizerModels half = loaded;
             half.embeddingModel.reset();
             manager.initialize(half);
         }},
    };
    for (const auto &row : calls) {
        try {
            row.call();
            ADD_FAILURE() << row.message;
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.message(), row.message);
        }
        EXPECT_FALSE(manager.isAvailable()) << row.message;
    }

    manager.initialize(loaded);
    const CallRow runs[] = {
        {"performCompleteDiarization: sampleRate is 0; it must be 16000 (the rate the segmentation and "
         "embedding models take; convert the audio first)",
         [&] { manager.performCompleteDiarization(audio, 0); }},
        {"performCompleteDiarization: atTime is nan; it must be a finite number",
         [&] { manager.performCompleteDiarization(audio, 16000, std::nan("")); }},
        {"performCompleteDiarization: atTime is -inf; it must be a finite number",
         [&] { manager.performCompleteDiarization(audio, 16000, -INFINITY); }},
    };
    for (const auto &row : runs) {
        try {
            row.call();
            ADD_FAILURE() << row.message;
        } catch (const DiarizerError &error) {
            EXPECT_EQ(error.message(), row.message);
        }
    }
    EXPECT_EQ(manager.speakerManager.speakerCount(), 0u);
}

// One NaN or infinite sample would make its speaker's embedding invalid and drop the speaker silently.
TEST(DiarizerManagerTest, NonFiniteSamplesAreRefused) {
    OnlineDiarizerFolder models;
    DiarizerManager manager;
    manager.initialize(models.models());
    std::vector<float> clean(onlineTestWindow, 0.0f);
    writeOnlineChunk(clean, 0, 100, 200);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (const auto &[at, value] :
         std::vector<std::pair<std::size_t, float>>{{5, nan}, {900, inf}, {159999, -inf}}) {
        SCOPED_TRACE("sample " + std::to_string(at));
        std::vector<float> audio = clean;
        audio[at] = value;
        for (const auto &call :
             std::vector<std::function<void()>>{[&] { manager.performCompleteDiarization(audio); },
                                                [&] { manager.extractSpeakerEmbedding(audio); }}) {
            try {
                call();
                ADD_FAILURE() << "non-finite samples were accepted";
            } catch (const DiarizerError &error) {
                EXPECT_EQ(error.message(), "Audio samples must be finite numbers");
            }
        }
    }
    EXPECT_TRUE(manager.speakerManager.speakerIds().empty());
    EXPECT_EQ(manager.performCompleteDiarization(clean).segments.size(), 1u);
}

// Finite samples far beyond full scale overflow the features of the chunk that holds them: the chunk is
// refused by name, no speaker comes of it, and the next chunk is diarized as if it never came.
TEST(DiarizerManagerTest, FarFiniteSamplesAreRefusedByName) {
    OnlineDiarizerFolder models;
    DiarizerManager manager;
    manager.initialize(models.models());
    std::vector<float> clean(onlineTestWindow, 0.0f);
    writeOnlineChunk(clean, 0, 100, 200);
    constexpr float most = std::numeric_limits<float>::max();
    struct Row {
        const char *name;
        std::vector<std::pair<std::size_t, float>> samples; // empty: every sample at `whole`
        float whole;
        std::string refusal;
    };
    const std::vector<Row> rows{
        {"1e19",
         {{900, 1e19f}},
         0.0f,
         "Audio sample 1e+19 at frame 900 of channel 0 is beyond ±65536; the buffer is refused"},
        {"FLT_MAX",
         {{900, most}},
         0.0f,
         "Audio sample 3.40282e+38 at frame 900 of channel 0 is beyond ±65536; the buffer is refused"},
        {"+FLT_MAX then -FLT_MAX",
         {{900, most}, {901, -most}},
         0.0f,
         "Audio sample 3.40282e+38 at frame 900 of channel 0 is beyond ±65536; the buffer is refused"},
        {"a chunk at +1e30",
         {},
         1e30f,
         "Audio sample 1e+30 at frame 0 of channel 0 is beyond ±65536; the buffer is refused"},
        {"a chunk at -1e30",
         {},
         -1e30f,
         "Audio sample -1e+30 at frame 0 of channel 0 is beyond ±65536; the buffer is refused"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<float> audio = row.samples.empty() ? std::vector<float>(clean.size(), row.whole) : clean;
        for (const auto &[at, value] : row.samples)
            audio[at] = value;
        for (const auto &call :
             std::vector<std::function<void()>>{[&] { manager.performCompleteDiarization(audio); },
                                                [&] { manager.extractSpeakerEmbedding(audio); }}) {
            try {
                call();
                ADD_FAILURE() << "far samples were accepted";
            } catch (const DiarizerError &error) {
                EXPECT_EQ(error.message(), row.refusal);
            } catch (const std::exception &error) {
                ADD_FAILURE() << "refused without a name: " << error.what();
            }
        }
        EXPECT_TRUE(manager.speakerManager.speakerIds().empty());
    }
    EXPECT_EQ(manager.performCompleteDiarization(clean).segments.size(), 1u);
}

// The level-coded pair: audio held at 0.1 is local speaker 0 alone, at 0.2 speaker 1 alone, and
// each level has its own voice direction.
struct LevelDiarizerFolder {
    test_support::TempFolder folder;
    std::filesystem::path segmentation = testsupport::writeOnlineLevelSegmentationModel(folder.path());
    std::filesystem::path embedding = testsupport::writeOnlineLevelEmbeddingModel(folder.path());
    DiarizerModels models() const { return DiarizerModels::load(segmentation, embedding); }
};

// Frames are 991 samples every 270: a segment edge lands within 0.04 s of the speech's edge.
constexpr double levelDiarizerEdgeTolerance = 0.04;

struct LevelDiarizerExpected {
    std::string id;
    double start, end;
};

void expectLevelSegments(const std::vector<DuzezorEduzu::TimedSpeakerSegment> &segments,
                         const std::vector<LevelDiarizerExpected> &expected) {
    ASSERT_EQ(segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_EQ(segments[i].speakerId(), expected[i].id);
        EXPECT_NEAR(segments[i].startTimeSeconds(), expected[i].start, levelDiarizerEdgeTolerance);
        EXPECT_NEAR(segments[i].endTimeSeconds(), expected[i].end, levelDiarizerEdgeTolerance);
    }
}

TEST(DiarizerManagerTest, HalfOverlappingChunksGiveOverlappingSegments) {
    LevelDiarizerFolder models;
    const auto audio = testsupport::makeOnlineLevelAudio({{0, 6}, {0.1, 3}, {0, 11}});
    DiarizerConfig config;
    config.chunkOverlap = 5;
    DiarizerManager manager(config);
    manager.initialize(models.models());
    std::vector<double> progress;
    const auto result =
        manager.performCompleteDiarization(audio, 16000, 0, [&](double v) { progress.push_back(v); });
    // Chunks at 0, 5, 10 and 15 s; the speech lies in the first two.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0, 1.0}));
    expectLevelSegments(result.segments, {{"1", 6, 9}, {"1", 6, 9}});
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_LT(result.segments[1].startTimeSeconds(), result.segments[0].endTimeSeconds());
    EXPECT_NE(result.segments[0].startTimeSeconds(), result.segments[1].startTimeSeconds());
    for (const auto &segment : result.segments)
        EXPECT_EQ(segment.qualityScore(), 1.0f);
    EXPECT_EQ(manager.speakerManager.speakerIds(), std::vector<std::string>{"1"});
}

TEST(DiarizerManagerTest, TwoSpeakersKeepTheirIdsAcrossChunks) {
    // 40 s: speaker A at level 0.1, speaker B at 0.2, turns in both orders and never across a chunk edge.
    const auto audio = testsupport::makeOnlineLevelAudio({
        {0, 1}, {0.1, 3},   {0, 1}, {0.2, 3},   {0, 2}, // 0-10 s
        {0, 1}, {0.2, 3},   {0, 1}, {0.1, 4},   {0, 1}, // 10-20 s
        {0, 1}, {0.1, 2.5}, {0, 1}, {0.2, 4.5}, {0, 1}, // 20-30 s
        {0, 1}, {0.2, 2},   {0, 2}, {0.1, 3},   {0, 2}, // 30-40 s
    });
    ASSERT_EQ(audio.size(), 640000u);
    const auto expectedFor = [](const std::string &a, const std::string &b) {
        return std::vector<LevelDiarizerExpected>{{a, 1, 4},     {b, 5, 8},     {b, 11, 14}, {a, 15, 19},
                                                  {a, 21, 23.5}, {b, 24.5, 29}, {b, 31, 33}, {a, 35, 38}};
    };
    LevelDiarizerFolder models;
    {
        DiarizerManager manager;
        manager.initialize(models.models());
        const auto result = manager.performCompleteDiarization(audio);
        expectLevelSegments(result.segments, expectedFor("1", "2"));
        EXPECT_EQ(manager.speakerManager.speakerIds(), (std::vector<std::string>{"1", "2"}));
    }
    // Preloaded voices keep their ids, and no new speaker is made for them.
    DiarizerManager manager;
    manager.initialize(models.models());
    manager.initializeKnownSpeakers({DuzezorEduzu::Speaker(std::string("ada"), std::string("Ada"),
                                                           testsupport::onlineLevelEmbedding(0.2), 5.0f),
                                     DuzezorEduzu::Speaker(std::string("bo"), std::string("Bo"),
                                                           testsupport::onlineLevelEmbedding(0.1), 5.0f)});
    const auto result = manager.performCompleteDiarization(audio);
    expectLevelSegments(result.segments, expectedFor("bo", "ada"));
    auto ids = manager.speakerManager.speakerIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"ada", "bo"}));
}

TEST(DiarizerModelsTest, DefaultConfigurationAndLocalLoads) {
    using platform::coreml::MLComputeUnits;
    {
        test_support::ScopedEnv ci("CI", "");
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    }
    {
        test_support::ScopedEnv ci("CI", nullptr);
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
        EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    }
    OnlineDiarizerFolder folder;
    platform::coreml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    const auto models = DiarizerModels::load(folder.segmentation, folder.embedding, cpuOnly);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_GE(models.compilationDuration, 0.0);
    EXPECT_THROW(DiarizerModels::load(folder.segmentation, folder.folder.path() / "missing.mlmodelc"),
                 platform::coreml::MLModelError);
    EXPECT_EQ(DiarizerModels::requiredModelNames(),
              (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

// Every row of the interruption table: a caller gives the recording in two pieces of two windows, and
// calls a failed piece again. The second piece has a second voice.
TEST(DiarizerManagerTest, EveryInterruptionKeepsTheSpeakersAndSegments) {
    OnlineDiarizerFolder models;
    std::vector<float> first(2 * onlineTestWindow, 0.0f), second(2 * onlineTestWindow, 0.0f);
    for (std::size_t base = 0; base < first.size(); base += onlineTestWindow) {
        writeOnlineChunk(first, base, 100, 200);
        writeOnlineChunk(second, base, 300, 500);
    }
    for (std::size_t i = 0; i < 256; ++i)
        second[onlineTestWindow + i] = -0.75f;
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto manager = std::make_shared<DiarizerManager>();
        manager->initialize(models.models());
        auto told = std::make_shared<std::string>();
        test_support::InterruptionScript script;
        double at = 0;
        for (const auto *piece : {&first, &second}) {
            const auto run = [manager, told, piece, at](std::stop_token) {
                for (const auto &segment : manager->performCompleteDiarization(*piece, 16000, at).segments)
                    *told += segment.speakerId() + " " + std::to_string(segment.startTimeSeconds()) + "-" +
                             std::to_string(segment.endTimeSeconds()) + "\n";
            };
            script.steps.push_back({"piece", run, {}});
            at += static_cast<double>(piece->size()) / 16000.0;
        }
        script.result = [told] { return *told; };
        return script;
    });
}

} // namespace

namespace {

TEST(DiarizerModelsTest, HubDownloadLandsBesideTheTargetAndLoadsOnce) {
    using platform::coreml::MLComputeUnits;
    test_support::TempFolder folder("online-diarizer-hub");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    const auto published = hub.root() / "VoxtaneInference/speaker-diarization-coreml";
    testsupport::writeOnlineLevelSegmentationModel(published);
    testsupport::writeOnlineLevelEmbeddingModel(published);

    platform::coreml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    std::vector<double> progress;
    // The folder's own name does not matter: the hub keeps the repository beside it.
    const auto target = folder.path() / "cache" / "whatever";
    const auto models = DiarizerModels::download(
        target, cpuOnly, [&](const auto &p) { progress.push_back(p.fractionCompleted); }, {});
    ASSERT_TRUE(models.segmentationModel && models.embeddingModel);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_GT(models.compilationDuration, 0.0);
    EXPECT_TRUE(
        std::filesystem::exists(folder.path() / "cache/speaker-diarization/wespeaker_v2.mlmodelc/model.mil"));
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    // Files come from the pinned revision.
    EXPECT_FALSE(
        hub.requestsFor(test_support::LocalHub::resolvePath("VoxtaneInference/speaker-diarization-coreml",
                                                            "df2625ac79a7ac6b65ad868fee6d80f320da4232",
                                                            "pyannote_segmentation.mlmodelc/model.mil"))
            .empty());

    const auto requests = hub.requests().size();
    const auto again = DiarizerModels::load(target, cpuOnly, {}, {});
    EXPECT_TRUE(again.segmentationModel && again.embeddingModel);
    EXPECT_EQ(hub.requests().size(), requests);

    // Without a folder, every form uses the default one, whose parent the hub fills.
    test_support::ScopedEnv dataHome("XDG_DATA_HOME", (folder.path() / "data").c_str());
    test_support::ScopedEnv ci("CI", nullptr);
    const auto defaultFolder = DiarizerModels::defaultModelsDirectory();
    EXPECT_EQ(defaultFolder, folder.path() / "data/DuzezorEduzu/Models/speaker-diarization");
    const auto fetched = DiarizerModels::downloadIfNeeded(std::nullopt, std::nullopt, {}, {});
    EXPECT_EQ(fetched.segmentationModel->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_TRUE(std::filesystem::exists(defaultFolder / "pyannote_segmentation.mlmodelc/model.mil"));
    const auto afterDefault = hub.requests().size();
    EXPECT_GT(afterDefault, requests);
    EXPECT_TRUE(DiarizerModels::load(std::nullopt, std::nullopt, {}, {}).embeddingModel);
    EXPECT_TRUE(DiarizerModels::download(std::nullopt, std::nullopt, {}, {}).embeddingModel);
    EXPECT_EQ(hub.requests().size(), afterDefault);

    // A repository without the embedding model: the hub's own error, never half a pair.
    test_support::TempFolder bare("online-diarizer-bare-hub");
    test_support::LocalHub halfHub(bare.path() / "hub");
    test_support::ScopedEnv halfRegistry("REGISTRY_URL", halfHub.baseURL());
    testsupport::writeOnlineLevelSegmentationModel(halfHub.root() /
                                                   "VoxtaneInference/speaker-diarization-coreml");
    try {
        DiarizerModels::download(bare.path() / "cache" / "x", cpuOnly, {}, {});
        ADD_FAILURE() << "half a pair was accepted";
    } catch (const DuzezorEduzu::DownloadError &error) {
        EXPECT_EQ(std::string(error.what()), "Model file not found: wespeaker_v2.mlmodelc");
    }
}

} // namespace
