#include "harkener-speech/Meetings/LocalDiarizer.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::TimedSpeakerSegment;
using harkener::LocalDiarizer;
namespace fs = std::filesystem;

namespace {

void localDiarizerWrite(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string localDiarizerFailure(const std::function<void()> &action) {
    try {
        action();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no failure";
}

TimedSpeakerSegment localDiarizerTurn(const std::string &speaker, float start, float end) {
    return TimedSpeakerSegment(speaker, {}, start, end, 1.0f);
}

} // namespace

TEST(LocalDiarizerTest, ReadsPsiAsLittleEndianFloatsAndNamesWhatItCannotRead) {
    test_support::TempFolder folder;
    const fs::path file = folder.path() / "plda-parameters.json";
    struct PsiCase {
        std::string document;
        std::vector<double> values; // empty: fails with `failure`
        std::string failure;
    };
    const std::string unreadable = "Processing failed: cannot read PLDA psi in " + file.string();
    // One NaN or infinite variance would merge every speaker into one.
    const auto notFinite = [&](const std::string &value) {
        return "Processing failed: PLDA psi value 1 is " + value + " in " + file.string() +
               "; the values must be finite numbers";
    };
    const std::vector<PsiCase> cases{
        // 0.5 and 1.0, then two bytes that make no float; the line break is not base64.
        {R"({"tensors":{"psi":{"data_base64":"AAAAPwAA\ngD8AAA=="}}})", {0.5, 1.0}, ""},
        {R"({"tensors":{"psi":{"data_base64":"AAAA"}}})", {}, "Processing failed: PLDA psi is empty"},
        {R"({"tensors":{"psi":{"data_base64":""}}})", {}, "Processing failed: PLDA psi is empty"},
        {R"({"tensors":{"psi":{"data_base64":"AAAAPwAAwH8="}}})", {}, notFinite("nan")},
        {R"({"tensors":{"psi":{"data_base64":"AAAAPwAAgH8="}}})", {}, notFinite("inf")},
        {R"({"tensors":{"psi":{"data_base64":"AAAAPwAAgP8="}}})", {}, notFinite("-inf")},
        {R"({"tensors":{"psi":{"data_base64":"AAA"}}})", {}, unreadable},
        {R"({"tensors":{"psi":{"data_base64":12}}})", {}, unreadable},
        {R"({"tensors":{"psi":[]}})", {}, unreadable},
        {R"({"tensors":{}})", {}, unreadable},
        {R"([1, 2])", {}, unreadable},
    };
    for (const auto &c : cases) {
        localDiarizerWrite(file, c.document);
        if (c.values.empty())
            EXPECT_EQ(localDiarizerFailure([&] { LocalDiarizer::pldaPsi(file); }), c.failure) << c.document;
        else
            EXPECT_EQ(LocalDiarizer::pldaPsi(file), c.values) << c.document;
    }
    // A file that is not JSON, or not there, fails with the reader's own error.
    localDiarizerWrite(file, "{not json");
    EXPECT_THROW(LocalDiarizer::pldaPsi(file), nlohmann::json::parse_error);
    EXPECT_THROW(LocalDiarizer::pldaPsi(folder.path() / "absent.json"), fs::filesystem_error);
}

TEST(LocalDiarizerTest, NamesTheMissingFilesInTheirOrder) {
    test_support::TempFolder folder;
    testsupport::writeOfflineDiarizerModels(folder.path());
    fs::remove_all(folder.path() / "FBank.mlmodelc");
    EXPECT_EQ(LocalDiarizer::missingFiles(folder.path()),
              (std::vector<std::string>{"FBank.mlmodelc", "plda-parameters.json"}));
    EXPECT_EQ(localDiarizerFailure([&] { LocalDiarizer::models(folder.path(), {}); }),
              "Processing failed: diarizer models missing in " + folder.path().string() +
                  ": FBank.mlmodelc, plda-parameters.json");
    EXPECT_EQ(LocalDiarizer().requiredFiles(),
              (std::vector<std::string>{"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                        "PldaRho.mlmodelc", "plda-parameters.json"}));
}

TEST(LocalDiarizerTest, KeepsTheLastFolderLoadedWhateverItsSpelling) {
    test_support::TempFolder first, second;
    testsupport::writeOfflineDiarizerFolder(first.path());
    testsupport::writeOfflineDiarizerFolder(second.path());

    const auto loaded = LocalDiarizer::models(first.path(), {});
    ASSERT_TRUE(loaded.segmentationModel);
    EXPECT_EQ(loaded.pldaPsi.size(), 128u);
    EXPECT_EQ(LocalDiarizer::models(first.path() / "." / "", {}).segmentationModel, loaded.segmentationModel);
    EXPECT_NE(LocalDiarizer::models(second.path(), {}).segmentationModel, loaded.segmentationModel);
    EXPECT_NE(LocalDiarizer::models(first.path(), {}).segmentationModel, loaded.segmentationModel);
    // A failed load leaves the cached folder in place.
    const auto again = LocalDiarizer::models(first.path(), {});
    fs::remove(second.path() / "plda-parameters.json");
    EXPECT_ANY_THROW(LocalDiarizer::models(second.path(), {}));
    EXPECT_EQ(LocalDiarizer::models(first.path(), {}).segmentationModel, again.segmentationModel);
}

TEST(LocalDiarizerTest, AnExactCountWinsOverTheBounds) {
    const auto exact = LocalDiarizer::configFor(2, 3, 5, std::nullopt);
    EXPECT_EQ(exact.clustering.numSpeakers, 2);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    EXPECT_EQ(exact.clustering.threshold,
              DuzezorEduzu::OfflineDiarizerConfig::defaultConfig().clustering.threshold);

    const auto bounded = LocalDiarizer::configFor(std::nullopt, 3, 5, 0.8);
    EXPECT_FALSE(bounded.clustering.numSpeakers);
    EXPECT_EQ(bounded.clustering.minSpeakers, 3);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 5);
    EXPECT_EQ(bounded.clustering.threshold, 0.8);
}

TEST(LocalDiarizerTest, TurnsComeInStartOrderLabelledByFirstAppearanceInMilliseconds) {
    const auto result = LocalDiarizer::labelledTurns(
        {localDiarizerTurn("B", 4.0f, 5.0f), localDiarizerTurn("A", 1.2345f, 2.0f),
         localDiarizerTurn("A", 0.0625f, 1.0f), localDiarizerTurn("C", 4.0f, 6.5f)});
    ASSERT_EQ(result.segments.size(), 4u);
    const std::vector<std::pair<double, std::string>> expected{
        {0.063, "S1"}, {1.235, "S1"}, {4.0, "S2"}, {4.0, "S3"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.segments[i].start, expected[i].first) << i;
        EXPECT_EQ(result.segments[i].speaker, expected[i].second) << i;
    }
    EXPECT_EQ(result.segments[3].end, 6.5);
    EXPECT_EQ(result.speakers, 3);

    const auto none = LocalDiarizer::labelledTurns({});
    EXPECT_TRUE(none.segments.empty());
    EXPECT_EQ(none.speakers, 0);
}

TEST(LocalDiarizerTest, DiarizesATwoSpeakerRecordingFromTheFolder) {
    test_support::TempFolder folder;
    testsupport::writeOfflineDiarizerFolder(folder.path() / "models");
    // A 0-8 s, B 8-16 s, both 16-18 s, A 18-24 s, B 24-30 s.
    const fs::path wav = folder.path() / "turns.wav";
    testsupport::writeBytes(
        wav, testsupport::wavBytes16(
                 {testsupport::makeSpeakerTurns({{1, 8.0}, {2, 8.0}, {3, 2.0}, {1, 6.0}, {2, 6.0}})}, 16000));
    std::atomic<int> lastDone{0}, lastTotal{0};
    const auto result = LocalDiarizer().run(wav, folder.path() / "models", std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt,
                                            [&](int done, int total) {
                                                lastDone = done;
                                                lastTotal = total;
                                            },
                                            {});
    EXPECT_EQ(result.speakers, 2);
    EXPECT_EQ(result.audioSeconds, 30.0);
    EXPECT_EQ(lastDone.load(), 15);
    EXPECT_EQ(lastTotal.load(), 15);
    ASSERT_FALSE(result.segments.empty());
    EXPECT_EQ(result.segments.front().speaker, "S1");
    EXPECT_LT(result.segments.front().start, 1.0);
    const auto speakerAt = [&](double second) {
        for (const auto &segment : result.segments)
            if (segment.start <= second && second < segment.end)
                return segment.speaker;
        return std::string();
    };
    EXPECT_EQ(speakerAt(4.0), "S1");
    EXPECT_EQ(speakerAt(12.0), "S2");
    EXPECT_EQ(speakerAt(21.0), "S1");
    EXPECT_EQ(speakerAt(27.0), "S2");
    for (std::size_t i = 0; i < result.segments.size(); ++i) {
        EXPECT_EQ(std::round(result.segments[i].start * 1000) / 1000, result.segments[i].start) << i;
        if (i > 0) {
            EXPECT_LE(result.segments[i - 1].start, result.segments[i].start) << i;
        }
    }

    // A threshold the configuration refuses fails with the configuration's own text.
    EXPECT_EQ(localDiarizerFailure([&] {
                  LocalDiarizer().run(wav, folder.path() / "models", std::nullopt, std::nullopt, std::nullopt,
                                      3.0, [](int, int) {}, {});
              }),
              "Invalid configuration: clustering.threshold must be within (0, 2], got 3.0");
}

// The job's stop ends the diarizer where it is: before the folder's models load, or while the
// recording's windows run; either way as a cancellation, not as turns.
TEST(LocalDiarizerTest, AStoppedRunEndsAsCancellationAtTheLoadOrWhileItRuns) {
    test_support::TempFolder folder;
    testsupport::writeOfflineDiarizerFolder(folder.path() / "models");
    const fs::path wav = folder.path() / "turns.wav";
    testsupport::writeBytes(
        wav, testsupport::wavBytes16({testsupport::makeSpeakerTurns({{1, 8.0}, {2, 8.0}, {1, 8.0}})}, 16000));
    const auto run = [&](std::stop_source &stop, std::function<void(int, int)> progress) {
        LocalDiarizer().run(wav, folder.path() / "models", std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::move(progress), stop.get_token());
    };

    std::stop_source before;
    before.request_stop();
    std::atomic<int> windows{0};
    EXPECT_THROW(run(before, [&](int, int) { ++windows; }), DuzezorEduzu::CancellationError);
    EXPECT_EQ(windows.load(), 0) << "a run stopped before it began went over the recording";
    EXPECT_EQ(
        localDiarizerFailure([&] { LocalDiarizer::models(folder.path() / "models", before.get_token()); }),
        DuzezorEduzu::CancellationError().what())
        << "a stopped load loaded the models";

    // Windows are segmented in batches: the stop is seen after the batch that reported progress.
    std::stop_source during;
    EXPECT_THROW(run(during, [&](int, int) { during.request_stop(); }), DuzezorEduzu::CancellationError);
}

// A stop that comes while a batch of windows is being embedded ends the run at the batch's next model
// run: no filter bank or embedding of its other windows and speakers is computed for a result nobody
// will see.
TEST(LocalDiarizerTest, AStopDuringABatchEndsTheRunBeforeTheBatchsNextModelRun) {
    test_support::TempFolder folder;
    testsupport::writeOfflineDiarizerFolder(folder.path() / "models");
    // 80 s of two speakers taking turns: the first batch holds 32 windows, most with speech.
    const fs::path wav = folder.path() / "turns.wav";
    std::vector<testsupport::OfflineSpeakerTurn> turns;
    for (int i = 0; i < 10; ++i)
        turns.push_back({1 + i % 2, 8.0});
    testsupport::writeBytes(wav, testsupport::wavBytes16({testsupport::makeSpeakerTurns(turns)}, 16000));

    namespace names = DuzezorEduzu::ModelNames::OfflineDiarizer;
    struct Row {
        std::string_view model;
        int stopAtRun; // past the warm-up, inside the first batch
    };
    for (const Row &row : {Row{names::fbankFile, 5}, Row{names::embeddingFile, 3}}) {
        std::mutex mutex;
        int runs = 0;
        int runsWhenStopped = 0;
        std::stop_source stop;
        platform::coreml::setPredictionHookForTesting(
            [&](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
                if (model.url().filename().string() != row.model)
                    return;
                std::lock_guard lock(mutex);
                if (++runs == row.stopAtRun) {
                    runsWhenStopped = runs;
                    stop.request_stop();
                }
            });
        const std::string outcome = localDiarizerFailure([&] {
            LocalDiarizer().run(
                wav, folder.path() / "models", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                [](int, int) {}, stop.get_token());
        });
        platform::coreml::setPredictionHookForTesting({});
        EXPECT_EQ(outcome, DuzezorEduzu::CancellationError().what()) << row.model;
        ASSERT_EQ(runsWhenStopped, row.stopAtRun) << row.model << ": the batch was not reached";
        EXPECT_EQ(runs, runsWhenStopped) << row.model << ": runs were made after the stop";
    }
}

TEST(LocalDiarizerTest, TheLengthOfAFileThatIsNotAudioIsZero) {
    test_support::TempFolder folder;
    localDiarizerWrite(folder.path() / "notes.txt", "no audio here");
    EXPECT_EQ(LocalDiarizer::audioSeconds(folder.path() / "notes.txt"), 0.0);
    EXPECT_EQ(LocalDiarizer::audioSeconds(folder.path() / "absent.wav"), 0.0);
    testsupport::writeBytes(folder.path() / "half.wav",
                            testsupport::wavBytes16({std::vector<float>(8000, 0.1f)}, 16000));
    EXPECT_EQ(LocalDiarizer::audioSeconds(folder.path() / "half.wav"), 0.5);
}
