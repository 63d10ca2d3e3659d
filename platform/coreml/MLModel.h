#pragma once
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "platform/coreml/MLState.h"

#include <filesystem>
#include <future>
#include <memory>
#include <vector>

namespace platform::coreml {

namespace mil {
class LoadedProgram;
}

// A compiled ML-program model (a NAME.mlmodelc folder) loaded for CPU execution. A loaded model is
// immutable: predictions may run concurrently from several threads.
class MLModel : public std::enable_shared_from_this<MLModel> {
public:
    // Throws MLModelError for missing or damaged files, MLUnsupportedModelError for operations or
    // formats this runtime does not implement.
    static std::shared_ptr<MLModel> load(const std::filesystem::path &url,
                                         const MLModelConfiguration &configuration = {});
    // Compiles a model package (NAME.mlpackage) into a NAME.mlmodelc folder that load() accepts and
    // returns its path; load() itself refuses uncompiled packages. The folder goes into
    // `destinationDirectory`, or into a new temporary folder (which the caller then owns).
    // Throws like load(), naming the package.
    static std::filesystem::path compileModel(const std::filesystem::path &url,
                                              const std::filesystem::path &destinationDirectory = {});
    ~MLModel();

    const MLModelDescription &modelDescription() const { return description_; }
    const MLModelConfiguration &configuration() const { return configuration_; }
    const std::filesystem::path &url() const { return url_; }

    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider &input,
                                                  const MLPredictionOptions &options = {}) const;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider &input, MLState &state,
                                                  const MLPredictionOptions &options = {}) const;
    // Runs on another thread; the input provider (and state) must outlive the future.
    std::future<std::shared_ptr<MLFeatureProvider>>
    predictionAsync(std::shared_ptr<const MLFeatureProvider> input, MLPredictionOptions options = {}) const;
    std::future<std::shared_ptr<MLFeatureProvider>>
    predictionAsync(std::shared_ptr<const MLFeatureProvider> input, std::shared_ptr<MLState> state,
                    MLPredictionOptions options = {}) const;
    std::vector<std::shared_ptr<MLFeatureProvider>>
    predictions(const std::vector<std::shared_ptr<const MLFeatureProvider>> &batch,
                const MLPredictionOptions &options = {}) const;

    // A new state with zeroed buffers for every state the model declares.
    std::shared_ptr<MLState> makeState() const;

private:
    MLModel() = default;
    std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider &input, MLState *state,
                                           const MLPredictionOptions &options) const;

    std::filesystem::path url_;
    MLModelConfiguration configuration_;
    MLModelDescription description_;
    std::shared_ptr<const mil::LoadedProgram> program_;
};

} // namespace platform::coreml
