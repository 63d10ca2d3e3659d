#pragma once
#include <filesystem>

namespace platform::coreml::package {

// Manifest.json of a NAME.mlpackage folder: locates the root model file.
struct PackageManifest {
    // Reads `package`/Manifest.json. Throws MLModelError (code io) when the file is missing, is not
    // valid JSON, or names a root item that is absent or lies outside the package's Data folder;
    // MLUnsupportedModelError for a newer package format.
    static PackageManifest read(const std::filesystem::path &package);

    std::filesystem::path rootModelFile; // the protobuf model file (absolute)
};

} // namespace platform::coreml::package
