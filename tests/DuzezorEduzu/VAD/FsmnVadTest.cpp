#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/VAD/FsmnVadManager.h"
#include "DuzezorEduzu/VAD/FsmnVadModels.h"
#include "DuzezorEduzu/VAD/VadError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

#include "FsmnVadTestModels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace fsmn_vad_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;

using Segments = std::vector<FsmnVadSegment>;

// Runs of equal silence probabilities, one per frame.
std::vector<float> frames(std::initializer_list<std::pair<int, float>> parts) {
    std::vector<float> all;
    for (const auto &[count, value] : parts)
        all.insert(all.end(), static_cast<std::size_t>(count), value);
    return all;
}

TEST(FsmnVadDecideTest, SegmentsFromFrameProbabilities) {
    const struct {
        const char *what;
        std::vector<float> silence;
        Segments expected;
    } cases[] = {
        {"speech is cut every 60 s, reaching back 35 frames",
         frames({{13000, 0.1f}}),
         {{0, 60000}, {59660, 119660}, {119320, 130000}}},
        {"fewer than 80 silent verdicts do not end a segment",
         frames({{6100, 0.1f}, {50, 0.9f}, {300, 0.1f}}),
         {{0, 60000}, {59660, 64500}}},
        {"a burst of 14 speech frames", frames({{100, 0.9f}, {14, 0.1f}, {100, 0.9f}}), {}},
        {"a segment ends 70 frames before the 80th silent verdict",
         frames({{100, 0.9f}, {100, 0.1f}, {200, 0.9f}}),
         {{790, 2130}}},
        {"a segment opening on the last frame", frames({{15, 0.2f}}), {{0, 150}}},
        {"silence alone", frames({{500, 0.21f}}), {}},
        {"no frames", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FsmnVadManager::decide(c.silence), c.expected);
    }
}

class FsmnVadModelTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder dir;

    FsmnVadManager manager(const fs::path &folder) { return FsmnVadManager(FsmnVadModels::load(folder)); }
    fs::path modelFolder(const std::string &name) {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        return folder;
    }
};

TEST_F(FsmnVadModelTest, LongAudioIsScoredInOverlappingWindows) {
    const fs::path folder = modelFolder("models");
    fsmntest::writeModels(folder);
    FsmnVadManager vad = manager(folder);

    // One whole window: frames 0 ... 3051, each its own index.
    const auto one = vad.silenceProbabilities(std::vector<float>(488320, 0.0f));
    ASSERT_EQ(one.size(), 3052u);
    EXPECT_EQ(one.front(), 0.0f);
    EXPECT_EQ(one.back(), 3051.0f);

    // One more sample: a second window from frame 3050, whose first two frames are dropped, adds the
    // frame holding the extra sample as its third.
    const auto two = vad.silenceProbabilities(std::vector<float>(488321, 0.0f));
    ASSERT_EQ(two.size(), 3053u);
    EXPECT_EQ(two[3051], 3051.0f);
    EXPECT_EQ(two[3052], 2.0f);

    EXPECT_TRUE(vad.silenceProbabilities({}).empty());
    EXPECT_TRUE(vad.detect(std::vector<float>{}).empty());
}

