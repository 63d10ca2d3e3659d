#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace DuzezorEduzu {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// The multiplicative inverse of an odd number modulo 2^64 (Newton's iteration).
uint64_t flowTestInverse(uint64_t odd) {
    uint64_t x = odd;
    for (int i = 0; i < 6; ++i)
        x *= 2 - odd * x;
    return x;
}

// A generator whose next raw draw is `output`: xoshiro256** returns rotl(s1 * 5, 7) * 9.
SeededRNG flowTestRngYielding(uint64_t output) {
    SeededRNG rng(99);
    rng.state[1] = std::rotr(output * flowTestInverse(9), 7) * flowTestInverse(5);
    return rng;
}

std::optional<std::string> flowTestFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::processingFailed);
        return error.message();
    }
    return std::nullopt;
}

TEST(PocketTtsNoise, SplitMix64AndSeeding) {
    SplitMix64 mixer(0);
    EXPECT_EQ(mixer.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(mixer.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(SplitMix64::uniform53(~uint64_t{0}), 1.0 - 0x1.0p-53);

    for (uint64_t seed : {uint64_t{0}, uint64_t{42}, ~uint64_t{0}}) {
        SplitMix64 reference(seed);
        const SeededRNG rng(seed);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(rng.state[i], reference.next()) << seed << " word " << i;
    }
    EXPECT_NE(SeededRNG(0).state, (std::array<uint64_t, 4>{}));
}

TEST(PocketTtsNoise, BoundedDrawsRejectAndReachOne) {
    constexpr uint32_t bound = (1u << 24) + 1;
    // A low word of 0 falls under the threshold: the draw is taken again from the next output.
    auto rejecting = flowTestRngYielding(0);
    auto replay = rejecting;
    EXPECT_EQ(replay.next(), 0u);
    const uint64_t second = replay.next();
    const auto expected =
        static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(second)) * bound) >> 32);
    EXPECT_EQ(rejecting.nextBounded(bound), expected);
    EXPECT_EQ(rejecting.state, replay.state);

    auto top = flowTestRngYielding(0xFFFFFFFFu);
    EXPECT_EQ(top.nextUnitClosed(), 1.0f);
    auto one = flowTestRngYielding(1);
    auto afterOne = one;
    afterOne.next();
    EXPECT_EQ(one.nextUnitClosed(), 0.0f);
    EXPECT_EQ(one.state, afterOne.state); // 1 * U is above the bound: accepted at once
}

TEST(PocketTtsNoise, NoiseScalesDrawsAndRefusesBadTemperatures) {
    SeededRNG zeroRng(7);
    SeededRNG drawRng(7);
    const auto silent = PocketTtsSynthesizer::flowNoise(0.0f, zeroRng);
    for (float value : silent)
        EXPECT_EQ(value, 0.0f);
    for (int i = 0; i < 64; ++i)
        drawRng.nextUnitClosed();
    EXPECT_EQ(zeroRng.state, drawRng.state);

    // u1 = 0 stays finite.
    auto zeroFirst = flowTestRngYielding(1);
    const auto noise = PocketTtsSynthesizer::flowNoise(1.0f, zeroFirst);
    EXPECT_TRUE(std::isfinite(noise[0]));
    EXPECT_GT(std::fabs(noise[0]) + std::fabs(noise[1]), 0.0f);

    SeededRNG a(5);
    SeededRNG b(5);
    const auto hot = PocketTtsSynthesizer::flowNoise(4.0f, a);
    const auto cool = PocketTtsSynthesizer::flowNoise(1.0f, b);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(hot[i], 2.0f * cool[i]);

    for (float bad : {-0.5f, std::nanf(""), INFINITY}) {
        SeededRNG rng(3);
        const auto before = rng.state;
        EXPECT_EQ(flowTestFailure([&] { PocketTtsSynthesizer::flowNoise(bad, rng); }),
                  "PocketTTS temperature must be a finite number >= 0");
        EXPECT_EQ(rng.state, before);
    }
}

TEST(PocketTtsFlowDecode, UsesTheOnlyOutputWhateverItsName) {
    test_support::TempFolder folder("pocketflow");
    testsupport::ModelFolderBuilder builder("ios17");
    builder.input("transformer_out", "fp32", {1, 1024});
    builder.input("latent_init", "fp32", {1, 32});
    builder.op("add", {{"x", "latent_init"}, {"y", "latent_init"}}, {"doubled", "fp32", {1, 32}});
    builder.output("doubled");
    const auto model = platform::coreml::MLModel::load(builder.write(folder.path(), "flow_decoder_fused"));

    // A strided transformer output: every other element of a [1, 2048] buffer.
    std::vector<float> storage(2048, 0.25f);
    MLMultiArray transformer(storage.data(), {1, 1024}, MLMultiArrayDataType::Float32, {2048, 2});
    SeededRNG rng(11);
    SeededRNG reference(11);
    const auto latent = PocketTtsSynthesizer::flowDecode(transformer, 0.7f, *model, rng);
    const auto noise = PocketTtsSynthesizer::flowNoise(0.7f, reference);
    ASSERT_EQ(latent.size(), 32u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(latent[i], 2.0f * noise[i]);
    EXPECT_EQ(rng.state, reference.state);

    std::vector<float> shortStorage(1000, 0.0f);
    MLMultiArray tooShort(shortStorage.data(), {1, 1000}, MLMultiArrayDataType::Float32, {1000, 1});
    SeededRNG advanced(11);
    EXPECT_EQ(flowTestFailure([&] { PocketTtsSynthesizer::flowDecode(tooShort, 0.7f, *model, advanced); }),
              "Missing fused flow decoder latent_final output");
    EXPECT_EQ(advanced.state, reference.state); // the noise was drawn before the failure
}

} // namespace
} // namespace DuzezorEduzu
