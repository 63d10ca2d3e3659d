#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3ModelOpening.h"

#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Files/RemovedFolder.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "platform/sys/SiblingName.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

void compileBeside(const fs::path &package, const fs::path &compiled) {
    // The compiler writes into a folder of our own under the temporary directory, so the whole of
    // its output can be removed afterwards.
    const fs::path scratch = fs::temp_directory_path() / ("kokoro-v3-compile-" + UUID::random().uuidString());
    const RemovedFolder scratchCleanup(scratch);
    fs::create_directories(scratch);
    const fs::path output = platform::coreml::MLModel::compileModel(package, scratch);

    const fs::path staging = platform::sys::siblingPath(compiled, "", "." + UUID::random().uuidString());
    const RemovedFolder stagingCleanup(staging);
    fs::copy(output, staging, fs::copy_options::recursive);
    std::error_code moveError;
    fs::rename(staging, compiled, moveError);
    // Another process may have put its copy there first; that one serves as well.
    std::error_code ignored;
    if (moveError && !fs::is_directory(compiled, ignored)) {
        // Anything else there (a file, a pipe, a dangling link) is no compile: set aside, never followed,
        // and dropped once the new compile is in.
        SetAside previous({compiled});
        moveError.clear();
        fs::rename(staging, compiled, moveError);
        if (moveError)
            throw fs::filesystem_error("cannot move the compiled model into place", staging, compiled,
                                       moveError);
        previous.discard();
    }
}

} // namespace

std::shared_ptr<platform::coreml::MLModel> openKokoroAneV3Model(const fs::path &folder,
                                                                const std::string &stem,
                                                                platform::coreml::MLComputeUnits computeUnits,
                                                                bool allowLowPrecision) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.allowLowPrecisionAccumulationOnGPU = allowLowPrecision;
    const fs::path compiled = folder / (stem + ".mlmodelc");
    const fs::path package = folder / (stem + ".mlpackage");
    std::error_code ec;
    if (fs::is_directory(compiled, ec))
        return platform::coreml::MLModel::load(compiled, configuration);
    if (fs::exists(package, ec)) {
        compileBeside(package, compiled);
        return platform::coreml::MLModel::load(compiled, configuration);
    }
    // A file at the bundle's place with no package to compile: the load names what is wrong with it.
    if (fs::exists(compiled, ec))
        return platform::coreml::MLModel::load(compiled, configuration);
    throw KokoroAneV3Error::missingModel(stem);
}

} // namespace DuzezorEduzu
