#include "platform/coreml/MLMultiArray.h"
#include "CoreMLTestSupport.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLModelError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

using namespace platform::coreml;
using coremltest::throwsModelError;

TEST(MLMultiArrayDataType, RawValuesAndSizes) {
    EXPECT_EQ(rawValue(MLMultiArrayDataType::Float16), 65552);
    EXPECT_EQ(rawValue(MLMultiArrayDataType::Float32), 65568);
    EXPECT_EQ(rawValue(MLMultiArrayDataType::Float64), 65600);
    EXPECT_EQ(rawValue(MLMultiArrayDataType::Int32), 131104);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::Float16), 2u);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::Float64), 8u);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::Int32), 4u);
    MLMultiArrayDataType t;
    EXPECT_TRUE(dataTypeFromName("Double", t));
    EXPECT_EQ(t, MLMultiArrayDataType::Float64);
    EXPECT_FALSE(dataTypeFromName("Int8", t));
    EXPECT_FALSE(dataTypeFromRawValue(12345, t));
}

TEST(MLMultiArray, OwnedArrayIsZeroedRowMajor) {
    MLMultiArray a({2, 3, 4}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(a.strides(), (std::vector<int64_t>{12, 4, 1}));
    EXPECT_EQ(a.count(), 24);
    EXPECT_EQ(a.byteCount(), 96u);
    EXPECT_TRUE(a.isContiguous());
    EXPECT_TRUE(a.ownsMemory());
    for (int64_t i = 0; i < a.count(); ++i)
        EXPECT_EQ(a[i], 0.0);
    a.setValue({1, 2, 3}, 7.5);
    EXPECT_EQ(a[23], 7.5);
    EXPECT_EQ(a.dataPointer<float>()[23], 7.5f);
    EXPECT_TRUE(throwsModelError([&] { a.dataPointer<uint16_t>(); }, MLModelError::Code::parameters,
                                 "data type is not Float16"));
    EXPECT_TRUE(throwsModelError([&] { a.value(24); }, MLModelError::Code::parameters,
                                 "index 24 out of range for 24 elements"));
    EXPECT_TRUE(throwsModelError(
        [&] {
            a.value({0, 3, 0});
        },
        MLModelError::Code::parameters, "index out of range in dimension 1"));
}

TEST(MLMultiArray, RankZeroAndEmptyShapes) {
    MLMultiArray scalar({}, MLMultiArrayDataType::Int32);
    EXPECT_EQ(scalar.count(), 1);
    scalar.setValue(0, 42);
    EXPECT_EQ(scalar[0], 42);
    MLMultiArray empty({3, 0}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(throwsModelError([&] { MLMultiArray({-1}, MLMultiArrayDataType::Float32); },
                                 MLModelError::Code::parameters, "negative dimension -1"));
}

TEST(MLMultiArray, BorrowedPaddedMemoryHonoursStridesAndRunsDeallocator) {
    // [2, 5] with the innermost stride padded to 16: element (1, 4) lives at 16 + 4.
    auto *memory = new float[32];
    for (int i = 0; i < 32; ++i)
        memory[i] = -1;
    int deallocations = 0;
    {
        MLMultiArray a(memory, {2, 5}, MLMultiArrayDataType::Float32, {16, 1}, [&](void *p) {
            ++deallocations;
            delete[] static_cast<float *>(p);
        });
        EXPECT_FALSE(a.isContiguous());
        EXPECT_FALSE(a.ownsMemory());
        EXPECT_EQ(a.byteCount(), (16u + 5u) * 4u);
        a.setValue(9, 3.0);
        EXPECT_EQ(memory[20], 3.0f);
        EXPECT_EQ(a.offsetOf(5), 16);
        const std::vector<float> values{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        a.assign(values.data(), 10);
        EXPECT_EQ(memory[5], -1.0f) << "padding must stay untouched";
        EXPECT_EQ(a.toFloatVector(), values);
    }
    EXPECT_EQ(deallocations, 1);
}

TEST(MLMultiArray, ViewWithoutDeallocatorNeverFrees) {
    float memory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    {
        MLMultiArray view(memory + 4, {2, 2}, MLMultiArrayDataType::Float32, {2, 1});
        EXPECT_EQ(view[3], 8.0);
    }
    EXPECT_EQ(memory[7], 8.0f);
}

TEST(MLMultiArray, RejectsInconsistentBorrowedLayouts) {
    float memory[4] = {};
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"strides and shape differ in rank",
         [&] {
             MLMultiArray(memory, {2, 2}, MLMultiArrayDataType::Float32, {2});
         }},
        {"negative stride",
         [&] {
             MLMultiArray(memory, {2, 2}, MLMultiArrayDataType::Float32, {-2, 1});
         }},
        {"null data pointer", [&] { MLMultiArray(nullptr, {2}, MLMultiArrayDataType::Float32, {1}); }},
        {"unknown data type", [&] { MLMultiArray(memory, {2}, static_cast<MLMultiArrayDataType>(7), {1}); }},
    };
    for (const auto &[fragment, make] : cases)
        EXPECT_TRUE(throwsModelError(make, MLModelError::Code::parameters, fragment));
}

TEST(MLMultiArray, ShapesWhoseSizeDoesNotFitAreRefusedNamingTheShape) {
    constexpr int64_t big = int64_t{1} << 62;
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    struct Case {
        std::vector<int64_t> shape;
        const char *shown;
    };
    const Case cases[] = {
        {{big}, "[4611686018427387904]"},             // 2^62 floats: the byte size wraps to 0
        {{0, big, 4}, "[0, 4611686018427387904, 4]"}, // empty, yet the first stride cannot be formed
        {{most, 2}, "[9223372036854775807, 2]"},
        {{1 << 22, 1 << 22, 1 << 22}, "[4194304, 4194304, 4194304]"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(throwsModelError([&] { MLMultiArray(c.shape, MLMultiArrayDataType::Float32); },
                                     MLModelError::Code::parameters, std::string("shape is ") + c.shown))
            << c.shown;
    }
    // Borrowed memory whose strides reach past what 64 bits hold.
    float memory[4] = {};
    EXPECT_TRUE(throwsModelError(
        [&] {
            MLMultiArray(memory, {3, 2}, MLMultiArrayDataType::Float32, {most / 2 + 1, 1});
        },
        MLModelError::Code::parameters, "strides is [4611686018427387904, 1]"));
    EXPECT_TRUE(throwsModelError([&] { MLMultiArray(memory, {big}, MLMultiArrayDataType::Float32, {1}); },
                                 MLModelError::Code::parameters, "shape is [4611686018427387904]"));
    EXPECT_TRUE(throwsModelError([&] { MLMultiArray(memory, {2}, MLMultiArrayDataType::Float32, {big}); },
                                 MLModelError::Code::parameters, "shape is [2]"));
}

TEST(MLMultiArray, TypedElementsConvertOnAccess) {
    MLMultiArray half({3}, MLMultiArrayDataType::Float16);
    half.setValue(0, 1.0 / 3.0);
    EXPECT_EQ(half.dataPointer<uint16_t>()[0], 0x3555);
    EXPECT_NEAR(half[0], 0.33325, 1e-5);
    MLMultiArray ints({2}, MLMultiArrayDataType::Int32);
    ints.setValue(0, 3.9);
    ints.setValue(1, 1e12);
    EXPECT_EQ(ints.dataPointer<int32_t>()[0], 3);
    EXPECT_EQ(ints.dataPointer<int32_t>()[1], std::numeric_limits<int32_t>::max());
    MLMultiArray doubles({1}, MLMultiArrayDataType::Float64);
    doubles.setValue(0, 0.1);
    EXPECT_EQ(doubles.dataPointer<double>()[0], 0.1);
}

TEST(Float16, RoundsToNearestEvenAndKeepsSpecials) {
    struct Case {
        float in;
        uint16_t bits;
    } cases[] = {
        {0.0f, 0x0000},           {-0.0f, 0x8000},         {1.0f, 0x3c00},       {65504.0f, 0x7bff},
        {65520.0f, 0x7c00},       {1e6f, 0x7c00},          {-1e6f, 0xfc00},      {5.9604645e-8f, 0x0001},
        {1e-5f, 0x00a8},          {2.9802322e-8f, 0x0000}, {1.0009766f, 0x3c01}, {1.00048828125f, 0x3c00},
        {1.00146484375f, 0x3c02}, {INFINITY, 0x7c00},
    };
    for (const auto &c : cases)
        EXPECT_EQ(floatToHalf(c.in), c.bits) << c.in;
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
    for (uint32_t bits = 0; bits < 0x10000; ++bits) {
        const auto h = static_cast<uint16_t>(bits);
        const float f = halfToFloat(h);
        if (std::isnan(f))
            continue;
        ASSERT_EQ(floatToHalf(f), h) << bits;
    }
}

TEST(MLFeatureValue, KindsAndProviders) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, MLMultiArrayDataType::Float32);
    MLDictionaryFeatureProvider provider({{"a", MLFeatureValue::withMultiArray(array)},
                                          {"n", MLFeatureValue::withInt64(5)},
                                          {"s", MLFeatureValue::withString("x")}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"a", "n", "s"}));
    EXPECT_EQ(provider.featureValue("a")->multiArrayValue(), array);
    EXPECT_EQ(provider.featureValue("a")->type(), MLFeatureType::multiArray);
    EXPECT_EQ(provider.featureValue("n")->int64Value(), 5);
    EXPECT_EQ(provider.featureValue("n")->multiArrayValue(), nullptr);
    EXPECT_EQ(provider.featureValue("s")->stringValue(), "x");
    EXPECT_FALSE(provider.featureValue("missing").has_value());
    EXPECT_TRUE(MLFeatureValue().isUndefined());
}

TEST(MLFeatureValue, DictionariesKeepTheirKeyKind) {
    const auto byName =
        MLFeatureValue::withDictionary(std::map<std::string, double>{{"cat", 0.75}, {"dog", 0.25}});
    const auto byId =
        MLFeatureValue::withDictionary(std::map<int64_t, double>{{int64_t{1} << 40, 0.5}, {-3, 0.5}});
    EXPECT_EQ(byName.type(), MLFeatureType::dictionary);
    EXPECT_EQ(byId.type(), MLFeatureType::dictionary);
    EXPECT_EQ(byName.stringDictionaryValue().at("cat"), 0.75);
    EXPECT_TRUE(byName.int64DictionaryValue().empty());
    EXPECT_EQ(byId.int64DictionaryValue().at(int64_t{1} << 40), 0.5); // beyond 32 bits
    EXPECT_TRUE(byId.stringDictionaryValue().empty());
    EXPECT_EQ(byId.multiArrayValue(), nullptr);
}
