#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The offline diarizer's loaded models and PLDA psi values. Models are shared, never copied.
struct OfflineDiarizerModels {
    std::shared_ptr<platform::coreml::MLModel> segmentationModel;
    std::shared_ptr<platform::coreml::MLModel> fbankModel;
    std::shared_ptr<platform::coreml::MLModel> embeddingModel;
    std::shared_ptr<platform::coreml::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;

    static const AppLogger &logger();

    // The library's base models folder (no repository folder appended).
    static std::filesystem::path defaultModelsDirectory();

    // Loads the "offline" variant of the diarizer repository from `from` (default:
    // defaultModelsDirectory()), downloading what is missing; the filter bank always on the CPU.
    static OfflineDiarizerModels
    load(const std::optional<std::filesystem::path> &from,
         const std::optional<platform::coreml::MLModelConfiguration> &configuration,
         DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

    // The psi values of "plda-parameters.json", looked for at the known places under `folder`.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path &folder);

    // ".cpuOnly", ".cpuAndGPU", ".all", ".cpuAndNeuralEngine", else ".unknown".
    static std::string computeUnitsLabel(platform::coreml::MLComputeUnits units);
};

} // namespace DuzezorEduzu
