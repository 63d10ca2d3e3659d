#pragma once
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLMultiArrayDataType.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml {

// How an array feature's shape may vary around its default shape.
struct MLMultiArrayShapeConstraint {
    enum class Type { unspecified = 1, enumerated = 2, range = 3 };
    Type type = Type::unspecified;
    std::vector<std::vector<int64_t>> enumeratedShapes;
    // One [lower, upper] pair per dimension; upper -1 = unbounded.
    std::vector<std::pair<int64_t, int64_t>> sizeRangeForDimension;
};

struct MLMultiArrayConstraint {
    std::vector<int64_t> shape; // default shape (may be empty when unknown, e.g. flexible outputs)
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
    MLMultiArrayShapeConstraint shapeConstraint;
};

struct MLStateConstraint {
    std::vector<int64_t> bufferShape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    bool isOptional = false;
    // The value an omitted optional input takes (every element, in its default shape).
    std::optional<double> defaultValue;
    std::string shortDescription;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
    std::optional<MLStateConstraint> stateConstraint;
};

struct MLModelMetadata {
    std::string shortDescription;
    std::string versionString;
    std::string author;
    std::string license;
    std::map<std::string, std::string> creatorDefined; // userDefinedMetadata
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // Declaration order of the features (maps above are sorted by name).
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::vector<std::string> stateNames;
    MLModelMetadata metadata;
    int formatVersion = 0;
    std::vector<std::string> functionNames;
    std::string defaultFunctionName;
};

} // namespace platform::coreml
