#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/CallOutcome.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

namespace {

using DuzezorEduzu::DiarizerSegment;
using DuzezorEduzu::DiarizerTimelineConfig;
using DuzezorEduzu::LSEENDDiarizer;
using DuzezorEduzu::LSEENDError;
using DuzezorEduzu::LSEENDModel;
using test_support::lseendTestTone;
using test_support::lseendTestToneHz;

std::vector<float> lseendDiarizerJoined(std::initializer_list<std::vector<float>> pieces) {
    std::vector<float> all;
    for (const auto &piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

std::vector<float> lseendDiarizerSilence(double seconds) {
    return lseendTestTone(0.0f, seconds);
}

std::vector<float> lseendDiarizerSpeaker(int slot, double seconds) {
    return lseendTestTone(lseendTestToneHz(slot), seconds);
}

void lseendDiarizerExpectNotInitialized(const std::function<void()> &action) {
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const LSEENDError &error) {
        EXPECT_EQ(error.errorCase(), LSEENDError::Case::notInitialized);
    }
}

std::vector<DiarizerSegment> lseendDiarizerSegments(LSEENDDiarizer &diarizer) {
    std::vector<DiarizerSegment> all;
    for (const auto &[slot, speaker] : diarizer.timeline().speakers())
        for (const auto &segment : speaker->finalizedSegments())
            all.push_back(segment);
    return all;
}

// The chunks the model has run since the state was last cleared: every state output adds one.
double lseendDiarizerStateCount(LSEENDDiarizer &diarizer) {
    return diarizer.session()->input()->state().encRetScale->value(0);
}

class LSEENDDiarizerTest : public ::testing::Test {
protected:
    std::shared_ptr<LSEENDModel> model() {
        if (!model_)
            model_ = std::make_shared<LSEENDModel>(test_support::lseendTestModel(folder_.path()));
        return model_;
    }

    test_support::TempFolder folder_{"lseend-diarizer"};
    std::shared_ptr<LSEENDModel> model_;
};

TEST_F(LSEENDDiarizerTest, WithoutAModelOnlyEmptyAudioIsAccepted) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numSpeakers(), std::nullopt);
    EXPECT_EQ(diarizer.targetSampleRate(), std::nullopt);
    EXPECT_EQ(diarizer.modelFrameHz(), std::nullopt);
    EXPECT_EQ(diarizer.timeline().config().numSpeakers(), 1);
    EXPECT_FLOAT_EQ(diarizer.timeline().config().frameDurationSeconds(), 0.1f);
    EXPECT_NO_THROW(diarizer.addAudio({}, std::nullopt));
    const std::vector<float> samples(160, 0.1f);
    lseendDiarizerExpectNotInitialized([&] { diarizer.addAudio(samples, std::nullopt); });
    lseendDiarizerExpectNotInitialized([&] { diarizer.process({}); });
    lseendDiarizerExpectNotInitialized([&] { diarizer.finalizeSession({}); });
    lseendDiarizerExpectNotInitialized(
        [&] { diarizer.processComplete(samples, std::nullopt, std::nullopt, true, {}, {}); });
    lseendDiarizerExpectNotInitialized([&] { diarizer.enrollSpeaker(samples, std::nullopt, "a", false, {}); });
}

TEST_F(LSEENDDiarizerTest, InstallingAModelTakesItsGeometry) {
    DiarizerTimelineConfig config(2, 0.5f, 0.7f, 0.3f);
    LSEENDDiarizer diarizer(model(), config);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numSpeakers(), 4);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    // The inverse of the 32-bit 0.1, not 10.
    EXPECT_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
    EXPECT_NE(*diarizer.modelFrameHz(), 10.0);
    EXPECT_NEAR(*diarizer.modelFrameHz(), 9.99999985, 1e-8);
    EXPECT_EQ(diarizer.timeline().config().numSpeakers(), 4);
    EXPECT_FLOAT_EQ(diarizer.timeline().config().frameDurationSeconds(), 0.1f);
    EXPECT_FLOAT_EQ(diarizer.timeline().config().onsetThreshold(), 0.7f);
    EXPECT_FLOAT_EQ(diarizer.timeline().config().offsetThreshold(), 0.3f);

    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numSpeakers(), std::nullopt);
    lseendDiarizerExpectNotInitialized(
        [&] { diarizer.addAudio(std::vector<float>(10, 0.0f), std::nullopt); });
    diarizer.initialize(model());
    EXPECT_TRUE(diarizer.isAvailable());
}

