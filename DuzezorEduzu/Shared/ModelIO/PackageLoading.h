#pragma once

#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>

namespace DuzezorEduzu {

// Compiles a model package into a temporary folder, loads it and removes the folder on every way
// out: the loaded model keeps no file of it open, so repeated loads leave nothing behind.
std::shared_ptr<platform::coreml::MLModel>
loadCompiledPackage(const std::filesystem::path &package,
                    const platform::coreml::MLModelConfiguration &configuration);

} // namespace DuzezorEduzu
