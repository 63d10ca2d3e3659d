#pragma once
#include <string>

namespace coreml_format {
class ModelDescription;
}

namespace platform::coreml::package {

// metadata.json text (a one-element JSON array) for a package's model description: the feature
// schemas, user metadata and function selection the loader reads. Throws MLUnsupportedModelError
// for feature types the runtime cannot take as model I/O (Int8 arrays, images, ...), MLModelError
// (code io) for a description that is incomplete.
std::string writeModelMetadata(const coreml_format::ModelDescription &description,
                               int formatVersion);

} // namespace platform::coreml::package
