#include "platform/audio/DefaultInput.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(DefaultInputTest, NamesTheServersDefaultSourceAndNothingWithoutAServer) {
    {
        testsupport::AudioFixtureFolder folder;
        test_support::ScopedEnv server("PULSE_SERVER",
                                       ("unix:" + (folder.path() / "nobody").string()).c_str());
        EXPECT_EQ(platform::audio::defaultInputName(), std::nullopt);
    }
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    const auto name = platform::audio::defaultInputName(std::chrono::seconds(10));
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
}

} // namespace
