#pragma once
#include "DuzezorEduzu/ASR/Canary/CanaryPrecision.h"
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
class Tokenizer;

// The four Canary models and the vocabulary. Copies share the loaded models; nothing changes them.
struct CanaryModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::shared_ptr<platform::coreml::MLModel> decoder;
    std::shared_ptr<platform::coreml::MLModel> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    static CanaryModels downloadAndLoad(CanaryPrecision precision, DownloadProgressHandler progressHandler,
                                        const ModelHub::CallOptions &options);
    // The Canary folder under the models root. Without `force` a complete set is returned as it is, with
    // no request; `force` replaces this precision's files (other precisions' files stay).
    static std::filesystem::path download(CanaryPrecision precision, bool force,
                                          DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options);
    // No network. Preprocessor on the CPU only, projection on CPU and Neural Engine, encoder and decoder
    // as the precision says.
    static CanaryModels load(const std::filesystem::path &from, CanaryPrecision precision);
    // Every required file is in the folder, its bundles complete.
    static bool modelsExist(const std::filesystem::path &at, CanaryPrecision precision);

    // Application Support/DuzezorEduzu/Models; creates nothing.
    static std::filesystem::path modelsRootDirectory();
    static std::filesystem::path modelFolder();
    static const AppLogger &logger();

private:
    // NAME.mlmodelc, else NAME.mlpackage compiled into a temporary folder that is removed once loaded.
    static std::shared_ptr<platform::coreml::MLModel>
    loadModel(const std::string &named, const std::filesystem::path &from,
              const platform::coreml::MLModelConfiguration &configuration);
};

} // namespace DuzezorEduzu
