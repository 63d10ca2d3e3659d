#pragma once

#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>
#include <string>

namespace DuzezorEduzu {

// Compiles a model package into a temporary folder, loads it and removes the folder on every way
// out: the loaded model keeps no file of it open, so repeated loads leave nothing behind.
std::shared_ptr<platform::coreml::MLModel>
loadCompiledPackage(const std::filesystem::path &package,
                    const platform::coreml::MLModelConfiguration &configuration);

// `named`.mlmodelc from the folder, else `named`.mlpackage compiled as above; null when neither is there.
std::shared_ptr<platform::coreml::MLModel>
loadCompiledOrPackage(const std::filesystem::path &folder, const std::string &named,
                      const platform::coreml::MLModelConfiguration &configuration);

} // namespace DuzezorEduzu
