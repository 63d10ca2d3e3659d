#include "DuzezorEduzu/TTS/G2P/G2PDecoding.h"

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace DuzezorEduzu::G2PDecoding {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> int32Row(const std::vector<int32_t> &values) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(values.size())},
                                                MLMultiArrayDataType::Int32, MLMultiArray::Unfilled{});
    std::copy(values.begin(), values.end(), array->dataPointer<int32_t>());
    return array;
}

FiniteOutputReader outputs(const platform::coreml::MLFeatureProvider &output) {
    return FiniteOutputReader(output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw std::runtime_error("missing '" + refusal.output + "' output");
        throw std::runtime_error(refusal.text);
    });
}

std::string shapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::optional<int64_t> argmaxAtRow(const MLMultiArray &logits, int64_t row) {
    const auto &shape = logits.shape();
    // A row of no scores, or of NaN only, chooses nothing: its first id would pass for a symbol.
    if (shape.size() != 3 || shape[0] < 1 || row < 0 || shape[1] <= row || shape[2] < 1)
        return std::nullopt;
    const int64_t classes = shape[2];
    float best = -std::numeric_limits<float>::infinity();
    int64_t bestIndex = 0;
    bool anyNumber = false;
    if (logits.dataType() == MLMultiArrayDataType::Float32) {
        const auto &strides = logits.strides();
        const float *base = logits.dataPointer<float>() + row * strides[1];
        for (int64_t v = 0; v < classes; ++v) {
            const float value = base[v * strides[2]];
            anyNumber = anyNumber || !std::isnan(value);
            if (value > best) {
                best = value;
                bestIndex = v;
            }
        }
        return anyNumber ? std::optional(bestIndex) : std::nullopt;
    }
    // Half precision and the rest are rare here: read them through the converting accessor.
    double bestValue = -std::numeric_limits<double>::infinity();
    std::vector<int64_t> index{0, row, 0};
    for (int64_t v = 0; v < classes; ++v) {
        index[2] = v;
        const double value = logits.value(index);
        anyNumber = anyNumber || !std::isnan(value);
        if (value > bestValue) {
            bestValue = value;
            bestIndex = v;
        }
    }
    return anyNumber ? std::optional(bestIndex) : std::nullopt;
}

int64_t encoderInputBound(const platform::coreml::MLModel &encoder, int64_t outputBound) {
    using Type = platform::coreml::MLMultiArrayShapeConstraint::Type;
    const auto &inputs = encoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("input_ids");
    if (found == inputs.end() || !found->second.multiArrayConstraint)
        return outputBound;
    const auto &constraint = found->second.multiArrayConstraint->shapeConstraint;
    int64_t declared = -1;
    if (constraint.type == Type::range && constraint.sizeRangeForDimension.size() >= 2)
        declared = constraint.sizeRangeForDimension[1].second; // -1: unbounded
    else if (constraint.type == Type::enumerated)
        for (const auto &shape : constraint.enumeratedShapes)
            if (shape.size() >= 2)
                declared = std::max(declared, shape[1]);
    return declared > 0 ? std::min(declared, outputBound) : outputBound;
}

} // namespace DuzezorEduzu::G2PDecoding
