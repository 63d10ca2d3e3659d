#pragma once
// Tests only: two recorded runs of a model chain gave every model the same inputs, as the model
// computes with them.
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/FloatBits.h"
#include "tests/support/PredictionRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace testsupport {

// Same models in the same order, the same input names and shapes, and the same values bit for bit
// once each is rounded to half precision where the model declares the input fp16 (the model
// rounds it so when it binds it). `readFloats` reads an array of either float type.
inline void expectSameModelInputs(
    const std::vector<test_support::PredictionRecorder::Call> &given,
    const std::vector<test_support::PredictionRecorder::Call> &wanted,
    const std::function<std::vector<float>(const platform::coreml::MLMultiArray &)> &readFloats) {
    ASSERT_EQ(given.size(), wanted.size());
    for (std::size_t call = 0; call < given.size(); ++call) {
        ASSERT_EQ(given[call].instance, wanted[call].instance) << call;
        ASSERT_EQ(given[call].inputNames, wanted[call].inputNames) << given[call].model;
        const auto &declared = given[call].instance->modelDescription().inputDescriptionsByName;
        for (const auto &[name, array] : given[call].inputs) {
            const auto &reference = *wanted[call].inputs.at(name);
            EXPECT_EQ(array->shape(), reference.shape()) << given[call].model << " " << name;
            auto bound = readFloats(*array);
            auto boundReference = readFloats(reference);
            if (declared.at(name).multiArrayConstraint->dataType == platform::coreml::MLMultiArrayDataType::Float16) {
                platform::coreml::roundToHalfPrecision(bound.data(), bound.size());
                platform::coreml::roundToHalfPrecision(boundReference.data(), boundReference.size());
            }
            EXPECT_EQ(floatBits(bound), floatBits(boundReference)) << given[call].model << " " << name;
        }
    }
}

} // namespace testsupport
