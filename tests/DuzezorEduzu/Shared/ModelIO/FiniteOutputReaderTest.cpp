#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

std::shared_ptr<MLMultiArray> floats(const std::vector<float> &values) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(values.size())},
                                                MLMultiArrayDataType::Float32);
    std::copy(values.begin(), values.end(), array->dataPointer<float>());
    return array;
}

std::shared_ptr<MLMultiArray> halves(const std::vector<float> &values) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{static_cast<int64_t>(values.size())},
                                                MLMultiArrayDataType::Float16);
    platform::coreml::floatToHalf(values.data(), array->dataPointer<uint16_t>(), values.size());
    return array;
}

// The family's refusal, as the reader handed it on: kind, output and text.
struct Refused : std::runtime_error {
    OutputRefusal refusal;
    explicit Refused(const OutputRefusal &r) : std::runtime_error(r.text), refusal(r) {}
};

FiniteOutputReader reader(const platform::coreml::MLDictionaryFeatureProvider &output) {
    return FiniteOutputReader(output, [](const OutputRefusal &refusal) { throw Refused(refusal); });
}

TEST(FiniteOutputReaderTest, EachFaultIsRefusedNamingTheOutput) {
    const platform::coreml::MLDictionaryFeatureProvider output(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"latent", floats({0.5f, 1.5f, nan})},
        {"logits", floats({-inf, 2.0f})},
        {"hot", floats({inf})},
        {"half", halves({1.0f, nan})}});
    struct Case {
        const char *row;
        std::function<void()> read;
        OutputRefusal::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"missing", [&] { reader(output).scalar("is_eos"); }, OutputRefusal::Kind::missing, "`is_eos` is missing"},
        {"short", [&] { reader(output).floats("latent", 32); }, OutputRefusal::Kind::tooShort,
         "`latent` holds 3 values, expected at least 32"},
        {"NaN", [&] { reader(output).array("latent"); }, OutputRefusal::Kind::notFinite,
         "`latent` holds nan at index 2"},
        {"minus infinity", [&] { reader(output).floats("logits", 2); }, OutputRefusal::Kind::notFinite,
         "`logits` holds -inf at index 0"},
        {"plus infinity in a mask", [&] { reader(output).array("hot", 1, OutputValues::finiteOrMinusInfinity); },
         OutputRefusal::Kind::notFinite, "`hot` holds inf at index 0"},
        {"NaN in half precision", [&] { reader(output).floats("half", 2, OutputValues::anyButNaN); },
         OutputRefusal::Kind::notFinite, "`half` holds nan at index 1"},
        {"one value longer", [&] { reader(output).shaped("logits", std::vector<int64_t>{1, 1}); },
         OutputRefusal::Kind::wrongShape, "`logits` has shape [1, 2], expected [1, 1]"},
        {"an axis in front", [&] { reader(output).shaped("half", std::vector<int64_t>{1, -1}); },
         OutputRefusal::Kind::wrongShape, "`half` has shape [2], expected [1, any]"},
        {"right shape, NaN", [&] { reader(output).shapedFloats("latent", std::vector<int64_t>{1, 3}); },
         OutputRefusal::Kind::notFinite, "`latent` holds nan at index 2"},
    };
    for (const Case &c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.row;
        } catch (const Refused &refused) {
            EXPECT_EQ(refused.refusal.kind, c.kind) << c.row;
            EXPECT_EQ(refused.refusal.text, c.text) << c.row;
        }
    }
}

TEST(FiniteOutputReaderTest, AStateOfTheShapeItReplacesIsReadWhole) {
    const platform::coreml::MLDictionaryFeatureProvider output(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"state", floats({0.5f, -1.5f, 2.0f})}, {"half", halves({1.0f, -2.0f})}});
    EXPECT_EQ(reader(output).shapedFloats("state", std::vector<int64_t>{1, 3}), (std::vector<float>{0.5f, -1.5f, 2.0f}));
    EXPECT_EQ(reader(output).shapedFloats("half", std::vector<int64_t>{-1}), (std::vector<float>{1.0f, -2.0f}));
    EXPECT_EQ(reader(output).shaped("state", std::vector<int64_t>{-1, 3})->count(), 3);
}

TEST(FiniteOutputReaderTest, WhatTheCallerAllowsAtTheCallIsRead) {
    const platform::coreml::MLDictionaryFeatureProvider output(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"latent", floats({0.5f, 1.5f, nan})}, {"logits", floats({-inf, 2.0f})}, {"half", halves({1.0f, 2.5f})}});
    const auto read = reader(output);
    EXPECT_EQ(read.floats("latent", 2), (std::vector<float>{0.5f, 1.5f})); // only what is read is checked
    EXPECT_EQ(read.floats("logits", 2, OutputValues::finiteOrMinusInfinity), (std::vector<float>{-inf, 2.0f}));
    EXPECT_EQ(read.floats("half", 2), (std::vector<float>{1.0f, 2.5f}));
    EXPECT_TRUE(std::isnan(read.floats("latent", 3, OutputValues::any)[2]));
    EXPECT_TRUE(read.has("latent"));
    EXPECT_FALSE(read.has("is_eos"));
}

TEST(FiniteOutputReaderTest, AFamilyRefusalThatReturnsStillStopsTheRead) {
    const platform::coreml::MLDictionaryFeatureProvider output(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"latent", floats({nan})}});
    const FiniteOutputReader lenient(output, [](const OutputRefusal &) {});
    EXPECT_THROW(lenient.scalar("latent"), std::runtime_error);
}

} // namespace
} // namespace DuzezorEduzu
