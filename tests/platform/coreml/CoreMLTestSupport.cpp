#include "CoreMLTestSupport.h"

#include "platform/coreml/Float16.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <unistd.h>

namespace coremltest {

namespace fs = std::filesystem;

void TempDirTest::SetUp() {
    static std::atomic<int> counter{0};
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("coreml-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::string(info->name()).substr(0, 40));
    fs::remove_all(dir);
    fs::create_directories(dir);
}

void TempDirTest::TearDown() {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

std::shared_ptr<MLMultiArray> makeArray(const std::vector<int64_t> &shape, const std::vector<float> &values,
                                        MLMultiArrayDataType type, int64_t padTo) {
    std::shared_ptr<MLMultiArray> array;
    if (padTo <= 0 || shape.empty()) {
        array = std::make_shared<MLMultiArray>(shape, type);
    } else {
        std::vector<int64_t> strides(shape.size(), 1);
        const int64_t inner = (shape.back() + padTo - 1) / padTo * padTo;
        if (shape.size() >= 2)
            strides[shape.size() - 2] = inner;
        for (std::size_t i = shape.size() - 2; shape.size() >= 3 && i-- > 0;)
            strides[i] = strides[i + 1] * shape[i + 1];
        const int64_t elements = strides[0] * shape[0] + padTo;
        const std::size_t bytes = static_cast<std::size_t>(elements) * platform::coreml::elementSize(type);
        void *memory = std::malloc(bytes);
        std::memset(memory, 0x7f, bytes); // gaps hold garbage that must never be read
        array = std::make_shared<MLMultiArray>(memory, shape, type, strides, [](void *p) { std::free(p); });
    }
    if (!values.empty())
        array->assign(values.data(), static_cast<int64_t>(values.size()));
    return array;
}

std::vector<float> randomValues(std::size_t count, uint32_t seed) {
    std::vector<float> v(count);
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto &x : v) {
        state = state * 1664525u + 1013904223u;
        x = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    }
    return v;
}

std::vector<float> countingValues(std::size_t n, float from) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

std::vector<double> toDouble(const std::vector<float> &v) {
    return std::vector<double>(v.begin(), v.end());
}

std::map<std::string, std::shared_ptr<MLMultiArray>>
runModel(const testsupport::ModelFolderBuilder &builder, const fs::path &dir,
         const std::map<std::string, std::shared_ptr<MLMultiArray>> &inputs) {
    static std::atomic<int> counter{0};
    const fs::path folder = builder.write(dir, "M" + std::to_string(counter++));
    auto model = platform::coreml::MLModel::load(folder);
    platform::coreml::MLDictionaryFeatureProvider provider(inputs);
    auto result = model->prediction(provider);
    std::map<std::string, std::shared_ptr<MLMultiArray>> out;
    for (const auto &name : result->featureNames())
        out[name] = result->featureValue(name)->multiArrayValue();
    return out;
}

void expectNear(const std::vector<float> &actual, const std::vector<float> &expected, float tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "at " << i;
            continue;
        }
        if (std::isinf(expected[i])) {
            EXPECT_EQ(actual[i], expected[i]) << "at " << i;
            continue;
        }
        EXPECT_NEAR(actual[i], expected[i], tolerance * (1.0f + std::fabs(expected[i]))) << "at " << i;
    }
}

std::vector<float> roundHalf(std::vector<float> v) {
    platform::coreml::roundToHalfPrecision(v.data(), v.size());
    return v;
}

double unitOf(double reference) {
    const float r = std::fabs(static_cast<float>(reference));
    return std::max(static_cast<double>(std::nextafter(r, INFINITY) - r),
                    static_cast<double>(std::numeric_limits<float>::denorm_min()));
}

bool halfOrNeighbour(float actual, double reference) {
    const float want = roundHalf({static_cast<float>(reference)})[0];
    if (std::isnan(want) || std::isinf(want))
        return std::isnan(want) ? std::isnan(actual) : actual == want;
    // Half bit patterns in value order: the negatives counted down from zero.
    const auto ordered = [](float v) {
        const int bits = platform::coreml::floatToHalf(v);
        return bits & 0x8000 ? -(bits & 0x7fff) : bits;
    };
    return std::abs(ordered(actual) - ordered(want)) <= 1;
}

} // namespace coremltest
