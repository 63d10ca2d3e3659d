#include "platform/audio/PulseCapture.h"
#include "platform/audio/AudioError.h"
#include "platform/audio/CaptureBlocks.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace platform::audio {
namespace {

// Interleaved stereo frames whose left sample is the frame index and right its negative.
std::vector<float> captureCountingFrames(size_t from, size_t count) {
    std::vector<float> out;
    for (size_t i = from; i < from + count; ++i) {
        out.push_back(static_cast<float>(i));
        out.push_back(-static_cast<float>(i));
    }
    return out;
}

TEST(CaptureBlocks, CutsChunksOfAnySizeIntoFixedPlanarBlocks) {
    const AudioFormat stereo{48000, 2, SampleFormat::float32, false};
    CaptureBlocks blocks(stereo, 4);
    std::vector<std::vector<float>> left, right;
    const auto emit = [&](const PCMBuffer &buffer) {
        left.emplace_back(buffer.floatChannelData(0), buffer.floatChannelData(0) + buffer.frameLength());
        right.emplace_back(buffer.floatChannelData(1), buffer.floatChannelData(1) + buffer.frameLength());
    };
    const std::vector<float> frames = captureCountingFrames(0, 10);
    const auto *bytes = reinterpret_cast<const uint8_t *>(frames.data());
    // Chunks of 3, 13 (splitting a sample), 1 and the rest of the 80 bytes.
    blocks.push(bytes, 3, emit);
    blocks.push(bytes + 3, 13, emit);
    blocks.push(bytes + 16, 1, emit);
    blocks.push(bytes + 17, 63, emit);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(right[1], (std::vector<float>{-4, -5, -6, -7}));
    blocks.flush(emit);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[2], (std::vector<float>{8, 9}));
    blocks.flush(emit);
    EXPECT_EQ(left.size(), 3u) << "nothing left to hand over";
}

TEST(PulseCapture, FailsWithTheServersTextWhenNoServerAnswers) {
    testsupport::AudioFixtureFolder folder;
    test_support::ScopedEnv server("PULSE_SERVER", ("unix:" + (folder.path() / "nobody").string()).c_str());
    PulseCapture capture;
    try {
        capture.start([](const PCMBuffer &) {});
        FAIL() << "capture started without a server";
    } catch (const AudioError &error) {
        EXPECT_EQ(error.code(), AudioError::Code::captureFailed);
        EXPECT_NE(std::string(error.what()).find("Connection refused"), std::string::npos) << error.what();
    }
    capture.stop();
}

TEST(PulseCapture, ABlockTooLargeForAStreamFragmentIsRefusedNamingIt) {
    for (const uint32_t frames : {UINT32_MAX, 1u << 30, 33554432u}) {
        try {
            PulseCapture capture("probe", frames);
            ADD_FAILURE() << "made with " << frames << " frames";
        } catch (const AudioError &error) {
            EXPECT_EQ(error.code(), AudioError::Code::captureFailed);
            EXPECT_NE(
                std::string(error.what()).find("PulseCapture: blockFrames is " + std::to_string(frames)),
                std::string::npos)
                << error.what();
        }
    }
    // The largest block is still made (the server is only met at start).
    PulseCapture largest("probe", 33554431u);
}