TEST_F(FsmnVadModelTest, PreprocessorOutputThatDoesNotFitTheScorerFails) {
    const struct {
        const char *what;
        int samplesPerFrame;
        int featureWidth;
        std::size_t samples;
        const char *message;
    } cases[] = {
        {"more frames than the largest bucket", 80, 400, 488320,
         "FSMN-VAD preprocessor produced 6104 frames for one window; the scorer takes at most 3072"},
        {"fewer than 400 values per frame", 160, 200, 488320,
         "FSMN-VAD preprocessor `features` have shape [1, 3052, 200]; expected [1, frames, 400]"},
        // One frame for a whole window would send the next window before the audio's start.
        {"too few frames to move on", 488320, 400, 488321,
         "FSMN-VAD preprocessor FsmnVadPreprocessor.mlmodelc produced 1 frames for 488320 samples; its "
         "frames must be "
         "10 ms (160 samples), 3048 to 3056 frames"},
        // Frames of another hop were read as 10 ms ones: 1 ms frames made 1 s of audio a 10 s segment, 20 ms
        // frames halved every time.
        {"1 ms frames", 16, 400, 16000,
         "FSMN-VAD preprocessor FsmnVadPreprocessor.mlmodelc produced 1000 frames for 16000 samples; its "
         "frames must "
         "be "
         "10 ms (160 samples), 96 to 104 frames"},
        {"20 ms frames", 320, 400, 640000,
         "FSMN-VAD preprocessor FsmnVadPreprocessor.mlmodelc produced 1526 frames for 488320 samples; its "
         "frames must "
         "be "
         "10 ms (160 samples), 3048 to 3056 frames"},
        {"20 ms frames of a short recording", 320, 400, 8000,
         "FSMN-VAD preprocessor FsmnVadPreprocessor.mlmodelc produced 25 frames for 8000 samples; its frames "
         "must be "
         "10 ms (160 samples), 46 to 54 frames"},
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = modelFolder("bad" + std::to_string(row++));
        fsmntest::writePreprocessor(folder, c.samplesPerFrame, c.featureWidth);
        fsmntest::writeScorer(folder);
        FsmnVadManager vad = manager(folder);
        try {
            vad.detect(std::vector<float>(c.samples, 0.0f));
            ADD_FAILURE() << "no error";
        } catch (const ASRError &e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// A NaN frame scores as "not speech", so audio that is not numbers would come back as plain silence.
TEST_F(FsmnVadModelTest, SamplesThatAreNotFiniteNumbersAreRefused) {
    const fs::path folder = modelFolder("models");
    fsmntest::writeModels(folder);
    FsmnVadManager vad = manager(folder);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char *what;
        float value;
        std::size_t at;
    } cases[] = {{"NaN", nan, 0}, {"infinity", inf, 2400}, {"minus infinity", -inf, 4799}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> audio(4800, c.at == 0 ? nan : 0.0f);
        audio[c.at] = c.value;
        for (const bool detect : {true, false}) {
            try {
                if (detect)
                    vad.detect(audio);
                else
                    vad.silenceProbabilities(audio);
                ADD_FAILURE() << "no error";
            } catch (const ASRError &e) {
                EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
                EXPECT_EQ(e.message(), "Audio samples must be finite numbers");
            }
        }
    }
}

// A score that is no number counts as "not speech" too: a broken scorer would pass for silence.
TEST_F(FsmnVadModelTest, ScoresThatAreNotNumbersAreRefused) {
    const fs::path folder = modelFolder("models");
    fsmntest::writePreprocessor(folder);
    fsmntest::writeNotANumberScorer(folder);
    FsmnVadManager vad = manager(folder);
    try {
        vad.detect(std::vector<float>(16000, 0.1f));
        ADD_FAILURE() << "no error";
    } catch (const ASRError &e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
        EXPECT_EQ(e.message(), "FSMN-VAD scorer output `scores` holds nan at index 0");
    }
}

TEST_F(FsmnVadModelTest, PackagesAreCompiledAndTheirTemporaryFoldersRemoved) {
    const fs::path folder = modelFolder("packages");
    fsmntest::writePackages(folder);
    const fs::path temporary = modelFolder("tmp");
    test_support::ScopedEnv tmpdir("TMPDIR", temporary.c_str());

    for (int load = 0; load < 2; ++load) {
        FsmnVadManager vad = manager(folder);
        EXPECT_TRUE(fs::is_empty(temporary)) << "after load " << load;
        // 1600 samples: 10 frames, each passing the sample at its start (x 32768) on as its value.
        std::vector<float> audio(1600, 0.0f);
        audio[160] = 1.0f / 32768.0f;
        const auto silence = vad.silenceProbabilities(audio);
        ASSERT_EQ(silence.size(), 10u);
        EXPECT_EQ(silence[0], 0.0f);
        EXPECT_EQ(silence[1], 1.0f);
    }
    // Nothing was compiled next to the packages either.
    EXPECT_FALSE(fs::exists(folder / "FsmnVad.mlmodelc"));
}

// A manager around a pair missing a model once died with SIGSEGV at the first window; the Silero
// detector in the same state says it is not initialised, and so does this one now.
TEST_F(FsmnVadModelTest, AManagerWithoutItsModelsAnswersNotInitialized) {
    const fs::path folder = modelFolder("models");
    fsmntest::writeModels(folder);
    const FsmnVadModels loaded = FsmnVadModels::load(folder);
    const struct {
        const char *what;
        FsmnVadModels models;
    } cases[] = {
        {"no models", FsmnVadModels{}},
        {"no scorer", FsmnVadModels{loaded.preprocessor, nullptr}},
        {"no preprocessor", FsmnVadModels{nullptr, loaded.scorer}},
    };
    const std::vector<float> audio(16000, 0.1f);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FsmnVadManager vad(c.models);
        try {
            vad.detect(audio);
            ADD_FAILURE() << "no error";
        } catch (const VadError &e) {
            EXPECT_EQ(e.errorCase(), VadError::Case::notInitialized);
            EXPECT_STREQ(e.what(), "VAD system not initialized");
        }
        EXPECT_THROW(vad.silenceProbabilities(audio), VadError);
        EXPECT_TRUE(vad.detect(std::vector<float>{}).empty()); // nothing to score, as with the Silero one
    }
}

TEST_F(FsmnVadModelTest, MissingModelsAreNamed) {
    const fs::path folder = modelFolder("half");
    try {
        FsmnVadModels::load(folder);
        ADD_FAILURE() << "no error";
    } catch (const ASRError &e) {
        EXPECT_EQ(e.message(), "FSMN-VAD model not found: FsmnVadPreprocessor");
    }
    fsmntest::writePreprocessor(folder);
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder));
    try {
        FsmnVadModels::load(folder);
        ADD_FAILURE() << "no error";
    } catch (const ASRError &e) {
        EXPECT_EQ(e.message(), "FSMN-VAD model not found: FsmnVad");
    }
    fsmntest::writeScorer(folder);
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
}

