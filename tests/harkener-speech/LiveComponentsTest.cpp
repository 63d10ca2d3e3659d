#include "harkener-speech/Services.h"

#include "tests/harkener-speech/HelperFakes.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Tone.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(LiveComponents, TheDefaultLoopRunsAFileReplayThroughTheServicesEngine) {
    testsupport::AudioFixtureFolder folder;
    const auto file = folder.path() / "one.wav";
    testsupport::writeBytes(file, testsupport::wavBytes16({testsupport::makeTone(440, 16000, 16000)}, 16000));
    const harkener::Services services = harkener::Services::defaults();
    auto source = services.makeFileSource(file, 1e6, 2, folder.path() / "rec" / "audio.m4a");
    auto engine = std::make_shared<fakes::FakeEngine>("models", "vad", fakes::EngineScript{});
    auto loop = services.makeLiveLoop(engine, source);
    loop->start();
    ASSERT_TRUE(test_support::waitUntil([&] {
        source->sampleCount();
        return source->done();
    })) << "the replay never finished";
    const auto result = loop->finish();
    EXPECT_DOUBLE_EQ(result.seconds, 2.0);
    const auto calls = engine->transcribedSamples();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].size(), 32000u);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "rec" / "audio.m4a"));

    EXPECT_ANY_THROW(services.makeFileSource(folder.path() / "absent.wav", 20, 1, std::nullopt));
}

TEST(LiveComponents, TheDefaultRecorderReportsAMissingServerWhenItStarts) {
    testsupport::AudioFixtureFolder folder;
    test_support::ScopedEnv server("PULSE_SERVER", ("unix:" + (folder.path() / "nobody").string()).c_str());
    const harkener::Services services = harkener::Services::defaults();
    auto recorder = services.makeRecorder(
        std::nullopt, [](float) {}, [](const std::vector<float> &) {}, [](const std::string &) {});
    try {
        recorder->start();
        FAIL() << "recording started without a server";
    } catch (const std::exception &error) {
        EXPECT_NE(std::string(error.what()).find("Connection refused"), std::string::npos) << error.what();
    }
    EXPECT_EQ(recorder->stop(), 0);
}

} // namespace
