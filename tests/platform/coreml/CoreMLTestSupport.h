#pragma once
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/ModelFolderBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace coremltest {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// A fresh temporary folder per test.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path dir;
};

// Array of `shape` holding `values` (row-major). With `padTo` > 0 the innermost stride is padded to
// a multiple of it, so the memory has gaps like the Neural Engine layouts.
std::shared_ptr<MLMultiArray> makeArray(const std::vector<int64_t> &shape, const std::vector<float> &values,
                                        MLMultiArrayDataType type = MLMultiArrayDataType::Float32,
                                        int64_t padTo = 0);

// Deterministic pseudo-random values in [-1, 1).
std::vector<float> randomValues(std::size_t count, uint32_t seed);
// from, from + 1, ... (n values).
std::vector<float> countingValues(std::size_t n, float from);
std::vector<double> toDouble(const std::vector<float> &v);

// Writes the builder's model, loads it and predicts once with the given inputs.
std::map<std::string, std::shared_ptr<MLMultiArray>>
runModel(const testsupport::ModelFolderBuilder &builder, const std::filesystem::path &dir,
         const std::map<std::string, std::shared_ptr<MLMultiArray>> &inputs);

// Element-wise comparison with an absolute+relative tolerance.
void expectNear(const std::vector<float> &actual, const std::vector<float> &expected,
                float tolerance = 1e-4f);

// The message of the E that `work` throws; empty, and a failure, when it throws none.
template <class E, class F> std::string errorMessage(F &&work) {
    try {
        std::forward<F>(work)();
    } catch (const E &e) {
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Whether `work` throws an MLModelError of `code` whose message holds `fragment`.
template <class F>
::testing::AssertionResult throwsModelError(F &&work, platform::coreml::MLModelError::Code code,
                                            const std::string &fragment) {
    try {
        std::forward<F>(work)();
    } catch (const platform::coreml::MLModelError &e) {
        if (e.code() == code && std::string(e.what()).find(fragment) != std::string::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "error code " << static_cast<int>(e.code()) << ": " << e.what();
    }
    return ::testing::AssertionFailure() << "no error";
}

// Rounds each value to half precision (what an fp16 model computes).
std::vector<float> roundHalf(std::vector<float> v);

// One unit in the last place of `reference` rounded to float (at least the smallest subnormal).
double unitOf(double reference);

// Whether an fp16 result is `reference` rounded to half precision or a neighbouring half (infinities
// and NaN exactly).
bool halfOrNeighbour(float actual, double reference);

// Number of elements of a shape.
inline int64_t product(const std::vector<int64_t> &shape) {
    int64_t count = 1;
    for (auto d : shape)
        count *= d;
    return count;
}

} // namespace coremltest
