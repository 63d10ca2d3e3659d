#include "platform/coreml/package/PackageManifest.h"

#include "platform/coreml/MLModelError.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace platform::coreml::package {

namespace fs = std::filesystem;

namespace {

// A path taken from a package file must stay inside the package.
bool isContained(const fs::path &relative) {
    if (relative.empty() || relative.is_absolute() || relative.has_root_name())
        return false;
    for (const auto &part : relative)
        if (part == "..")
            return false;
    return true;
}

} // namespace

PackageManifest PackageManifest::read(const fs::path &package) {
    const fs::path file = package / "Manifest.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw MLModelError(MLModelError::Code::io,
                           "model package " + package.string() + " has no Manifest.json");
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in)
        throw MLModelError(MLModelError::Code::io, "cannot read " + file.string());
    std::string itemPath;
    try {
        const auto root = nlohmann::json::parse(buffer.str());
        const std::string version = root.at("fileFormatVersion").get<std::string>();
        if (std::atoi(version.c_str()) != 1) {
            throw MLUnsupportedModelError("model package " + package.string() + " has format version " +
                                          version + ", only 1.x is supported");
        }
        const std::string id = root.at("rootModelIdentifier").get<std::string>();
        const auto &items = root.at("itemInfoEntries");
        if (!items.contains(id))
            throw std::runtime_error("the root model item \"" + id + "\" is not listed");
        itemPath = items.at(id).at("path").get<std::string>();
    } catch (const MLUnsupportedModelError &) {
        throw;
    } catch (const std::exception &e) {
        throw MLModelError(MLModelError::Code::io, "bad " + file.string() + ": " + e.what());
    }
    const fs::path relative = fs::path(itemPath).lexically_normal();
    if (!isContained(relative))
        throw MLModelError(MLModelError::Code::io,
                           "bad " + file.string() + ": item path \"" + itemPath + "\" leaves the package");
    PackageManifest manifest;
    manifest.rootModelFile = package / "Data" / relative;
    if (!fs::is_regular_file(manifest.rootModelFile, ec)) {
        throw MLModelError(MLModelError::Code::io, "model package " + package.string() +
                                                       " lacks its model file " +
                                                       manifest.rootModelFile.string());
    }
    return manifest;
}

} // namespace platform::coreml::package
