#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"

namespace DuzezorEduzu {

namespace {

template <class Descriptions>
std::optional<std::vector<int64_t>> declaredShape(const Descriptions &features, const std::string &name) {
    const auto found = features.find(name);
    if (found == features.end() || !found->second.multiArrayConstraint ||
        found->second.multiArrayConstraint->shape.empty())
        return std::nullopt;
    const auto &constraint = *found->second.multiArrayConstraint;
    std::vector<int64_t> shape = constraint.shape;
    using Type = platform::coreml::MLMultiArrayShapeConstraint::Type;
    const auto &flexible = constraint.shapeConstraint;
    if (flexible.type == Type::enumerated) {
        // A dimension any of the listed shapes changes is free; the rank stays the default shape's.
        for (const auto &listed : flexible.enumeratedShapes)
            for (std::size_t axis = 0; axis < shape.size(); ++axis)
                if (listed.size() != shape.size() || listed[axis] != constraint.shape[axis])
                    shape[axis] = -1;
    } else if (flexible.type == Type::range) {
        for (std::size_t axis = 0; axis < shape.size() && axis < flexible.sizeRangeForDimension.size(); ++axis)
            if (const auto [lower, upper] = flexible.sizeRangeForDimension[axis]; lower != upper)
                shape[axis] = -1;
    }
    return shape;
}

} // namespace

std::optional<std::vector<int64_t>> declaredInputShape(const platform::coreml::MLModel &model,
                                                       const std::string &input) {
    return declaredShape(model.modelDescription().inputDescriptionsByName, input);
}

std::optional<std::vector<int64_t>> declaredOutputShape(const platform::coreml::MLModel &model,
                                                        const std::string &output) {
    return declaredShape(model.modelDescription().outputDescriptionsByName, output);
}

} // namespace DuzezorEduzu
