// Values declared fp16 hold fp16 values: casts, every fp16 result and the conversions themselves.
#include "CoreMLTestSupport.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/VectorLevel.h"
#include "platform/coreml/mil/ElementwiseFusion.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace coremltest;
using platform::coreml::MLMultiArrayDataType;
using testsupport::ModelFolderBuilder;

namespace {

class HalfPrecisionTest : public TempDirTest {
protected:
    void TearDown() override {
        platform::coreml::mil::setElementwiseFusion(true);
        platform::coreml::limitVectorLevel(platform::coreml::VectorLevel::Avx512);
        TempDirTest::TearDown();
    }
};

uint32_t floatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

void expectSameFloats(const std::vector<float> &actual, const std::vector<float> &expected,
                      const std::vector<float> &inputs) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << "input " << inputs[i];
        else
            EXPECT_EQ(floatBits(actual[i]), floatBits(expected[i]))
                << "input " << inputs[i] << " gave " << actual[i] << ", expected " << expected[i];
    }
}

} // namespace

TEST_F(HalfPrecisionTest, CastToHalfRoundsEdgeValuesWhateverFollowsIt) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::ldexp(1.0f, -24); // smallest fp16 subnormal
    const std::vector<std::pair<float, float>> table = {
        {1.0001f, 1.0f},
        {70000.0f, inf},
        {3.14159265f, 3.140625f},
        {1e-8f, 0.0f},
        {65519.0f, 65504.0f},
        {65504.0f, 65504.0f},
        {65520.0f, inf}, // halfway to the next (infinite) step: even is infinity
        {-65520.0f, -inf},
        {1.0f + std::ldexp(1.0f, -11), 1.0f},                            // tie goes to even
        {1.0f + 3 * std::ldexp(1.0f, -11), 1.0f + std::ldexp(1.0f, -9)}, // tie goes to even (up)
        {tiny, tiny},
        {std::ldexp(1.0f, -25), 0.0f},                  // half the smallest subnormal: tie to zero
        {1.5f * std::ldexp(1.0f, -25), tiny},           // above the tie
        {3 * std::ldexp(1.0f, -25), 2 * tiny},          // tie between subnormals goes to even
        {std::ldexp(1.0f, -14), std::ldexp(1.0f, -14)}, // smallest normal
        {-0.0f, -0.0f},
        {0.0f, 0.0f},
        {inf, inf},
        {-inf, -inf},
        {nan, nan},
        {-2.5e-5f, std::ldexp(-419.0f, -24)},
    };
    std::vector<float> inputs, expected;
    for (const auto &[in, out] : table) {
        inputs.push_back(in);
        expected.push_back(out);
    }
    const auto n = static_cast<int64_t>(inputs.size());
    // The value after the cast passes through ops that tag their own results; none may skip the
    // rounding or undo it.
    const std::vector<std::pair<std::string, std::map<std::string, std::string>>> followers = {
        {"", {}}, {"identity", {}}, {"relu", {}}, {"add", {{"y", "zero"}}}};
    for (bool fuse : {true, false}) {
        platform::coreml::mil::setElementwiseFusion(fuse);
        for (const auto &[follower, extra] : followers) {
            SCOPED_TRACE((follower.empty() ? std::string("cast only") : follower) + (fuse ? " fused" : ""));
            ModelFolderBuilder m("ios17");
            m.input("x", "fp32", {n});
            m.op("cast", {{"x", "x"}, {"dtype", m.stringLiteral("fp16")}}, {"h", "fp16", {n}});
            std::string last = "h";
            if (!follower.empty()) {
                std::map<std::string, std::string> args = extra;
                args["x"] = "h";
                if (args.count("y"))
                    args["y"] = m.literal("fp16", {}, {0.0});
                m.op(follower, args, {"g", "fp16", {n}});
                last = "g";
            }
            m.op("cast", {{"x", last}, {"dtype", m.stringLiteral("fp32")}}, {"y", "fp32", {n}});
            m.output("y");
            auto result = runModel(m, dir, {{"x", makeArray({n}, inputs)}});
            std::vector<float> want = expected;
            if (follower == "relu")
                for (float &v : want)
                    v = v > 0 ? v : 0.0f; // NaN included
            if (follower == "add")
                for (float &v : want)
                    v = v + 0.0f; // -0 + 0 is +0
            expectSameFloats(result.at("y")->toFloatVector(), want, inputs);
        }
    }
}

// A chain may hand a single-precision output straight to a stage that declares fp16: the model
// must see the values rounded, as a half-precision copy would have given them.
TEST_F(HalfPrecisionTest, SinglePrecisionDataForAnFp16InputIsRoundedOnTheWayIn) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<float, float>> table = {
        {1.0001f, 1.0f},
        {3.14159265f, 3.140625f},
        {120.1f, 120.125f},
        {70000.0f, inf},
        {65520.0f, inf},
        {1.0f + std::ldexp(1.0f, -11), 1.0f}, // tie goes to even
        {3 * std::ldexp(1.0f, -25), std::ldexp(1.0f, -23)},
        {1e-8f, 0.0f},
        {-0.0f, -0.0f},
        {nan, nan},
    };
    std::vector<float> inputs, expected;
    for (const auto &[in, out] : table) {
        inputs.push_back(in);
        expected.push_back(out);
    }
    const auto n = static_cast<int64_t>(inputs.size());
    ModelFolderBuilder m("ios17");
    m.input("x", "fp16", {n});
    m.op("cast", {{"x", "x"}, {"dtype", m.stringLiteral("fp32")}}, {"y", "fp32", {n}});
    m.output("y");
    auto result = runModel(m, dir, {{"x", makeArray({n}, inputs)}});
    expectSameFloats(result.at("y")->toFloatVector(), expected, inputs);
}

