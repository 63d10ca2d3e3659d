#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/TTS/LuxTts/Assets/LuxTtsResourceDownloader.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <chrono>
#include <cstdio>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), computeUnitsOverride_(computeUnitsOverride),
      variant_(std::move(variant)) {}

LuxTtsModelStore::~LuxTtsModelStore() = default;

void LuxTtsModelStore::loadIfNeeded(DownloadProgressHandler progressHandler,
                                    const ModelHub::CallOptions &options) {
    {
        std::lock_guard lock(mutex_);
        if (textEncoderModel_)
            return;
    }
    const fs::path repoDir =
        LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, options);
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = repoDir;
    }
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repoDir.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    MLModelConfiguration config;
    config.computeUnits = computeUnitsOverride_.value_or(variant_ == ModelNames::LuxTts::aneVariant
                                                             ? MLComputeUnits::cpuAndNeuralEngine
                                                             : MLComputeUnits::cpuAndGPU);
    ModelPtr textEncoder;
    ModelPtr fmDecoder;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer;
    // Files that are all there but do not load (cut short, overwritten) are fetched once more.
    const CachedCopy copy{
        "LuxTTS models (" + variant_ + "/)",
        {repoDir / std::string(ModelNames::LuxTts::textEncoderFile(variant_)),
         repoDir / std::string(ModelNames::LuxTts::fmDecoderFile(variant_)),
         repoDir / std::string(ModelNames::LuxTts::tokensFile)},
        [&] { LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, options); },
        &logger_,
        options.stop};
    copy.use<void>([&] {
        textEncoder = loadModel(repoDir, ModelNames::LuxTts::textEncoderFile(variant_), config);
        fmDecoder = loadModel(repoDir, ModelNames::LuxTts::fmDecoderFile(variant_), config);
        tokenizer =
            std::make_shared<const LuxTtsTokenizer>(repoDir / std::string(ModelNames::LuxTts::tokensFile));
    });
    {
        std::lock_guard lock(mutex_);
        textEncoderModel_ = std::move(textEncoder);
        fmDecoderModel_ = std::move(fmDecoder);
        loadedTokenizer_ = std::move(tokenizer);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    logger_.info(std::string("LuxTTS models loaded in ") + text + "s");
}

LuxTtsModelStore::ModelPtr LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_)
        throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

LuxTtsModelStore::ModelPtr LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoderModel_)
        throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!loadedTokenizer_)
        throw LuxTtsError::notInitialized();
    return loadedTokenizer_;
}

LuxTtsModelStore::ModelPtr LuxTtsModelStore::vocoder(int bucket, std::stop_token stop) {
    fs::path repoDir;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end())
            return found->second;
        if (!repoDirectory_)
            throw LuxTtsError::notInitialized();
        repoDir = *repoDirectory_;
    }
    const std::string fileName(bucket == 282 ? ModelNames::LuxTts::vocoder282File
                                             : ModelNames::LuxTts::vocoder555File);
    MLModelConfiguration config;
    config.computeUnits = computeUnitsOverride_.value_or(MLComputeUnits::cpuAndGPU);
    // A vocoder is loaded on first use: one that is missing or does not load is fetched once more.
    const CachedCopy copy{"LuxTTS vocoder " + fileName,
                          {repoDir / fileName},
                          [&] { LuxTtsResourceDownloader::ensureModels(directory_, variant_, {}, {stop, {}}); },
                          &logger_,
                          stop};
    ModelPtr model = copy.use<ModelPtr>([&] { return loadModel(repoDir, fileName, config); });
    std::lock_guard lock(mutex_);
    vocoderModels_[bucket] = model;
    return model;
}

void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    vocoderModels_.clear();
    loadedTokenizer_.reset();
}

std::optional<fs::path> LuxTtsModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

LuxTtsModelStore::ModelPtr LuxTtsModelStore::loadModel(const fs::path &repoDir, const std::string &fileName,
                                                       const MLModelConfiguration &config) const {
    const fs::path url = repoDir / fileName;
    std::error_code ignored;
    if (!fs::exists(url, ignored))
        throw LuxTtsError::modelFileNotFound(fileName);
    ModelPtr model;
    try {
        model = platform::coreml::MLModel::load(url, config);
    } catch (const std::exception &error) {
        throw LuxTtsError::corruptedModel(fileName, error.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

} // namespace DuzezorEduzu
