#include "DuzezorEduzu/TTS/NeuTts/NeuTtsArrays.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"

#include "platform/coreml/Float16.h"
#include "tests/DuzezorEduzu/TTS/NeuTts/NeuTtsTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace DuzezorEduzu {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

int64_t drawOnce(const std::vector<float> &logits, int k, float temperature,
                 std::optional<int64_t> excluding = {}, uint64_t seed = 1) {
    SplitMix64 rng(seed);
    return NeuTtsSynthesizer::sampleTopK(logits, k, temperature, excluding, rng);
}

TEST(NeuTtsSampleTopK, OneSlotTakesTheFirstLargestAllowedLogit) {
    const std::vector<float> logits{1, 7, 3, 7, 7, -2};
    EXPECT_EQ(drawOnce(logits, 1, 1.0f), 1);
    EXPECT_EQ(drawOnce(logits, 1, 1.0f, 1), 3);
    // Below one slot counts as one.
    EXPECT_EQ(drawOnce(logits, 0, 1.0f), 1);
    EXPECT_EQ(drawOnce(logits, -4, 1.0f, 1), 3);
}

TEST(NeuTtsSampleTopK, ATemperatureAtOrBelowZeroIsAlmostGreedy) {
    const std::vector<float> logits{0.5f, 2.0f, 1.999f, -1.0f};
    for (const float temperature : {0.0f, -3.0f, 1e-7f})
        for (uint64_t seed = 0; seed < 50; ++seed)
            EXPECT_EQ(drawOnce(logits, 4, temperature, std::nullopt, seed), 1) << temperature << " " << seed;
}

// The slot order, not the logit order, decides which token a draw lands on: slot 0 keeps index 0 until
// it is the lowest slot and a greater logit arrives.
TEST(NeuTtsSampleTopK, DrawsWalkTheSlotsInTheirOwnOrder) {
    // Slots after the pass: [index 3, index 1], both holding 5, so they weigh alike.
    const std::vector<float> logits{1, 5, 2, 5};
    std::map<int64_t, int> counts;
    SplitMix64 rng(42);
    for (int i = 0; i < 400; ++i)
        ++counts[NeuTtsSynthesizer::sampleTopK(logits, 2, 1.0f, std::nullopt, rng)];
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_GT(counts[1], 150);
    EXPECT_GT(counts[3], 150);

    // The first draw of a seed: u below one half lands on slot 0, which holds index 3.
    SplitMix64 probe(9);
    const double u = SplitMix64::uniform53(probe.next());
    SplitMix64 rng9(9);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 2, 1.0f, std::nullopt, rng9), u <= 0.5 ? 3 : 1);
    // Exactly one draw per token.
    EXPECT_EQ(rng9.state, probe.state);
}

// A temperature so high that 1 / temperature wipes out every difference between the slots once drew
// uniformly among the top k, as if the model had said nothing.
TEST(NeuTtsSampleTopK, ATemperatureUnderWhichEverySlotWeighsAlikeIsRefusedNamingIt) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> logits{1, 5, 2, 4};
    for (const float temperature : {1e9f, std::numeric_limits<float>::max(), inf,
                                    std::numeric_limits<float>::quiet_NaN()}) {
        SplitMix64 rng(5);
        const std::string refusal = neutts_test::failureText<std::invalid_argument>(
            [&] { NeuTtsSynthesizer::sampleTopK(logits, 2, temperature, std::nullopt, rng); });
        EXPECT_NE(refusal.find("NeuTTS temperature"), std::string::npos) << temperature << ": " << refusal;
        EXPECT_EQ(rng.state, 5u) << temperature;
    }
    // Hot but still apart; one slot, or slots that are equal at any temperature, have nothing to lose.
    const struct {
        std::vector<float> logits;
        int k;
        float temperature;
    } drawn[] = {{logits, 2, 1e6f}, {logits, 1, inf}, {{3, 3, 1}, 2, inf}, {logits, 4, 0.5f}};
    for (const auto &c : drawn) {
        SplitMix64 rng(5);
        const auto token = NeuTtsSynthesizer::sampleTopK(c.logits, c.k, c.temperature, std::nullopt, rng);
        EXPECT_TRUE(token >= 0 && token < static_cast<int64_t>(c.logits.size())) << c.temperature;
    }
}

TEST(NeuTtsSampleTopK, MoreSlotsThanAllowedLogitsNeverGiveAnEmptySlot) {
    // Two allowed logits, eight slots; a draw of almost one must still land on a filled slot.
    const std::vector<float> logits{3, 9, 3};
    for (uint64_t seed = 0; seed < 200; ++seed) {
        const auto token = drawOnce(logits, 8, 1.0f, 1, seed);
        EXPECT_TRUE(token == 0 || token == 2) << seed;
    }
    // Nothing allowed at all: no weight, slot 0's empty id, and no draw.
    SplitMix64 rng(3);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(std::vector<float>{4}, 3, 1.0f, 0, rng), -1);
    EXPECT_EQ(rng.state, 3u);
}

