#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/UnifiedEncoderPrecision.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace DuzezorEduzu {

// What a unified manager loads from the model folder. Absent members are not loaded.
struct UnifiedModelSet {
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::shared_ptr<platform::coreml::MLModel> decoder;
    std::shared_ptr<platform::coreml::MLModel> jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder;
    std::unique_ptr<UnifiedMelExtractor> melExtractor;

    void clear();
};

// Where the two managers' loading differs.
struct UnifiedLoadPlan {
    std::string encoderFile;
    std::optional<std::string> hubVariant;
    std::int64_t melWindowSamples = 0;
    std::string startLine;
    std::string endLine;
};

namespace UnifiedModelLoading {

// The 8-bit encoder runs on CPU and Neural Engine when all units are allowed, with default settings
// otherwise; in every other case the manager's own configuration.
platform::coreml::MLModelConfiguration
encoderConfiguration(UnifiedEncoderPrecision precision,
                     const platform::coreml::MLModelConfiguration &configured);

// Loads the folder into `models`, each member as soon as its step succeeds, so a failure leaves the
// earlier ones loaded and the later ones as they were.
void loadFromFolder(UnifiedModelSet &models, const std::filesystem::path &folder, const UnifiedLoadPlan &plan,
                    UnifiedEncoderPrecision precision, const UnifiedConfig &config,
                    const platform::coreml::MLModelConfiguration &configured, const AppLogger &logger);

// Application Support/DuzezorEduzu/Models.
std::filesystem::path defaultRoot();

// The model folder inside a root.
std::filesystem::path modelFolder(const std::filesystem::path &root);

// Fills root/parakeet-unified-en-0.6b from the hub with the plan's files, then runs `load` on that folder
// (once more after a repair).
void loadWithHub(const std::filesystem::path &root, const UnifiedLoadPlan &plan,
                 DownloadProgressHandler progressHandler,
                 const std::function<void(const std::filesystem::path &)> &load,
                 const ModelHub::CallOptions &options);

} // namespace UnifiedModelLoading

} // namespace DuzezorEduzu
