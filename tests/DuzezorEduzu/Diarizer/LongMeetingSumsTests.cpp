// Sums whose length grows with the meeting, each fed a long constant input and compared with the sum
// taken in double: a float running sum drifts once it is large beside each term.
#include "DuzezorEduzu/Diarizer/DiarizerSpeaker.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace DuzezorEduzu;

TEST(LongMeetingSums, StayWithTheDoubleAnswer) {
    constexpr float frame = 0.08f;
    constexpr std::int64_t frames = 200000; // about four and a half hours of 80 ms frames
    struct Row {
        const char *what;
        std::function<double()> computed;
        double expected;
    };
    const Row rows[] = {
        {"a speaker's speech: one-frame segments all meeting long",
         [&] {
             DiarizerSpeaker speaker;
             for (std::int64_t f = 0; f < frames; ++f)
                 speaker.appendFinalized(DiarizerSegment(0, 2 * f, 2 * f + 1, true, frame));
             return static_cast<double>(speaker.speechDuration());
         },
         static_cast<double>(frame) * frames},
        {"a segment's activity: one speaker talking all meeting long at 0.7",
         [&] {
             DiarizerTimeline timeline(DiarizerTimelineConfig(1, frame, 0.5f, 0.5f, 0, 0, 0, 0));
             std::vector<float> predictions(frames, 0.7f);
             predictions.push_back(0.0f);
             const auto update = timeline.addPredictions(std::move(predictions), {});
             return update.finalizedSegments.size() == 1
                        ? static_cast<double>(update.finalizedSegments[0].activity)
                        : -1.0;
         },
         static_cast<double>(0.7f)},
    };
    for (const Row &row : rows)
        EXPECT_NEAR(row.computed(), row.expected, 1e-6 * row.expected) << row.what;
}

} // namespace
