#include "DuzezorEduzu/Diarizer/Diarizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "DuzezorEduzu/Shared/Download/CancellationError.h"

namespace {

using DuzezorEduzu::CancellationError;
using DuzezorEduzu::Diarizer;
using DuzezorEduzu::DiarizerTimeline;
using DuzezorEduzu::DiarizerTimelineConfig;
using DuzezorEduzu::DiarizerTimelineUpdate;

// A one-slot stand-in model: every 4 samples make one frame whose probability is their mean
// magnitude; a chunk is 8 samples. It checks the stop token before each "model call".
class InterfaceEchoDiarizer : public Diarizer {
public:
    bool isAvailable() const override { return true; }
    std::int64_t numFramesProcessed() const override { return timeline_.numFinalizedFrames(); }
    std::optional<int> targetSampleRate() const override { return 16000; }
    std::optional<double> modelFrameHz() const override { return 4000.0; }
    std::optional<int> numSpeakers() const override { return 1; }
    DiarizerTimeline &timeline() override { return timeline_; }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override {
        if (sourceSampleRate && *sourceSampleRate != 16000.0)
            throw std::invalid_argument("no resampling here");
        buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    }
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stopToken) override {
        if (buffer_.size() < 8)
            return std::nullopt;
        if (stopToken.stop_requested())
            throw CancellationError();
        std::vector<float> frames;
        for (int f = 0; f < 2; ++f)
            frames.push_back((std::abs(buffer_[f * 4]) + std::abs(buffer_[f * 4 + 1]) +
                              std::abs(buffer_[f * 4 + 2]) + std::abs(buffer_[f * 4 + 3])) /
                             4.0f);
        buffer_.erase(buffer_.begin(), buffer_.begin() + 8);
        return timeline_.addPredictions(frames, {});
    }
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples, std::optional<double> rate,
                                                  std::stop_token stopToken) override {
        addAudio(samples, rate);
        return process(stopToken);
    }
    DiarizerTimeline &processComplete(std::span<const float> samples, std::optional<double> rate,
                                      std::optional<bool>, bool finalizeOnCompletion,
                                      ProgressCallback progress, std::stop_token stopToken) override {
        reset();
        addAudio(samples, rate);
        std::int64_t chunks = 0;
        while (process(stopToken)) {
            ++chunks;
            if (progress)
                progress(chunks * 8, static_cast<std::int64_t>(samples.size()), chunks);
        }
        if (finalizeOnCompletion)
            timeline_.finalize();
        return timeline_;
    }
    DiarizerTimeline &processComplete(const std::filesystem::path &, std::optional<bool>, bool,
                                      ProgressCallback, std::stop_token) override {
        throw std::runtime_error("no files here");
    }
    void reset() override {
        buffer_.clear();
        timeline_.reset(false);
    }
    void cleanup() override { reset(); }
    std::shared_ptr<DuzezorEduzu::DiarizerSpeaker> enrollSpeaker(std::span<const float>,
                                                                 std::optional<double>,
                                                                 std::optional<std::string> named, bool,
                                                                 std::stop_token) override {
        return timeline_.upsertSpeaker(std::move(named), 0);
    }
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stopToken) override {
        auto update = process(stopToken);
        timeline_.finalize();
        return update;
    }

private:
    std::vector<float> buffer_;
    DiarizerTimeline timeline_{DiarizerTimelineConfig(1, 0.00025f)};
};

// Written against the interface only: streams the audio in pieces and returns the segments.
std::size_t interfaceStreamedSegments(Diarizer &diarizer, const std::vector<float> &audio,
                                      std::size_t piece) {
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const std::size_t count = std::min(piece, audio.size() - at);
        diarizer.process(std::span<const float>(audio.data() + at, count), std::nullopt);
    }
    diarizer.finalizeSession();
    std::size_t segments = 0;
    for (const auto &[slot, speaker] : diarizer.timeline().speakers())
        segments += speaker->segmentCount();
    return segments;
}

TEST(DiarizerInterfaceTest, StreamingAndWholeRecordingReadTheSameTimeline) {
    std::vector<float> audio(64, 0.0f);
    std::fill(audio.begin() + 8, audio.begin() + 24, 0.9f);
    std::fill(audio.begin() + 40, audio.begin() + 48, -0.8f);
    InterfaceEchoDiarizer streamed;
    EXPECT_EQ(interfaceStreamedSegments(streamed, audio, 8), 2u);

    InterfaceEchoDiarizer whole;
    Diarizer &diarizer = whole;
    std::vector<std::int64_t> chunks;
    DiarizerTimeline &timeline = diarizer.processComplete(
        audio, std::nullopt, std::nullopt, true,
        [&](std::int64_t, std::int64_t, std::int64_t chunk) { chunks.push_back(chunk); });
    EXPECT_EQ(chunks.size(), 8u);
    EXPECT_EQ(timeline.numFinalizedFrames(), streamed.timeline().numFinalizedFrames());
    EXPECT_EQ(diarizer.enrollSpeaker(audio, std::nullopt, std::string("Ann"), false)->name(), "Ann");
}

TEST(DiarizerInterfaceTest, ARequestedStopEndsTheRunBeforeTheNextModelCall) {
    InterfaceEchoDiarizer diarizer;
    std::stop_source stop;
    stop.request_stop();
    const std::vector<float> audio(16, 0.9f);
    EXPECT_THROW(diarizer.processComplete(audio, std::nullopt, false, true, nullptr, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
}

} // namespace