TEST_F(LSEENDDiarizerTest, TheFirstChunkOfAStreamDropsTheConvDelay) {
    LSEENDDiarizer diarizer(model());
    EXPECT_FALSE(diarizer.process(lseendDiarizerSilence(0.5), std::nullopt, {}));
    const auto first = diarizer.process(std::vector<float>(16096 - 8000, 0.0f), std::nullopt, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunkResult.finalizedFrameCount, 8);
    EXPECT_EQ(diarizer.numFramesProcessed(), 8);
    EXPECT_EQ(diarizer.framesFedToModel(), 10);
    // Two chunks in one call reach the timeline in one step.
    const auto next = diarizer.process(lseendDiarizerSilence(2.0), std::nullopt, {});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->chunkResult.finalizedFrameCount, 20);
    EXPECT_EQ(diarizer.numFramesProcessed(), 28);
    EXPECT_EQ(lseendDiarizerStateCount(diarizer), 3.0);

    diarizer.reset();
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_EQ(lseendDiarizerStateCount(diarizer), 0.0);
    const auto again = diarizer.process(std::vector<float>(16096, 0.0f), std::nullopt, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->chunkResult.finalizedFrameCount, 8);
}

TEST_F(LSEENDDiarizerTest, ToneOfASpeakerLandsInItsSlot) {
    LSEENDDiarizer diarizer(model());
    const auto audio = lseendDiarizerJoined({lseendDiarizerSilence(2.0), lseendDiarizerSpeaker(2, 1.0),
                                             lseendDiarizerSilence(2.0), lseendDiarizerSpeaker(0, 1.0),
                                             lseendDiarizerSilence(1.0)});
    std::vector<std::int64_t> chunkCounts;
    diarizer.processComplete(audio, std::nullopt, std::nullopt, true,
                             [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                 EXPECT_EQ(done, chunks * 16000);
                                 EXPECT_GE(total, done);
                                 chunkCounts.push_back(chunks);
                             }, {});
    EXPECT_FALSE(chunkCounts.empty());
    EXPECT_EQ(chunkCounts.back(), static_cast<std::int64_t>(chunkCounts.size()));
    const auto segments = lseendDiarizerSegments(diarizer);
    ASSERT_EQ(segments.size(), 2u);
    std::map<int, DiarizerSegment> bySlot;
    for (const auto &segment : segments)
        bySlot.emplace(segment.speakerIndex, segment);
    ASSERT_TRUE(bySlot.contains(2) && bySlot.contains(0));
    // Frames are counted after the two dropped warm-up frames.
    EXPECT_NEAR(static_cast<double>(bySlot.at(2).startFrame), 18.0, 2.0);
    EXPECT_NEAR(static_cast<double>(bySlot.at(0).startFrame), 48.0, 2.0);
    EXPECT_TRUE(diarizer.timeline().hasSegments());
    // Finalized by the call: a further finalizeSession has nothing to do.
    EXPECT_FALSE(diarizer.finalizeSession({}));
}

// Audio after finalizeSession() was appended to the finished timeline about 1 s late (the padding of the
// finish counted as time); the streaming Sortformer diarizer ignored it with a warning. Both do that now.
TEST_F(LSEENDDiarizerTest, FinalizeSessionRunsOnceAndLaterAudioIsIgnoredUntilReset) {
    LSEENDDiarizer diarizer(model());
    diarizer.addAudio(lseendDiarizerSilence(0.7), std::nullopt);
    const auto last = diarizer.finalizeSession({});
    ASSERT_TRUE(last);
    EXPECT_GT(last->chunkResult.finalizedFrameCount, 0);
    const auto frames = diarizer.numFramesProcessed();
    EXPECT_FALSE(diarizer.finalizeSession({}));
    EXPECT_EQ(diarizer.numFramesProcessed(), frames);
    {
        test_support::LogCapture log("LSEENDDiarizer");
        EXPECT_FALSE(diarizer.process(lseendDiarizerSilence(1.0), std::nullopt, {}));
        diarizer.addAudio(lseendDiarizerSilence(2.0), std::nullopt);
        EXPECT_FALSE(diarizer.process({}));
        EXPECT_EQ(diarizer.numFramesProcessed(), frames);
        EXPECT_EQ(log.containing("Audio added after finalizeSession is ignored; call reset() to start a new "
                                 "session")
                      .size(),
                  1u);
    }
    diarizer.reset();
    EXPECT_TRUE(diarizer.process(lseendDiarizerSilence(3.0), std::nullopt, {}));
}

