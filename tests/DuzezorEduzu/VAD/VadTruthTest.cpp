// Every road of speech detection against the truth: recordings drawn at random with known speech spans,
// heard by the Silero detector in batch and streamed in pieces of random sizes, and by the FSMN detector,
// must come back as the spans drawn, within the detector's step.
#include "DuzezorEduzu/VAD/FsmnVadManager.h"
#include "DuzezorEduzu/VAD/FsmnVadModels.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/TruthSeeds.h"

#include "FsmnVadTestModels.h"
#include "SpeechSpanDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace vad_truth_test {

using namespace DuzezorEduzu;
using vadtruth::Span;
using vadtruth::SpanRecording;

// How a detector reports a heard span: moved out by its padding (or reach) on both sides, on its own
// grid, clamped into the audio.
struct Reporting {
    const char *road;
    int64_t leadIn;    // reported start = truth start - leadIn, at least 0
    int64_t tailOut;   // reported end = truth end + tailOut
    int64_t step;      // the detector's grid: a boundary may lie this far from the exact one
    int64_t audioEnd;  // where speech running to the end is reported to end
    int64_t perSample; // divisor from samples to the reported unit (1: samples, 16: milliseconds)
};

std::string spansText(const std::vector<Span> &spans) {
    std::ostringstream text;
    for (const Span &span : spans)
        text << " " << span.start << ".." << span.end;
    return spans.empty() ? " (none)" : text.str();
}

// Empty when `found` holds the recording's heard spans as `reporting` says a detector reports them.
std::string compareWithTruth(const SpanRecording &truth, const std::vector<Span> &found,
                             const Reporting &reporting) {
    std::vector<Span> expected;
    for (std::size_t i = 0; i < truth.heard.size(); ++i) {
        const Span &span = truth.heard[i];
        const int64_t start = span.start / reporting.perSample, end = span.end / reporting.perSample;
        const bool toEnd = i + 1 == truth.heard.size() && truth.speechRunsToEnd;
        expected.push_back(
            {std::max<int64_t>(start - reporting.leadIn, 0),
             toEnd ? reporting.audioEnd : std::min(end + reporting.tailOut, reporting.audioEnd)});
    }
    bool same = expected.size() == found.size();
    for (std::size_t i = 0; same && i < found.size(); ++i)
        same = std::llabs(found[i].start - expected[i].start) <= reporting.step &&
               std::llabs(found[i].end - expected[i].end) <= reporting.step;
    if (same)
        return {};
    return std::string(reporting.road) + ": expected (within " + std::to_string(reporting.step) + ")" +
           spansText(expected) + ", found" + spansText(found);
}

// Speech spans from a stream's events, in order; an event out of turn is reported as a failure.
std::vector<Span> spansOfEvents(const std::vector<VadStreamEvent> &events, std::string &failure) {
    std::vector<Span> spans;
    bool open = false;
    for (const VadStreamEvent &event : events) {
        if (event.isStart() == open) {
            failure = "a speech " + std::string(open ? "start" : "end") + " at " +
                      std::to_string(event.sampleIndex) + " out of turn";
            return spans;
        }
        if (event.isStart())
            spans.push_back({event.sampleIndex, event.sampleIndex});
        else
            spans.back().end = event.sampleIndex;
        open = event.isStart();
    }
    if (open)
        failure = "speech from " + std::to_string(spans.back().start) + " never ended";
    return spans;
}

class VadTruthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testsupport::AudioFixtureFolder();
        vadtest::SileroModelDescription description;
        description.probability = vadtest::Probability::chunkEnergy;
        // Speech noise of loudness 0.1 or more is certain speech, the hiss certain silence.
        description.energyGain = 2000;
        sileroModel_ = new std::shared_ptr<platform::coreml::MLModel>(
            platform::coreml::MLModel::load(vadtest::writeSileroModel(folder_->path(), description)));
        const auto fsmnFolder = folder_->path() / "fsmn";
        std::filesystem::create_directories(fsmnFolder);
        fsmntest::writeLevelModels(fsmnFolder);
        fsmnModels_ = new FsmnVadModels(FsmnVadModels::load(fsmnFolder));
    }
    static void TearDownTestSuite() {
        delete fsmnModels_;
        delete sileroModel_;
        delete folder_;
    }

    VadManager silero{VadConfig::defaults(), *sileroModel_};
    FsmnVadManager fsmn{*fsmnModels_};
    const VadSegmentationConfig &config = VadSegmentationConfig::defaults();

    // Silero: padded by 0.1 s on both sides, on the 4096-sample chunk grid.
    static Reporting sileroReporting(const SpanRecording &truth, const char *road) {
        const auto padding =
            static_cast<int64_t>(VadSegmentationConfig::defaults().speechPadding() * vadtruth::rate);
        return {road, padding, padding, VadManager::chunkSize, truth.length(), 1};
    }

    std::vector<Span> batchSpans(const SpanRecording &truth) {
        std::vector<Span> spans;
        for (const VadSegment &segment : silero.segmentSpeech(truth.samples, config))
            spans.push_back({std::llround(segment.startTime * vadtruth::rate),
                             std::llround(segment.endTime * vadtruth::rate)});
        return spans;
    }

    // The recording fed piece by piece, then the stream finished.
    std::vector<Span> streamedSpans(const SpanRecording &truth, const std::vector<int64_t> &pieces,
                                    std::string &failure) {
        std::vector<VadStreamEvent> events;
        VadStreamState state = silero.makeStreamState();
        std::span<const float> rest(truth.samples);
        for (const int64_t size : pieces) {
            VadStreamResult result = silero.processStreamingChunk(rest.first(static_cast<std::size_t>(size)),
                                                                  state, config, false, 2);
            rest = rest.subspan(static_cast<std::size_t>(size));
            events.insert(events.end(), result.events.begin(), result.events.end());
            state = std::move(result.state);
        }
        if (state.processedSamples != truth.length())
            failure = "the stream counted " + std::to_string(state.processedSamples) + " samples";
        const VadStreamResult finished = silero.finishStream(state, config, false, 2);
        events.insert(events.end(), finished.events.begin(), finished.events.end());
        return spansOfEvents(events, failure);
    }

    std::vector<Span> fsmnSpans(const SpanRecording &truth) {
        std::vector<Span> spans;
        for (const FsmnVadSegment &segment : fsmn.detect(truth.samples))
            spans.push_back({segment.startMs, segment.endMs});
        return spans;
    }

    // Every road for one seed; the failures, each on a line.
    std::string everyRoad(uint64_t seed) {
        const SpanRecording truth = vadtruth::drawSpanRecording(seed);
        std::string failures;
        const auto note = [&](const std::string &failure) {
            if (!failure.empty())
                failures += "\n  " + failure;
        };
        const std::vector<Span> batch = batchSpans(truth);
        note(compareWithTruth(truth, batch, sileroReporting(truth, "Silero batch")));

        const std::vector<int64_t> pieces = vadtruth::drawPieceSizes(seed, truth.length());
        std::string streamFailure;
        const std::vector<Span> streamed = streamedSpans(truth, pieces, streamFailure);
        note(streamFailure.empty() ? "" : "Silero streaming: " + streamFailure);
        note(compareWithTruth(truth, streamed, sileroReporting(truth, "Silero streaming")));
        // On the same chunks the stream decides what segmentation decides, to the sample.
        if (streamed != batch)
            note("Silero streaming differs from batch: streamed" + spansText(streamed) + ", batch" +
                 spansText(batch));

        // FSMN: 10 ms frames; a segment opens 21 frames before the speech (the 15th speech frame reaching
        // back 35) and ends 13 frames after it (70 before the 80th silent verdict, which comes 83 frames
        // after the speech); speech running to the end ends at the last frame's end.
        const int64_t frames = (truth.length() + 159) / 160;
        note(compareWithTruth(truth, fsmnSpans(truth), {"FSMN", 210, 130, 10, frames * 10, 16}));
        if (failures.empty())
            return {};
        return truth.describe() + failures;
    }

    static testsupport::AudioFixtureFolder *folder_;
    static std::shared_ptr<platform::coreml::MLModel> *sileroModel_;
    static FsmnVadModels *fsmnModels_;
};

testsupport::AudioFixtureFolder *VadTruthTest::folder_ = nullptr;
std::shared_ptr<platform::coreml::MLModel> *VadTruthTest::sileroModel_ = nullptr;
FsmnVadModels *VadTruthTest::fsmnModels_ = nullptr;

// CI runs these seeds; HARKENER_TRUTH_SEEDS runs others ("7", "3,17" or "100-140").
TEST_F(VadTruthTest, EveryRoadGivesBackTheDrawnSpeech) {
    const std::string name = "VadTruthTest.EveryRoadGivesBackTheDrawnSpeech";
    for (const uint32_t seed : testsupport::truth::seedsToRun({1, 2, 3, 4, 5, 6, 7, 8})) {
        const std::string failures = everyRoad(seed);
        if (!failures.empty())
            ADD_FAILURE() << failures << "\n  replay: "
                          << testsupport::truth::replayLine(seed, "test_duzezoreduzu", name);
    }
}

// One recording fed in pieces of one size each time: whatever the size, the stream decides what batch
// segmentation decides. Pieces of 10 and 20 ms broke speech into fragments, 8192 started it late and
// never ended the last, 16000 lost an utterance, while each piece was scored as one chunk of its own.
TEST_F(VadTruthTest, AnyPieceSizeGivesWhatBatchSegmentationGives) {
    // 36.6 s, four spans heard, the last running to the end.
    constexpr uint64_t fixedRecordingSeed = 3;
    const SpanRecording truth = vadtruth::drawSpanRecording(fixedRecordingSeed);
    ASSERT_GE(truth.heard.size(), 3u) << truth.describe();
    const std::vector<Span> batch = batchSpans(truth);
    EXPECT_EQ(compareWithTruth(truth, batch, sileroReporting(truth, "Silero batch")), "");
    for (const int64_t size : {int64_t{1}, int64_t{160}, int64_t{320}, int64_t{4095}, int64_t{4096},
                               int64_t{4097}, int64_t{8192}, int64_t{16000}, int64_t{480000}}) {
        SCOPED_TRACE(size);
        std::vector<int64_t> pieces(static_cast<std::size_t>(truth.length() / size), size);
        if (truth.length() % size != 0)
            pieces.push_back(truth.length() % size);
        std::string failure;
        EXPECT_EQ(streamedSpans(truth, pieces, failure), batch) << truth.describe();
        EXPECT_EQ(failure, "");
    }
}

} // namespace vad_truth_test
