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

// The CAM++ speaker-embedding pair: a feature preprocessor and the embedding network.
struct CampPlusModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> model;

    // download, then load from the folder it returns.
    static CampPlusModels downloadAndLoad(DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options);
    // The model folder (Models/"campplus"), fetched from the hub unless both compiled models are there
    // and complete. `force` fetches them again.
    static std::filesystem::path download(bool force, DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options);
    // The preprocessor on the CPU only, the network on CPU and GPU. A model present only as a package
    // is compiled into a temporary folder, which is removed once the model is open.
    static CampPlusModels load(const std::filesystem::path &from);
    static bool modelsExist(const std::filesystem::path &at);

    static const AppLogger &logger();
    static std::filesystem::path modelsRootDirectory();

private:
    static std::shared_ptr<platform::coreml::MLModel>
    loadModel(const std::string &named, const std::filesystem::path &from,
              const platform::coreml::MLModelConfiguration &configuration);
};

} // namespace DuzezorEduzu