// The silence that drains a finish counted as time: the timeline of a 5 s recording reported 5.8 s.
TEST_F(LSEENDDiarizerTest, AFinishedTimelineIsAsLongAsTheAudio) {
    for (const double seconds : {5.0, 0.7, 3.05}) {
        SCOPED_TRACE(seconds);
        const auto frames = static_cast<std::int64_t>(std::ceil(seconds / 0.1 - 1e-9));
        LSEENDDiarizer streamed(model());
        streamed.addAudio(lseendDiarizerSilence(seconds), std::nullopt);
        streamed.finalizeSession({});
        EXPECT_EQ(streamed.timeline().numFinalizedFrames(), frames);
        EXPECT_EQ(streamed.timeline().numTentativeFrames(), 0);

        LSEENDDiarizer whole(model());
        whole.processComplete(lseendDiarizerSilence(seconds), std::nullopt, std::nullopt, true, {}, {});
        EXPECT_EQ(whole.timeline().numFinalizedFrames(), frames);
        EXPECT_NEAR(whole.timeline().duration(), seconds, 0.1);
    }
}

TEST_F(LSEENDDiarizerTest, ACancelledCallRunsNoWaitingChunk) {
    LSEENDDiarizer diarizer(model());
    std::stop_source stop;
    stop.request_stop();
    // Nothing waiting: nothing to cancel.
    EXPECT_FALSE(diarizer.process(stop.get_token()));
    diarizer.addAudio(lseendDiarizerSilence(2.0), std::nullopt);
    EXPECT_THROW(diarizer.process(stop.get_token()), DuzezorEduzu::CancellationError);
    EXPECT_EQ(lseendDiarizerStateCount(diarizer), 0.0);
    const auto update = diarizer.process({});
    ASSERT_TRUE(update);
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 8);
}

TEST_F(LSEENDDiarizerTest, AFailedModelCallLeavesTheTimelineAsItWas) {
    LSEENDDiarizer diarizer(model());
    ASSERT_TRUE(diarizer.process(lseendDiarizerSilence(1.1), std::nullopt, {}));
    const auto predictions = diarizer.timeline().finalizedPredictions();
    // Probabilities the read-out refuses make the first chunk of this call fail.
    std::vector<float> memory(160, 0.0f);
    diarizer.addAudio(lseendDiarizerSilence(2.0), std::nullopt);
    ASSERT_EQ(diarizer.session()->readyChunks(), 2);
    diarizer.session()->input()->setOutputProbs(std::make_shared<platform::coreml::MLMultiArray>(
        memory.data(), std::vector<int64_t>{1, 10, 4}, platform::coreml::MLMultiArrayDataType::Float32,
        std::vector<int64_t>{80, 8, 2}));
    try {
        diarizer.process({});
        ADD_FAILURE() << "no error";
    } catch (const LSEENDError &error) {
        EXPECT_EQ(error.errorCase(), LSEENDError::Case::inferenceFailed);
    }
    EXPECT_EQ(diarizer.timeline().finalizedPredictions(), predictions);
    // The front end has moved past the chunk the model was given: the stream refuses to go on, since
    // every later frame would land one chunk early, until reset().
    EXPECT_EQ(diarizer.session()->readyChunks(), 1);
    for (const auto &call : std::vector<std::function<void()>>{[&] { diarizer.process({}); },
                                                               [&] { diarizer.finalizeSession({}); }}) {
        try {
            call();
            ADD_FAILURE() << "went on";
        } catch (const LSEENDError &error) {
            EXPECT_EQ(error.errorCase(), LSEENDError::Case::inferenceFailed);
            EXPECT_NE(std::string(error.what()).find("reset()"), std::string::npos);
        }
    }
    EXPECT_EQ(diarizer.timeline().finalizedPredictions(), predictions);
    diarizer.reset();
    EXPECT_FALSE(diarizer.process({}));
}

