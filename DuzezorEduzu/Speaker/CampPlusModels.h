#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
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
    static CampPlusModels downloadAndLoad(DownloadProgressHandler progressHandler = {});
    // The model folder (Models/"campplus"), fetched from the hub unless both compiled models are there
    // already. `force` deletes the folder first; a failure to delete is ignored.
    static std::filesystem::path download(bool force = false, DownloadProgressHandler progressHandler = {});
    // The preprocessor on the CPU only, the network on CPU and GPU. A model present only as a package
    // is compiled into a temporary folder, which is removed once the model is open.
    static CampPlusModels load(const std::filesystem::path &from);
    static bool modelsExist(const std::filesystem::path &at);

    static const AppLogger &logger();

private:
    static std::filesystem::path modelsRootDirectory();
    static std::shared_ptr<platform::coreml::MLModel>
    loadModel(const std::string &named, const std::filesystem::path &from,
              const platform::coreml::MLModelConfiguration &configuration);
};

} // namespace DuzezorEduzu