TEST(PulseCapture, RecordsThePrivateDaemonsSourceInItsOwnFormat) {
    testsupport::PrivatePulse pulse(48000, 2);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    std::mutex mutex;
    std::vector<float> left, right;
    std::vector<uint32_t> sizes;
    std::atomic<size_t> frames{0};
    PulseCapture capture("capture-test", 4096); // after what its thread writes to, so it ends first
    const AudioFormat format = capture.open();
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channelCount, 2u);
    capture.start([&](const PCMBuffer &buffer) {
        std::lock_guard lock(mutex);
        sizes.push_back(buffer.frameLength());
        left.insert(left.end(), buffer.floatChannelData(0),
                    buffer.floatChannelData(0) + buffer.frameLength());
        right.insert(right.end(), buffer.floatChannelData(1),
                     buffer.floatChannelData(1) + buffer.frameLength());
        frames += buffer.frameLength();
    });
    // Marker frames (large values) the pipe hands on unchanged, among whatever silence the source adds.
    std::vector<float> marked = captureCountingFrames(1, 20000);
    marked.resize(marked.size() + 2 * 8192, 0.0f); // silence that pushes the last marked block through
    ASSERT_EQ(pulse.writeFrames(marked), 20000u + 8192u);
    ASSERT_TRUE(test_support::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !left.empty() && std::find(left.begin(), left.end(), 20000.0f) != left.end();
    })) << "the written frames never arrived";
    capture.stop();
    const size_t after = frames.load();
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames.load(), after) << "a buffer came after stop";
    const auto first = std::find(left.begin(), left.end(), 1.0f);
    ASSERT_NE(first, left.end());
    const auto at = static_cast<size_t>(first - left.begin());
    ASSERT_GE(left.size(), at + 20000);
    for (size_t i = 0; i < 20000; ++i) {
        ASSERT_EQ(left[at + i], static_cast<float>(i + 1)) << i;
        ASSERT_EQ(right[at + i], -static_cast<float>(i + 1)) << i;
    }
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 4096u) << "buffer " << i;
}

TEST(PulseCapture, AFailedStartLeavesNoStreamAndTheNextStartWorks) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    {
        test_support::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/socket");
        PulseCapture capture;
        EXPECT_THROW(capture.start([](const PCMBuffer &) {}), AudioError);
    }
    std::atomic<size_t> frames{0};
    PulseCapture capture;
    capture.start([&](const PCMBuffer &buffer) { frames += buffer.frameLength(); });
    ASSERT_EQ(pulse.writeFrames(std::vector<float>(8000, 0.25f)), 8000u);
    EXPECT_TRUE(test_support::waitUntil([&] { return frames.load() >= 4096; }));
    capture.stop();
    capture.stop();
}

TEST(PulseCapture, AServerThatDiesMidCaptureIsReportedAndAnOrderlyStopIsNot) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.failure();
    std::atomic<size_t> frames{0};
    PulseCapture capture("capture-test", 1024);
    std::mutex endMutex;
    std::vector<std::string> ends;
    capture.setOnEnd([&](const std::string &reason) {
        std::lock_guard lock(endMutex);
        ends.push_back(reason);
    });
    const auto endsSoFar = [&] {
        std::lock_guard lock(endMutex);
        return ends;
    };
    capture.start([&](const PCMBuffer &buffer) { frames += buffer.frameLength(); });
    ASSERT_EQ(pulse.writeFrames(std::vector<float>(4000, 0.25f)), 4000u);
    ASSERT_TRUE(test_support::waitUntil([&] { return frames.load() >= 1024; })) << "no audio arrived";
    EXPECT_EQ(capture.failure(), std::nullopt) << "a capture that runs has not failed";
    EXPECT_TRUE(endsSoFar().empty());

    pulse.kill();
    ASSERT_TRUE(test_support::waitUntil([&] { return !endsSoFar().empty(); }))
        << "the end handler did not learn of the lost server";
    ASSERT_TRUE(capture.failure().has_value());
    EXPECT_NE(capture.failure()->find("Cannot record from the audio server: "), std::string::npos)
        << *capture.failure();
    EXPECT_EQ(endsSoFar(), std::vector<std::string>{*capture.failure()});
    capture.stop();
    EXPECT_TRUE(capture.failure().has_value()) << "stop keeps the reason for the caller";
    EXPECT_EQ(endsSoFar().size(), 1u) << "the end is told once";

    testsupport::PrivatePulse again(16000, 1);
    if (!again.started())
        GTEST_SKIP() << "no second private PulseAudio daemon: " << again.failure();
    capture.start([](const PCMBuffer &) {});
    EXPECT_EQ(capture.failure(), std::nullopt) << "a new start begins without the old failure";
    capture.stop();
    EXPECT_EQ(capture.failure(), std::nullopt) << "an orderly stop is no failure";
    EXPECT_EQ(endsSoFar().size(), 1u) << "an orderly stop is not told as an end";

    // A stop right behind the server's death, before the client thread has seen it.
    capture.start([](const PCMBuffer &) {});
    again.kill();
    capture.stop();
    EXPECT_TRUE(capture.failure().has_value()) << "the stop itself finds the server gone";
}

} // namespace
} // namespace platform::audio