TEST_F(LSEENDDiarizerTest, EnrolmentNamesTheSlotAndStartsTheTimelineOver) {
    LSEENDDiarizer diarizer(model());
    diarizer.process(lseendDiarizerJoined({lseendDiarizerSilence(2.0), lseendDiarizerSpeaker(3, 1.0),
                                           lseendDiarizerSilence(1.0)}),
                     std::nullopt, {});
    EXPECT_TRUE(diarizer.timeline().hasSegments());
    const auto alice = diarizer.enrollSpeaker(
        lseendDiarizerJoined({lseendDiarizerSilence(1.0), lseendDiarizerSpeaker(1, 1.0)}), std::nullopt,
        "alice", false, {});
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->index(), 1);
    EXPECT_EQ(alice->name(), "alice");
    EXPECT_FALSE(diarizer.timeline().hasSegments());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_EQ(diarizer.framesFedToModel(), 0);
    const auto speakers = diarizer.timeline().speakers();
    ASSERT_TRUE(speakers.contains(1));
    EXPECT_EQ(speakers.at(1)->name(), "alice");

    // The stream goes on from the enrolment, and its next chunk drops the warm-up frames again.
    const auto next = diarizer.process(lseendDiarizerSilence(1.0), std::nullopt, {});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->chunkResult.finalizedFrameCount, 8);
}

TEST_F(LSEENDDiarizerTest, ARefusedEnrolmentLeavesEverythingAsItWas) {
    LSEENDDiarizer diarizer(model());
    const auto voice = lseendDiarizerJoined({lseendDiarizerSilence(1.0), lseendDiarizerSpeaker(1, 1.0)});
    ASSERT_NE(diarizer.enrollSpeaker(voice, std::nullopt, "alice", false, {}), nullptr);
    diarizer.process(lseendDiarizerJoined({lseendDiarizerSilence(1.5), lseendDiarizerSpeaker(1, 1.0),
                                           lseendDiarizerSilence(1.0)}),
                     std::nullopt, {});
    const auto framesBefore = diarizer.numFramesProcessed();
    const auto predictionsBefore = diarizer.timeline().finalizedPredictions();
    const auto segmentsBefore = lseendDiarizerSegments(diarizer).size();
    const auto countBefore = lseendDiarizerStateCount(diarizer);
    const auto fedBefore = diarizer.framesFedToModel();
    ASSERT_GT(segmentsBefore, 0u);

    // The same voice under another name lands in alice's slot: refused.
    EXPECT_EQ(diarizer.enrollSpeaker(voice, std::nullopt, "bob", false, {}), nullptr);
    EXPECT_EQ(diarizer.numFramesProcessed(), framesBefore);
    EXPECT_EQ(diarizer.timeline().finalizedPredictions(), predictionsBefore);
    EXPECT_EQ(lseendDiarizerSegments(diarizer).size(), segmentsBefore);
    EXPECT_EQ(lseendDiarizerStateCount(diarizer), countBefore);
    EXPECT_EQ(diarizer.framesFedToModel(), fedBefore);
    EXPECT_EQ(diarizer.timeline().speakers().at(1)->name(), "alice");
    // The rolled-back state still takes the model's outputs.
    diarizer.process(lseendDiarizerSilence(1.0), std::nullopt, {});
    EXPECT_EQ(lseendDiarizerStateCount(diarizer), countBefore + 1.0);

    // Silence names nobody.
    EXPECT_EQ(diarizer.enrollSpeaker(lseendDiarizerSilence(2.0), std::nullopt, "carol", false, {}), nullptr);

    const auto bob = diarizer.enrollSpeaker(voice, std::nullopt, "bob", true, {});
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->index(), 1);
    EXPECT_EQ(diarizer.timeline().speakers().at(1)->name(), "bob");
}

TEST_F(LSEENDDiarizerTest, WholeRecordingsKeepEnrolledSpeakersOnlyWhileTheTimelineIsEmpty) {
    LSEENDDiarizer diarizer(model());
    ASSERT_NE(diarizer.enrollSpeaker(
                  lseendDiarizerJoined({lseendDiarizerSilence(1.0), lseendDiarizerSpeaker(2, 1.0)}),
                  std::nullopt, "dana", false, {}),
              nullptr);
    const auto recording = lseendDiarizerJoined(
        {lseendDiarizerSilence(1.5), lseendDiarizerSpeaker(0, 1.0), lseendDiarizerSilence(1.0)});
    diarizer.processComplete(recording, std::nullopt, std::nullopt, true, {}, {});
    EXPECT_EQ(diarizer.timeline().speakers().at(2)->name(), "dana");
    EXPECT_TRUE(diarizer.timeline().hasSegments());
    // Now the timeline has segments: the default drops every speaker.
    diarizer.processComplete(recording, std::nullopt, std::nullopt, true, {}, {});
    for (const auto &[slot, speaker] : diarizer.timeline().speakers())
        EXPECT_NE(speaker->name(), "dana") << slot;
}

