#pragma once
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceEncoderPrecision.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

class AppLogger;

// The SenseVoice preprocessor and encoder with the token texts, loaded from the folder "sensevoice-small"
// under the models root. The models are shared and never changed after loading.
struct SenseVoiceModels {
    std::shared_ptr<platform::coreml::MLModel> preprocessor;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::map<int64_t, std::string> vocabulary;

    // Fetches what the folder lacks, loads it, and repairs a damaged folder once.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                            DownloadProgressHandler progressHandler,
                                            const ModelHub::CallOptions &options);
    // The folder, downloaded unless every required file is complete; `force` replaces this precision's
    // files only. "vocab.json" is fetched along with the bundles.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force,
                                          DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options);
    static bool modelsExist(const std::filesystem::path &at,
                            SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);
    // No network. The preprocessor runs on the CPU only, the encoder on CPU and Neural Engine (all units
    // for fp32).
    static SenseVoiceModels load(const std::filesystem::path &from,
                                 SenseVoiceEncoderPrecision precision = SenseVoiceEncoderPrecision::fp16);

    static std::filesystem::path modelsRootDirectory();
    static std::filesystem::path modelFolder();
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
    // NAME.mlmodelc, else NAME.mlpackage compiled into a temporary folder that is removed once loaded.
    static std::shared_ptr<platform::coreml::MLModel>
    loadModel(const std::string &named, const std::filesystem::path &from,
              const platform::coreml::MLModelConfiguration &configuration);
    static std::map<int64_t, std::string> loadVocabulary(const std::filesystem::path &from);

    static const AppLogger &logger();
};

} // namespace DuzezorEduzu
