#pragma once
#include "DuzezorEduzu/ASR/Parakeet/ParakeetLanguageModelConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The parts of the generic loader that do not depend on the family.
namespace ParakeetLanguageModelsSupport {

// Exists as a file or folder; never fails.
bool itemExists(const std::filesystem::path &path);
// The folder the hub keeps the family in for a folder a caller names: the one beside it with the
// family's folder name (the named folder itself when it has that name; a trailing separator names the
// same folder).
std::filesystem::path familyFolder(const std::filesystem::path &named, Repo repo);
// An array of strings (id = index) or an object of strings whose decimal keys are the ids (other keys
// skipped). Fails with AsrModelsError.loadingFailed for any other content; read errors pass through.
Vocabulary parseVocabularyFile(const std::filesystem::path &path);

} // namespace ParakeetLanguageModelsSupport

// A loaded model set of a Parakeet-like family: downloading, cache checks, loading with one repair of
// a damaged cache, and vocabulary parsing. Copies share the model objects.
template <ParakeetLanguageModelConfig Config> class ParakeetLanguageModels {
public:
    using MLModelPtr = std::shared_ptr<platform::coreml::MLModel>;
    using MLModelConfiguration = platform::coreml::MLModelConfiguration;

    ParakeetLanguageModels(MLModelPtr preprocessor, MLModelPtr encoder, MLModelPtr decoder, MLModelPtr joint,
                           MLModelConfiguration configuration, Vocabulary vocabulary, int blankId)
        : preprocessor_(std::move(preprocessor)), encoder_(std::move(encoder)), decoder_(std::move(decoder)),
          joint_(std::move(joint)), configuration_(std::move(configuration)),
          vocabulary_(std::move(vocabulary)), blankId_(blankId) {}

    const MLModelPtr &preprocessor() const { return preprocessor_; }
    const MLModelPtr &encoder() const { return encoder_; }
    const MLModelPtr &decoder() const { return decoder_; }
    // Null when the family has no separate joint network.
    const MLModelPtr &joint() const { return joint_; }
    const MLModelConfiguration &configuration() const { return configuration_; }
    const Vocabulary &vocabulary() const { return vocabulary_; }
    int blankId() const { return blankId_; }

    // The family's logger, made anew on each use.
    static AppLogger logger() {
        return AppLogger(AppLogger::defaultSubsystem(), std::string(Config::loggerCategory));
    }

    // Opens the models of the family's folder at `from` (see familyFolder), fetching what is missing from
    // the hub.
    static ParakeetLanguageModels load(const std::filesystem::path &from, bool useInt8Encoder,
                                       std::optional<MLModelConfiguration> configuration,
                                       DownloadProgressHandler progressHandler,
                                       const ModelHub::CallOptions &options) {
        logger().info("Loading " + std::string(Config::displayName) + " models from: " + from.string());
        const std::filesystem::path folder = ParakeetLanguageModelsSupport::familyFolder(from, Config::repo);
        const MLModelConfiguration chosen = configuration ? *configuration : defaultConfiguration();
        const std::string encoderName = chosenEncoder(useInt8Encoder);
        std::vector<std::string> names{std::string(Config::preprocessorFile), encoderName,
                                       std::string(Config::decoderFile)};
        if (Config::jointFile)
            names.emplace_back(*Config::jointFile);
        SystemInfo::logOnce(ModelHub::logger());
        const ModelHub::LoadedModels models =
            ModelHub::loadModels(Config::repo, names, folder.parent_path(), chosen.computeUnits, std::nullopt,
                                 DownloadConfig::defaultConfig(), std::move(progressHandler), options);
        const auto take = [&](std::string_view name) -> MLModelPtr {
            const auto found = models.find(std::string(name));
            return found == models.end() ? nullptr : found->second;
        };
        MLModelPtr preprocessor = take(Config::preprocessorFile);
        MLModelPtr encoder = take(encoderName);
        MLModelPtr decoder = take(Config::decoderFile);
        if (!preprocessor || !encoder || !decoder)
            throw AsrModelsError::loadingFailed("Failed to load " + std::string(Config::displayName) +
                                                " models (preprocessor, encoder, or decoder missing)");
        MLModelPtr joint;
        if (Config::jointFile) {
            joint = take(*Config::jointFile);
            if (!joint)
                throw AsrModelsError::loadingFailed("Failed to load " + std::string(Config::displayName) +
                                                    " joint model");
        }
        const std::string label =
            Config::supportsInt8Encoder ? (useInt8Encoder ? "int8" : "fp32") : "default";
        logger().info("Loaded preprocessor, encoder (" + label + "), decoder" + (joint ? ", and joint" : ""));
        Vocabulary vocabulary = usableVocabulary(folder, options);
        logger().info("Successfully loaded " + std::string(Config::displayName) + " models with " +
                      std::to_string(vocabulary.size()) + " tokens");
        return ParakeetLanguageModels(std::move(preprocessor), std::move(encoder), std::move(decoder),
                                      std::move(joint), chosen, std::move(vocabulary), Config::blankId);
    }

    // Fetches the family's models into the family's folder at `to` (default: defaultCacheDirectory())
    // unless they are all there and the vocabulary reads; `force` fetches them again, replacing only what
    // it fetched, and keeps the old copies when nothing new comes. Returns the folder.
    static std::filesystem::path download(const std::optional<std::filesystem::path> &to, bool useInt8Encoder,
                                          bool downloadBothEncoders, bool force,
                                          DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options) {
        const std::filesystem::path folder =
            ParakeetLanguageModelsSupport::familyFolder(to ? *to : defaultCacheDirectory(), Config::repo);
        logger().info("Preparing " + std::string(Config::displayName) + " models at: " + folder.string());
        if (force) {
            // Nothing is touched that cannot be replaced: offline or stopped, the old copies stay.
            Cancellation::throwIfStopped(options.stop);
            if (ModelHub::offlineMode())
                throw DownloadError::networkDisabled("download(" + std::string(folderName(Config::repo)) +
                                                     ")");
        } else if (modelsExist(folder)) {
            logger().info(std::string(Config::displayName) +
                          " models already present at: " + folder.string());
            usableVocabulary(folder, options);
            return folder;
        }
        std::vector<std::string> names{std::string(Config::preprocessorFile),
                                       std::string(Config::decoderFile)};
        if (Config::supportsInt8Encoder) {
            names.push_back(chosenEncoder(useInt8Encoder));
            if (downloadBothEncoders && Config::fp32EncoderFile)
                names.push_back(chosenEncoder(!useInt8Encoder));
        } else {
            names.emplace_back(Config::encoderFile);
        }
        if (Config::jointFile)
            names.emplace_back(*Config::jointFile);
        SystemInfo::logOnce(ModelHub::logger());
        std::optional<DestinationLock> lock;
        std::optional<SetAside> replaced;
        if (force) {
            // Under the folder's lock, as the hub fills it; the old copies come back if the fetch fails.
            std::filesystem::create_directories(folder.parent_path());
            lock.emplace(folder, options.stop);
            std::vector<std::filesystem::path> items{folder / std::string(Config::vocabularyFile)};
            for (const auto &name : names)
                items.push_back(folder / name);
            replaced.emplace(items);
        }
        ModelHub::loadModels(Config::repo, names, folder.parent_path(),
                             platform::coreml::MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                             DownloadConfig::defaultConfig(), std::move(progressHandler), options);
        // The hub checks models only: the vocabulary is fetched and read here, or the folder is not ready.
        usableVocabulary(folder, options);
        if (replaced)
            replaced->discard();
        logger().info("Successfully downloaded " + std::string(Config::displayName) + " models");
        return folder;
    }

    static ParakeetLanguageModels downloadAndLoad(const std::optional<std::filesystem::path> &to,
                                                  bool useInt8Encoder,
                                                  std::optional<MLModelConfiguration> configuration,
                                                  DownloadProgressHandler progressHandler,
                                                  const ModelHub::CallOptions &options) {
        const std::filesystem::path folder =
            download(to, useInt8Encoder, false, false, progressHandler, options);
        return load(folder, useInt8Encoder, std::move(configuration), std::move(progressHandler), options);
    }

    // Every model (either encoder of a two-encoder family) and the vocabulary are in the family's folder at
    // `at`.
    static bool modelsExist(const std::filesystem::path &named) {
        using ParakeetLanguageModelsSupport::itemExists;
        const std::filesystem::path at = ParakeetLanguageModelsSupport::familyFolder(named, Config::repo);
        std::vector<std::string_view> names{Config::preprocessorFile, Config::decoderFile};
        if (Config::supportsInt8Encoder && Config::fp32EncoderFile) {
            if (!itemExists(at / std::string(Config::encoderFile)) &&
                !itemExists(at / std::string(*Config::fp32EncoderFile)))
                return false;
        } else {
            names.push_back(Config::encoderFile);
        }
        if (Config::jointFile)
            names.push_back(*Config::jointFile);
        for (const std::string_view name : names)
            if (!itemExists(at / std::string(name)))
                return false;
        return itemExists(at / std::string(Config::vocabularyFile));
    }

    static std::filesystem::path defaultCacheDirectory() {
        return MLModelConfigurationUtils::defaultModelsDirectory(Config::repo);
    }

    static MLModelConfiguration defaultConfiguration() {
        MLModelConfiguration configuration;
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
        return configuration;
    }

private:
    // The full-precision encoder when the family has one and int8 was not asked for.
    static std::string chosenEncoder(bool useInt8Encoder) {
        if (Config::supportsInt8Encoder && !useInt8Encoder && Config::fp32EncoderFile)
            return std::string(*Config::fp32EncoderFile);
        return std::string(Config::encoderFile);
    }

    // The vocabulary; fetched once more when the cached copy is missing or cannot be read.
    static Vocabulary usableVocabulary(const std::filesystem::path &folder,
                                       const ModelHub::CallOptions &options) {
        const std::filesystem::path path = folder / std::string(Config::vocabularyFile);
        const auto fetch = [&] {
            ModelHub::download(Config::repo, folder.parent_path(), std::nullopt,
                               {std::string(Config::vocabularyFile)}, DownloadConfig::defaultConfig(), {},
                               std::nullopt, options);
        };
        const AppLogger log = logger();
        const CachedCopy copy{
            std::string(Config::displayName) + " vocabulary", {path}, fetch, &log, options.stop};
        return copy.use<Vocabulary>([&] { return loadVocabulary(folder); });
    }

    static Vocabulary loadVocabulary(const std::filesystem::path &from) {
        const std::filesystem::path path = from / std::string(Config::vocabularyFile);
        if (!ParakeetLanguageModelsSupport::itemExists(path))
            throw AsrModelsError::modelNotFound("vocab.json", path);
        Vocabulary vocabulary = ParakeetLanguageModelsSupport::parseVocabularyFile(path);
        logger().info("Loaded " + std::string(Config::displayName) + " vocabulary with " +
                      std::to_string(vocabulary.size()) + " tokens from " + path.string());
        return vocabulary;
    }

    MLModelPtr preprocessor_;
    MLModelPtr encoder_;
    MLModelPtr decoder_;
    MLModelPtr joint_;
    MLModelConfiguration configuration_;
    Vocabulary vocabulary_;
    int blankId_;
};

} // namespace DuzezorEduzu