TEST_F(HalfPrecisionTest, EveryHalfResultInAChainIsRounded) {
    // (x + 2^-11) * 3 in fp16: rounding after the add changes what the multiply sees.
    const std::vector<float> x = roundHalf({1.0f, 1.5f, -2.0f, 1000.0f, 0.25f, 7.0f, 3.0f, 2047.0f, 0.0f});
    const auto n = static_cast<int64_t>(x.size());
    const float step = std::ldexp(1.0f, -11);
    std::vector<float> expected;
    for (float v : x)
        expected.push_back(roundHalf({roundHalf({v + step})[0] * 3.0f})[0]);
    for (bool fuse : {true, false}) {
        SCOPED_TRACE(fuse ? "fused" : "one by one");
        platform::coreml::mil::setElementwiseFusion(fuse);
        ModelFolderBuilder m("ios17");
        m.input("x", "fp16", {n});
        m.op("add", {{"x", "x"}, {"y", m.literal("fp16", {}, {step})}}, {"s", "fp16", {n}});
        m.op("mul", {{"x", "s"}, {"y", m.literal("fp16", {}, {3.0})}}, {"p", "fp16", {n}});
        m.op("cast", {{"x", "p"}, {"dtype", m.stringLiteral("fp32")}}, {"y", "fp32", {n}});
        m.output("y");
        auto result = runModel(m, dir, {{"x", makeArray({n}, x, MLMultiArrayDataType::Float16)}});
        expectSameFloats(result.at("y")->toFloatVector(), expected, x);
    }
}

TEST_F(HalfPrecisionTest, VectorConversionsMatchTheGenericOnes) {
    using platform::coreml::VectorLevel;
    // Every half value, then random float bit patterns (NaN, infinities, subnormals included) and
    // the values around each rounding boundary; lengths not a multiple of the vector width.
    std::vector<uint16_t> halves(65536 + 3);
    for (std::size_t i = 0; i < halves.size(); ++i)
        halves[i] = static_cast<uint16_t>(i);
    std::vector<float> floats;
    std::mt19937 random(11);
    for (int i = 0; i < 200001; ++i) {
        const uint32_t bits = random();
        float v;
        std::memcpy(&v, &bits, 4);
        floats.push_back(v);
    }
    for (uint32_t h = 0; h < 0x7c00; h += 7) {
        const float v = platform::coreml::halfToFloat(static_cast<uint16_t>(h));
        const uint32_t bits = floatBits(v);
        for (uint32_t delta : {0x0fffu, 0x1000u, 0x1001u}) {
            const uint32_t b = bits + delta;
            float w;
            std::memcpy(&w, &b, 4);
            floats.push_back(w);
            floats.push_back(-w);
        }
    }
    auto convert = [&](VectorLevel level) {
        platform::coreml::limitVectorLevel(level);
        std::vector<float> widened(halves.size()), rounded = floats;
        std::vector<uint16_t> narrowed(floats.size());
        platform::coreml::halfToFloat(halves.data(), widened.data(), halves.size());
        platform::coreml::floatToHalf(floats.data(), narrowed.data(), floats.size());
        platform::coreml::roundToHalfPrecision(rounded.data(), rounded.size());
        // The same halves one byte off their alignment, as a tensor inside a file may lie.
        std::vector<uint8_t> shifted(1 + 2 * halves.size());
        std::memcpy(shifted.data() + 1, halves.data(), 2 * halves.size());
        std::vector<float> unaligned(halves.size());
        platform::coreml::unalignedHalvesToFloat(shifted.data() + 1, unaligned.data(), halves.size());
        return std::make_tuple(widened, narrowed, rounded, unaligned);
    };
    const auto [genericWide, genericNarrow, genericRounded, genericUnaligned] = convert(VectorLevel::Generic);
    for (const VectorLevel level : {VectorLevel::Avx2, VectorLevel::Avx512}) {
        SCOPED_TRACE(static_cast<int>(level));
        const auto [vectorWide, vectorNarrow, vectorRounded, vectorUnaligned] = convert(level);
        for (std::size_t i = 0; i < halves.size(); ++i) {
            ASSERT_EQ(floatBits(vectorWide[i]), floatBits(genericWide[i])) << "half " << halves[i];
            ASSERT_EQ(floatBits(genericUnaligned[i]), floatBits(genericWide[i])) << "half " << halves[i];
            ASSERT_EQ(floatBits(vectorUnaligned[i]), floatBits(genericWide[i])) << "half " << halves[i];
        }
        for (std::size_t i = 0; i < floats.size(); ++i) {
            ASSERT_EQ(vectorNarrow[i], genericNarrow[i]) << "float bits " << floatBits(floats[i]);
            ASSERT_EQ(floatBits(vectorRounded[i]), floatBits(genericRounded[i]))
                << "float bits " << floatBits(floats[i]);
        }
    }
    // The check for values that already are halves: one float among halves, in a vector's lanes and
    // in the tail beyond them.
    std::vector<float> block(19, 0.5f);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        const std::size_t at = i % block.size();
        block[at] = floats[i];
        platform::coreml::limitVectorLevel(VectorLevel::Generic);
        const bool generic = platform::coreml::holdsHalfValues(block.data(), block.size());
        platform::coreml::limitVectorLevel(VectorLevel::Avx512);
        ASSERT_EQ(platform::coreml::holdsHalfValues(block.data(), block.size()), generic)
            << "float bits " << floatBits(floats[i]) << " at " << at;
        ASSERT_EQ(generic, std::isnan(floats[i]) || floatBits(genericRounded[i]) == floatBits(floats[i]) ||
                               genericRounded[i] == floats[i]);
        block[at] = 0.5f;
    }
}
