#include "platform/desktop/PulseSounds.h"

#include "tests/support/LogCapture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <cmath>
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

namespace {

using platform::desktop::PulseSounds;

TEST(PulseSoundsTest, TheThreeSoundsAreShortAndDistinctAndOthersAreSilent) {
    const auto tink = PulseSounds::samplesOf("Tink"), pop = PulseSounds::samplesOf("Pop"),
               funk = PulseSounds::samplesOf("Funk");
    for (const auto *sound : {&tink, &pop, &funk}) {
        EXPECT_GT(sound->size(), 0u);
        EXPECT_LT(sound->size(), static_cast<size_t>(PulseSounds::sampleRate)); // under a second
        float peak = 0;
        for (float s : *sound)
            peak = std::max(peak, std::fabs(s));
        EXPECT_GT(peak, 0.1f);
        EXPECT_LE(peak, 1.0f);
    }
    EXPECT_NE(tink, pop);
    EXPECT_NE(pop, funk);
    EXPECT_NE(tink, funk);
    EXPECT_TRUE(PulseSounds::samplesOf("Glass").empty());
}

TEST(PulseSoundsTest, ASoundReachesTheServersSink) {
    testsupport::PrivatePulse pulse;
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 44100, 1};
    int error = 0;
    const pa_buffer_attr small{static_cast<uint32_t>(-1), 0, 0, 0, 4410 * sizeof(float)};
    pa_simple *monitor = pa_simple_new(nullptr, "sounds-test", PA_STREAM_RECORD, "nullsink.monitor",
                                       "monitor", &spec, nullptr, &small, &error);
    ASSERT_NE(monitor, nullptr) << pa_strerror(error);
    test_support::LogCapture log("desktop");
    PulseSounds sounds;
    sounds.play("Pop");
    float loudest = 0;
    std::vector<float> block(4410);
    // The null sink renders in real time: thirty seconds of it at most, however slowly the sound's
    // thread reaches the server on a loaded machine.
    for (int blocks = 0; blocks < 300 && loudest < 0.05f; ++blocks) {
        ASSERT_GE(pa_simple_read(monitor, block.data(), block.size() * sizeof(float), &error), 0);
        for (float s : block)
            loudest = std::max(loudest, std::fabs(s));
    }
    pa_simple_free(monitor);
    EXPECT_GE(loudest, 0.05f) << "the sound never reached the sink; log: "
                              << (log.lines().empty() ? std::string() : log.lines().front());
}

TEST(PulseSoundsTest, WithoutAServerPlayingIsSilentAndLoggedOnce) {
    test_support::TempFolder folder("sounds");
    test_support::ScopedEnv server("PULSE_SERVER", ("unix:" + (folder.path() / "none").string()).c_str());
    test_support::LogCapture log("desktop");
    PulseSounds sounds;
    sounds.play("Tink");
    sounds.play("Funk");
    EXPECT_TRUE(test_support::waitUntil([&] { return !log.containing("no sound server").empty(); }))
        << "the silence was not logged";
    sounds.play("Pop");
    EXPECT_EQ(log.containing("no sound server").size(), 1u);
}

} // namespace