TEST_F(LSEENDDiarizerTest, FileRecordingsAreConvertedToTheModelRate) {
    const auto recording = lseendDiarizerJoined(
        {lseendDiarizerSilence(1.5), lseendDiarizerSpeaker(1, 1.0), lseendDiarizerSilence(1.0)});
    std::vector<float> at8k;
    for (std::size_t i = 0; i < recording.size(); i += 2)
        at8k.push_back(recording[i]);
    const auto path = folder_.path() / "meeting.wav";
    testsupport::writeBytes(path, testsupport::wavBytes16({at8k}, 8000));

    LSEENDDiarizer diarizer(model());
    std::int64_t chunks = 0;
    auto &timeline = diarizer.processComplete(
        path, std::nullopt, true, [&](std::int64_t, std::int64_t, std::int64_t n) { chunks = n; }, {});
    EXPECT_EQ(&timeline, &diarizer.timeline());
    EXPECT_GE(chunks, 3);
    const auto segments = lseendDiarizerSegments(diarizer);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerIndex, 1);
    EXPECT_ANY_THROW(diarizer.processComplete(folder_.path() / "missing.wav", std::nullopt, true, {}, {}));
}

// A recording that cannot be read or converted is refused before a new session starts: the last
// results stay, and so does the state the next recording continues from.
TEST_F(LSEENDDiarizerTest, ARefusedWholeRecordingKeepsTheLastResults) {
    const auto recording = lseendDiarizerJoined(
        {lseendDiarizerSilence(1.5), lseendDiarizerSpeaker(1, 1.0), lseendDiarizerSilence(1.0)});
    const std::vector<std::pair<const char *, std::function<void(LSEENDDiarizer &)>>> refusals = {
        {"missing file",
         [&](LSEENDDiarizer &diarizer) {
             diarizer.processComplete(folder_.path() / "missing.wav", std::nullopt, true, {}, {});
         }},
        {"rate of zero",
         [&](LSEENDDiarizer &diarizer) { diarizer.processComplete(recording, 0.0, std::nullopt, true, {}, {}); }},
        {"negative rate",
         [&](LSEENDDiarizer &diarizer) {
             diarizer.processComplete(recording, -8000.0, std::nullopt, true, {}, {});
         }},
    };
    for (const auto &[name, refused] : refusals) {
        SCOPED_TRACE(name);
        LSEENDDiarizer diarizer(model());
        diarizer.processComplete(recording, std::nullopt, std::nullopt, true, {}, {});
        const auto before = lseendDiarizerSegments(diarizer);
        const auto frames = diarizer.timeline().numFrames();
        const double chunksRun = lseendDiarizerStateCount(diarizer);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_ANY_THROW(refused(diarizer));
        EXPECT_EQ(lseendDiarizerSegments(diarizer).size(), before.size()) << "the last results are gone";
        EXPECT_EQ(diarizer.timeline().numFrames(), frames);
        EXPECT_EQ(lseendDiarizerStateCount(diarizer), chunksRun) << "the session was started over";
    }
}

TEST(LSEENDDiarizerHubTest, InitializeFromTheHub) {
    test_support::TempFolder folder("lseend-diarizer-hub");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    test_support::lseendTestModel(hub.root() / "VoxtaneInference/ls-eend-coreml/optimized/dih3/300ms", {},
                                  "ls_eend_dih3_300ms");
    LSEENDDiarizer diarizer;
    bool progressed = false;
    diarizer.initialize(DuzezorEduzu::ModelNames::LSEEND::Variant::dihard3,
                        DuzezorEduzu::ModelNames::LSEEND::StepSize::step300ms, folder.path() / "models",
                        platform::coreml::MLComputeUnits::cpuOnly,
                        [&](const DuzezorEduzu::DownloadProgress &) { progressed = true; }, {});
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(progressed);
    EXPECT_TRUE(std::filesystem::exists(
        folder.path() / "models/ls-eend/dih3/optimized/dih3/300ms/ls_eend_dih3_300ms.mlmodelc"));
}

