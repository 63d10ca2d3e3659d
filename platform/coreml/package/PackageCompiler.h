#pragma once
#include <filesystem>

namespace platform::coreml::package {

// Turns a model package (NAME.mlpackage: manifest, protobuf model file, weight files) into a
// compiled folder destinationDirectory/NAME.mlmodelc holding model.mil, metadata.json, the weight
// files the program references and coremldata.bin. The result is loaded once per function before
// it is published, so a package with unknown operations or bad weights fails here, with the error
// the loader would give. Nothing is left behind on failure; an existing NAME.mlmodelc is replaced.
// Throws MLModelError (code io) for damaged packages, MLUnsupportedModelError for models this
// runtime cannot run.
std::filesystem::path compilePackage(const std::filesystem::path &package,
                                     const std::filesystem::path &destinationDirectory);

} // namespace platform::coreml::package