class FsmnVadDownloadTest : public FsmnVadModelTest {
protected:
    test_support::LocalHub hub{dir / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").c_str()};
    ~FsmnVadDownloadTest() override { hub.releaseHeld(); }
};

TEST_F(FsmnVadDownloadTest, PresentModelsNeedNoRequest) {
    const fs::path folder = FsmnVadModels::modelFolder();
    EXPECT_EQ(folder, dir / "data" / "DuzezorEduzu" / "Models" / "fsmn-vad");
    fsmntest::writeModels(folder);
    test_support::LogCapture log("FsmnVadModels");
    EXPECT_EQ(FsmnVadModels::download(false, {}, {}), folder);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.has("FSMN-VAD models already present at: " + folder.string()));
}

TEST_F(FsmnVadDownloadTest, MissingModelsAreFetchedIntoTheModelsRoot) {
    fsmntest::writeModels(hub.root() / "VoxtaneInference" / "fsmn-vad-coreml");
    test_support::LogCapture log("FsmnVadModels");
    const auto vad = FsmnVadManager::load({}, {});
    EXPECT_TRUE(FsmnVadModels::modelsExist(FsmnVadModels::modelFolder()));
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(log.has("Downloading FSMN-VAD models from HuggingFace..."));
    EXPECT_TRUE(log.has("Loaded FSMN-VAD models"));
    EXPECT_EQ(vad->silenceProbabilities(std::vector<float>(480, 0.0f)).size(), 3u);
}

} // namespace fsmn_vad_test