// The synthesizer ends a request on -1; NaN and -inf never fill a slot, so one finite logit still wins.
TEST(NeuTtsSampleTopK, OnlyFiniteLogitsFillSlotsAndNoneGivesMinusOneWithoutADraw) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::vector<float> logits;
        int64_t expected;
    } cases[] = {{{-inf, -inf, -inf}, -1},
                 {{nan, nan, nan}, -1},
                 {{nan, -inf, nan, -inf}, -1},
                 {{nan, -inf, -3.5f, nan}, 2}};
    for (const auto &c : cases)
        for (const int k : {1, 4}) {
            SplitMix64 rng(11);
            EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(c.logits, k, 1.0f, std::nullopt, rng), c.expected)
                << c.expected << " k " << k;
            EXPECT_EQ(rng.state == 11u, c.expected < 0) << c.expected << " k " << k;
        }
}

// Half-precision logits overflow to +inf: such a token outweighs every finite one. Weighing it by
// inf - inf (NaN) once turned the whole draw into slot 0, whatever that slot held.
TEST(NeuTtsSampleTopK, AnInfiniteLogitIsTheDrawAndFiniteOnesWeighNothingBesideIt) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<float> logits;
        int k;
        std::vector<int64_t> allowed;
    } cases[] = {{{1, inf, 2}, 3, {1}},
                 {{1, inf, 2}, 1, {1}},
                 {{5, 4, inf, 3}, 2, {2}},
                 {{inf, 0, inf, 7}, 4, {0, 2}},
                 {{-inf, inf, 1}, 3, {1}}};
    for (const auto &c : cases)
        for (uint64_t seed = 0; seed < 40; ++seed) {
            const auto token = drawOnce(c.logits, c.k, 1.0f, std::nullopt, seed);
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), token), c.allowed.end())
                << "k " << c.k << " seed " << seed << " drew " << token;
        }
    // Both infinite tokens are drawn, not always the first.
    std::map<int64_t, int> counts;
    for (uint64_t seed = 0; seed < 200; ++seed)
        ++counts[drawOnce({inf, 0, inf, 7}, 4, 1.0f, std::nullopt, seed)];
    EXPECT_GT(counts[0], 50);
    EXPECT_GT(counts[2], 50);
}

TEST(NeuTtsSampleTopK, AHugeTopKAllocatesNoMoreSlotsThanThereAreLogits) {
    // A caller's k of INT_MAX once sized the slot arrays: gigabytes per token, or bad_alloc.
    const std::vector<float> logits{3, 9, 3, 1};
    for (uint64_t seed = 0; seed < 20; ++seed)
        EXPECT_EQ(drawOnce(logits, std::numeric_limits<int>::max(), 1.0f, std::nullopt, seed),
                  drawOnce(logits, 4, 1.0f, std::nullopt, seed))
            << seed;
}

TEST(NeuTtsFloatBuffer, ReadsHalvesAndSinglesAndNamesOtherTypes) {
    std::vector<uint16_t> halves{platform::coreml::floatToHalf(0.5f), platform::coreml::floatToHalf(-2.0f)};
    MLMultiArray fp16(halves.data(), {1, 2}, MLMultiArrayDataType::Float16, {2, 1});
    EXPECT_EQ(NeuTtsArrays::floatBuffer(fp16), (std::vector<float>{0.5f, -2.0f}));
    std::vector<float> singles{1.5f, 2.5f, 3.5f};
    MLMultiArray fp32(singles.data(), {3}, MLMultiArrayDataType::Float32, {1});
    EXPECT_EQ(NeuTtsArrays::floatBuffer(fp32), singles);

    for (const auto type : {MLMultiArrayDataType::Float64, MLMultiArrayDataType::Int32}) {
        MLMultiArray other({2}, type);
        EXPECT_EQ(neutts_test::failureText<NeuTtsSynthesisError>([&] { NeuTtsArrays::floatBuffer(other); }),
                  "Model output 'unexpected dataType " + std::to_string(platform::coreml::rawValue(type)) +
                      "' missing or has unexpected type");
    }
    // A broadcast array holds fewer values than it counts: read element by element, not past its memory.
    float one = 4.0f;
    MLMultiArray broadcast(&one, {3}, MLMultiArrayDataType::Float32, {0});
    EXPECT_EQ(NeuTtsArrays::floatBuffer(broadcast), (std::vector<float>{4, 4, 4}));
}

} // namespace
} // namespace DuzezorEduzu
