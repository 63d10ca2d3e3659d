#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDInput.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"

namespace DuzezorEduzu {

// One compiled LS-EEND model and the geometry its description carries. Predictions run one at a time.
class LSEENDModel {
public:
    // Loads the compiled model and decodes its "config" description. Platform errors pass through;
    // a missing or invalid description is LSEENDError::initializationFailed.
    explicit LSEENDModel(
        const std::filesystem::path &modelURL,
        platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuOnly);
    LSEENDModel(const LSEENDModel &) = delete;
    LSEENDModel &operator=(const LSEENDModel &) = delete;

    // The variant's model for the step from the cache folder (the per-user models folder when none is
    // given), downloading its folder from the hub when it is missing.
    static std::shared_ptr<LSEENDModel>
    loadFromHuggingFace(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                        const std::optional<std::filesystem::path> &cacheDirectory,
                        platform::coreml::MLComputeUnits computeUnits,
                        DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

    const LSEENDMetadata &metadata() const { return metadata_; }
    const std::shared_ptr<platform::coreml::MLModel> &model() const { return model_; }

    // Runs one chunk; the state arrays are updated in place. Returns the probabilities of the
    // frames after the input's warm-up, frame-major, maxSpeakers values per frame.
    std::vector<float> predict(LSEENDInput &input) const;

    static const AppLogger &logger();

private:
    LSEENDMetadata metadata_;
    std::shared_ptr<platform::coreml::MLModel> model_;
    mutable std::mutex lock_;
};

} // namespace DuzezorEduzu