// The download reports progress on the caller's thread; a cleanup() from there returns before the
// load ends, and the load must not undo it.
TEST(LSEENDDiarizerHubTest, ACleanupDuringTheHubLoadIsNotUndoneWhenTheLoadEnds) {
    test_support::TempFolder folder("lseend-diarizer-hub-cleanup");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    test_support::lseendTestModel(hub.root() / "VoxtaneInference/ls-eend-coreml/optimized/dih3/300ms", {},
                                  "ls_eend_dih3_300ms");
    LSEENDDiarizer diarizer(std::make_shared<LSEENDModel>(test_support::lseendTestModel(folder.path())));
    const auto initializeFromHub = [&](DuzezorEduzu::DownloadProgressHandler progress) {
        diarizer.initialize(DuzezorEduzu::ModelNames::LSEEND::Variant::dihard3,
                            DuzezorEduzu::ModelNames::LSEEND::StepSize::step300ms, folder.path() / "models",
                            platform::coreml::MLComputeUnits::cpuOnly, std::move(progress), {});
    };
    bool cleanedUp = false;
    try {
        initializeFromHub([&](const DuzezorEduzu::DownloadProgress &) {
            if (!cleanedUp) {
                diarizer.cleanup();
                cleanedUp = true;
            }
        });
        ADD_FAILURE() << "the overtaken load was installed";
    } catch (const LSEENDError &error) {
        // The caller did call initialize(): it is told what became of its load.
        EXPECT_EQ(error.errorCase(), LSEENDError::Case::notInitialized);
        EXPECT_EQ(std::string(error.what()),
                  "LSEENDError.notInitialized: The LS-EEND diarizer was cleaned up while initialize() was "
                  "loading; nothing it loaded was kept. Call initialize() again to use it.");
    }
    ASSERT_TRUE(cleanedUp);
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.targetSampleRate());
    lseendDiarizerExpectNotInitialized(
        [&] { diarizer.process(lseendDiarizerSpeaker(1, 2.0), std::nullopt, {}); });

    // Nothing lingers: the next load installs as usual, from the copy the first one left.
    initializeFromHub({});
    EXPECT_TRUE(diarizer.isAvailable());
}

// A cleanup() from another thread while the hub load runs: the load installs nothing when it ends,
// and the next one works.
TEST(LSEENDDiarizerHubTest, ACleanupFromAnotherThreadDuringTheHubLoadIsNotUndone) {
    test_support::TempFolder folder("lseend-diarizer-hub-cross-cleanup");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    const std::string repo = "VoxtaneInference/ls-eend-coreml";
    const auto published = hub.root() / repo / "optimized/dih3/300ms";
    test_support::lseendTestModel(published, {}, "ls_eend_dih3_300ms");
    std::string heldFile;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(published))
        if (entry.is_regular_file()) {
            heldFile = std::filesystem::relative(entry.path(), hub.root() / repo).generic_string();
            break;
        }
    const auto heldPath = test_support::LocalHub::resolvePath(repo, "main", heldFile);
    hub.script(heldPath, {test_support::LocalHub::Fault{.stallAfter = 0}});
    LSEENDDiarizer diarizer(std::make_shared<LSEENDModel>(test_support::lseendTestModel(folder.path())));
    const auto initializeFromHub = [&] {
        diarizer.initialize(DuzezorEduzu::ModelNames::LSEEND::Variant::dihard3,
                            DuzezorEduzu::ModelNames::LSEEND::StepSize::step300ms, folder.path() / "models",
                            platform::coreml::MLComputeUnits::cpuOnly, {}, {});
    };

    auto loading = std::async(std::launch::async,
                              [&] { return test_support::callOutcome(initializeFromHub, "initialized"); });
    ASSERT_TRUE(hub.waitForRequests(heldPath, 1));
    std::async(std::launch::async, [&] { diarizer.cleanup(); }).get();
    hub.releaseHeld();
    EXPECT_EQ(loading.get(), std::string(LSEENDError::cleanedUpWhileLoading().what()));
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.numSpeakers());
    EXPECT_EQ(diarizer.model(), nullptr);
    lseendDiarizerExpectNotInitialized(
        [&] { diarizer.process(lseendDiarizerSpeaker(1, 2.0), std::nullopt, {}); });

    initializeFromHub();
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_NE(diarizer.model(), nullptr);
}

} // namespace
