#include "platform/coreml/MLInputCheck.h"

namespace platform::coreml {

std::string shapeString(const std::vector<int64_t> &shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

std::optional<std::string> inputRefusal(const MLFeatureDescription &description,
                                        MLMultiArrayDataType dataType, const std::vector<int64_t> &shape) {
    if (!description.multiArrayConstraint)
        return std::nullopt;
    const MLMultiArrayConstraint &c = *description.multiArrayConstraint;
    if (isFloatingPoint(c.dataType) != isFloatingPoint(dataType))
        return "input feature \"" + description.name + "\" has type " + dataTypeName(dataType) +
               ", the model expects " + dataTypeName(c.dataType);
    const auto refused = [&](const std::string &why) -> std::optional<std::string> {
        return "input feature \"" + description.name + "\" has shape " + shapeString(shape) + ": " + why;
    };
    switch (c.shapeConstraint.type) {
    case MLMultiArrayShapeConstraint::Type::range: {
        const auto &ranges = c.shapeConstraint.sizeRangeForDimension;
        if (ranges.size() != shape.size())
            return refused("the model expects rank " + std::to_string(ranges.size()));
        for (std::size_t d = 0; d < shape.size(); ++d) {
            if (shape[d] < ranges[d].first || (ranges[d].second >= 0 && shape[d] > ranges[d].second))
                return refused("dimension " + std::to_string(d) + " is outside " +
                               std::to_string(ranges[d].first) + "..." +
                               (ranges[d].second < 0 ? std::string() : std::to_string(ranges[d].second)));
        }
        return std::nullopt;
    }
    case MLMultiArrayShapeConstraint::Type::enumerated:
        for (const auto &allowed : c.shapeConstraint.enumeratedShapes)
            if (allowed == shape)
                return std::nullopt;
        return refused("not one of the model's enumerated shapes");
    case MLMultiArrayShapeConstraint::Type::unspecified:
        if (!c.shape.empty() && c.shape != shape)
            return refused("the model expects " + shapeString(c.shape));
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace platform::coreml
