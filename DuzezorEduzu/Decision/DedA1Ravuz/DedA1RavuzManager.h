#pragma once
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzResult.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The option-decision model DED-A1-RAVUZ: scores a context text against 2 to 32 option texts, read
// as raw UTF-8 bytes, and picks the option that fits best. A manager always holds a validated
// model; scorings run one at a time.
class DedA1RavuzManager {
public:
    static constexpr int contextByteLimit = 224;
    static constexpr int optionByteLimit = 96;
    static constexpr int maximumOptions = 32;

    // Fails with DedA1RavuzError::invalidModel when the model's interface does not fit.
    explicit DedA1RavuzManager(std::shared_ptr<const platform::coreml::MLModel> model);

    // From the hub cache, downloading what is missing.
    static std::unique_ptr<DedA1RavuzManager> load(const std::optional<std::filesystem::path> &cacheDirectory,
                                                   platform::coreml::MLComputeUnits computeUnits,
                                                   DownloadProgressHandler progressHandler,
                                                   const ModelHub::CallOptions &options);
    // From a local ".mlpackage" or ".mlmodelc": a plain path or a file URL ("file:///p", "file:/p").
    static std::unique_ptr<DedA1RavuzManager>
    loadFrom(const std::string &location,
             platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::all);

    DedA1RavuzResult score(const std::string &context, const std::vector<std::string> &options,
                           std::stop_token stop) const;

    static std::filesystem::path defaultCacheDirectory();
    static void validateModel(const platform::coreml::MLModelDescription &description);
    // An Int32 array of the shape holding the values in order.
    static std::shared_ptr<platform::coreml::MLMultiArray> makeArray(const std::vector<int32_t> &values,
                                                                     const std::vector<int64_t> &shape);
    // The 32 values of a float32 [1, 32] output; fails with DedA1RavuzError::invalidOutput.
    static std::vector<float> readOutput(const std::string &name,
                                         const platform::coreml::MLFeatureProvider &from);

private:
    std::shared_ptr<const platform::coreml::MLModel> model_;
    mutable std::mutex scoring_;
};

} // namespace DuzezorEduzu
