#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Enhancement/DararORU/DararOruError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"

#include <chrono>
#include <cstdio>

namespace DuzezorEduzu {

DararOruManager::DararOruManager(const DararOruConfig &config, DownloadProgressHandler progressHandler,
                                 const ModelHub::CallOptions &options)
    : config_(config) {
    const auto start = std::chrono::steady_clock::now();
    const std::string modelFile = ModelNames::DararORU::modelFile(config.variant, config.chunk);
    const ModelHub::LoadedModels models = ModelHub::loadModels(
        Repo::dararOru, {modelFile}, MLModelConfigurationUtils::defaultModelsDirectory(), config.computeUnits,
        ModelNames::DararORU::variantKey(config.variant, config.chunk), DownloadConfig::defaultConfig(),
        std::move(progressHandler), options);
    const auto found = models.find(modelFile);
    if (found == models.end() || !found->second)
        throw DararOruError::modelLoadingFailed(modelFile + " missing after download");
    model_ = found->second;

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    logger_.info("DararORU " + std::string(rawValue(config.variant)) + "/" +
                 std::string(rawValue(config.chunk)) + " loaded in " + elapsed + "s");
}

DararOruManager::DararOruManager(const DararOruConfig &config, const std::filesystem::path &modelDirectory)
    : config_(config) {
    const std::filesystem::path location =
        callerFolder(modelDirectory) / ModelNames::DararORU::modelFile(config.variant, config.chunk);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = config.computeUnits;
    try {
        model_ = platform::coreml::MLModel::load(location, configuration);
    } catch (const std::exception &error) {
        throw DararOruError::modelLoadingFailed(location.string() + ": " + error.what());
    }
}

DararOruManager::DararOruManager(const DararOruConfig &config,
                                 std::shared_ptr<const platform::coreml::MLModel> model)
    : config_(config), model_(std::move(model)) {}

std::unique_ptr<DararOruStream> DararOruManager::makeStream() const {
    if (!model_)
        throw DararOruError::notInitialized();
    return std::make_unique<DararOruStream>(model_, samplesPerCall(config_.chunk));
}

std::vector<float> DararOruManager::process(const std::vector<float> &mic,
                                            const std::vector<float> &reference, std::stop_token stop) const {
    std::unique_ptr<DararOruStream> stream = makeStream();
    std::vector<float> output = stream->enhance(mic, reference, stop);
    const std::vector<float> tail = stream->flush(stop);
    output.insert(output.end(), tail.begin(), tail.end());
    return output;
}

std::vector<float> DararOruManager::process(const std::vector<float> &mic, std::stop_token stop) const {
    return process(mic, std::vector<float>(mic.size(), 0.0f), std::move(stop));
}

std::vector<float> DararOruManager::process(const std::filesystem::path &micURL,
                                            const std::optional<std::filesystem::path> &referenceURL,
                                            std::stop_token stop) const {
    const std::vector<float> mic = audioConverter_.resampleAudioFile(micURL);
    std::vector<float> reference;
    if (referenceURL)
        reference = audioConverter_.resampleAudioFile(*referenceURL);
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, std::move(stop));
}

} // namespace DuzezorEduzu
