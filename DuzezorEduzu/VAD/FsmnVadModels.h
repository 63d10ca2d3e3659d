#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <memory>
#include <string>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

class AppLogger;

// The two models of the FSMN detector: a feature preprocessor and a frame scorer.
struct FsmnVadModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> scorer;

    // download, then load from the folder it returns.
    static FsmnVadModels downloadAndLoad(DownloadProgressHandler progressHandler,
                                         const ModelHub::CallOptions &options);
    // The model folder, fetched from the hub unless both models are there and complete. `force` fetches
    // them again.
    static std::filesystem::path download(bool force, DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options);
    // The preprocessor on the CPU only, the scorer on CPU and Neural Engine. A model present only as a
    // package is compiled into a temporary folder, which is removed once the model is open.
    static FsmnVadModels load(const std::filesystem::path &from);
    static bool modelsExist(const std::filesystem::path &at);

    // Application Support/DuzezorEduzu/Models, and the detector's folder inside it.
    static std::filesystem::path modelsRoot();
    static std::filesystem::path modelFolder();
    static const AppLogger &logger();

private:
    static std::shared_ptr<platform::coreml::MLModel>
    loadModel(const std::string &named, const std::filesystem::path &from,
              const platform::coreml::MLModelConfiguration &configuration);
};

} // namespace DuzezorEduzu
