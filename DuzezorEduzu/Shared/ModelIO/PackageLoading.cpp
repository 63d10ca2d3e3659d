#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"

#include "DuzezorEduzu/Shared/Files/RemovedFolder.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

std::shared_ptr<platform::coreml::MLModel>
loadCompiledPackage(const fs::path &package, const platform::coreml::MLModelConfiguration &configuration) {
    using platform::coreml::MLModel;
    const fs::path compiled = MLModel::compileModel(package);
    const RemovedFolder cleanup(compiled.parent_path());
    return MLModel::load(compiled, configuration);
}

std::shared_ptr<platform::coreml::MLModel>
loadCompiledOrPackage(const fs::path &folder, const std::string &named,
                      const platform::coreml::MLModelConfiguration &configuration) {
    std::error_code ec;
    const fs::path compiled = folder / (named + ".mlmodelc");
    if (fs::exists(compiled, ec))
        return platform::coreml::MLModel::load(compiled, configuration);
    const fs::path package = folder / (named + ".mlpackage");
    if (fs::exists(package, ec))
        return loadCompiledPackage(package, configuration);
    return nullptr;
}

} // namespace DuzezorEduzu
