#include "DuzezorEduzu/Shared/ModelIO/DeclaredShape.h"

namespace DuzezorEduzu {

std::optional<std::vector<std::int64_t>> declaredInputShape(const platform::coreml::MLModel &model,
                                                            const std::string &input) {
    const auto &inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(input);
    if (found == inputs.end() || !found->second.multiArrayConstraint)
        return std::nullopt;
    const auto &constraint = *found->second.multiArrayConstraint;
    if (constraint.shape.empty() ||
        constraint.shapeConstraint.type != platform::coreml::MLMultiArrayShapeConstraint::Type::unspecified)
        return std::nullopt;
    return constraint.shape;
}

} // namespace DuzezorEduzu
