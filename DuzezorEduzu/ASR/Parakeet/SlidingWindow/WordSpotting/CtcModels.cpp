#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/coreml/MLComputeUnitsName.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/UserFolders.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

const AppLogger &ctcModelsLogger() {
    static const AppLogger logger("CtcModels");
    return logger;
}

// As the caller wrote it: a trailing separator names the same folder, a bare name one below the
// working folder.
fs::path ctcWithoutTrailingSeparator(const fs::path &folder) {
    return callerFolder(folder);
}

void ctcRequireVariantFolder(const fs::path &folder, CtcModelVariant variant) {
    const std::string expected(folderName(repo(variant)));
    if (folder.filename().string() != expected)
        throw AsrModelsError::loadingFailed("CTC model folder " + folder.string() + " must be named '" +
                                            expected + "'");
}

std::string ctcComputeUnitsName(MLComputeUnits units) {
    return std::string(platform::coreml::caseName(units).value_or("unknown"));
}

// An optional sign and decimal digits, within the 64-bit range.
std::optional<int64_t> ctcVocabularyKey(const std::string &key) {
    std::size_t i = 0;
    bool negative = false;
    if (i < key.size() && (key[i] == '+' || key[i] == '-'))
        negative = key[i++] == '-';
    if (i == key.size())
        return std::nullopt;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9')
            return std::nullopt;
        const int digit = key[i] - '0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == lowest)
        return std::nullopt;
    return -value;
}

std::shared_ptr<MLModel> ctcLoadPackage(const fs::path &folder, std::string_view name,
                                        std::string_view package,
                                        const platform::coreml::MLModelConfiguration &configuration) {
    const fs::path url = folder / package;
    std::error_code ec;
    if (!fs::exists(url, ec))
        throw AsrModelsError::modelNotFound(std::string(name), url);
    std::shared_ptr<MLModel> model;
    try {
        model = MLModel::load(url, configuration);
    } catch (const std::exception &) {
        // Only a package can be compiled: for a compiled folder the compiler's "no Manifest.json" would
        // hide the load's own reason.
        if (!fs::exists(url / "Manifest.json", ec))
            throw;
        ctcModelsLogger().info("Direct load failed, attempting compilation...");
        model = loadCompiledPackage(url, configuration);
    }
    ctcModelsLogger().info("Loaded " + std::string(name) + " directly from: " + url.string());
    return model;
}

} // namespace

std::string_view rawValue(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view raw) {
    for (auto variant : allCtcModelVariants)
        if (rawValue(variant) == raw)
            return variant;
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
    return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return platform::sys::applicationSupportDirectory() / "DuzezorEduzu" / "Models" /
           std::string(folderName(repo(variant)));
}

platform::coreml::MLModelConfiguration CtcModels::defaultConfiguration() {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

bool CtcModels::modelsExist(const fs::path &at) {
    std::error_code ec;
    for (const auto &name : ModelNames::CTC::requiredModels())
        if (!fs::exists(at / name, ec))
            return false;
    return fs::exists(at / ModelNames::CTC::vocabularyPath, ec);
}

fs::path CtcModels::download(const std::optional<fs::path> &to, CtcModelVariant variant, bool force,
                             const ModelHub::CallOptions &options) {
    const fs::path target = ctcWithoutTrailingSeparator(to ? *to : defaultCacheDirectory(variant));
    ctcModelsLogger().info("Preparing CTC models (" + std::string(displayName(variant)) +
                           ") at: " + target.string());
    ctcRequireVariantFolder(target, variant);
    const fs::path modelsRoot = target.parent_path();
    std::optional<DestinationLock> lock;
    std::optional<SetAside> replaced;
    if (force) {
        // Nothing is touched that cannot be replaced: offline or stopped, the folder stays as it is; the
        // files this call fetches are set aside under the folder's lock and come back if it fails.
        Cancellation::throwIfStopped(options.stop);
        if (ModelHub::offlineMode())
            throw DownloadError::networkDisabled("download(" + std::string(folderName(repo(variant))) + ")");
        fs::create_directories(modelsRoot);
        lock.emplace(target, options.stop);
        replaced.emplace(std::vector<fs::path>{target / ModelNames::CTC::melSpectrogramPath,
                                               target / ModelNames::CTC::audioEncoderPath,
                                               target / ModelNames::CTC::vocabularyPath},
                         &ctcModelsLogger());
    } else if (modelsExist(target)) {
        ctcModelsLogger().info("CTC models already present at: " + target.string());
        return target;
    }
    for (std::string_view name : {ModelNames::CTC::melSpectrogramPath, ModelNames::CTC::audioEncoderPath})
        ModelHub::loadModels(repo(variant), {std::string(name)}, modelsRoot,
                             MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                             DownloadConfig::defaultConfig(), {}, options);
    // The hub checks models only: the vocabulary is fetched here, or the folder is not ready.
    if (!modelsExist(target))
        ModelHub::download(repo(variant), modelsRoot, std::nullopt,
                           {std::string(ModelNames::CTC::vocabularyPath)}, DownloadConfig::defaultConfig(),
                           {}, std::nullopt, options);
    if (!modelsExist(target))
        throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath),
                                            target / ModelNames::CTC::vocabularyPath);
    if (replaced)
        replaced->discard();
    ctcModelsLogger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
    return target;
}

CtcModels CtcModels::load(const fs::path &from, CtcModelVariant variant,
                          const ModelHub::CallOptions &options) {
    const fs::path folder = ctcWithoutTrailingSeparator(from);
    ctcModelsLogger().info("Loading CTC models (" + std::string(displayName(variant)) +
                           ") from: " + folder.string());
    ctcRequireVariantFolder(folder, variant);
    const auto configuration = defaultConfiguration();
    const std::string melName(ModelNames::CTC::melSpectrogramPath);
    const std::string encoderName(ModelNames::CTC::audioEncoderPath);
    auto loaded = ModelHub::loadModels(repo(variant), {melName, encoderName}, folder.parent_path(),
                                       configuration.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), {}, options);
    auto mel = loaded.find(melName);
    auto encoder = loaded.find(encoderName);
    if (mel == loaded.end() || !mel->second || encoder == loaded.end() || !encoder->second)
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    // The hub checks models only: a vocabulary that is gone or cannot be read is fetched once more here.
    const CachedCopy vocabularyCopy{"CTC vocabulary",
                                    {folder / ModelNames::CTC::vocabularyPath},
                                    [&] {
                                        ModelHub::download(repo(variant), folder.parent_path(), std::nullopt,
                                                           {std::string(ModelNames::CTC::vocabularyPath)},
                                                           DownloadConfig::defaultConfig(), {}, std::nullopt,
                                                           options);
                                    },
                                    &ctcModelsLogger(),
                                    options.stop};
    // A vocabulary without a single token ({}, an array, the hub's error document stored as the file)
    // spots nothing: it is no usable copy, and is fetched once more like a damaged one.
    auto vocabulary = vocabularyCopy.use<std::map<int64_t, std::string>>([&] {
        auto read = loadVocabulary(folder);
        if (read.empty())
            throw AsrModelsError::loadingFailed("the CTC vocabulary " +
                                                (folder / ModelNames::CTC::vocabularyPath).string() +
                                                " holds no token");
        return read;
    });
    ctcModelsLogger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) +
                           ") and vocabulary");
    return CtcModels{mel->second, encoder->second, configuration, std::move(vocabulary), variant, folder};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path> &to, CtcModelVariant variant,
                                     const ModelHub::CallOptions &options) {
    return load(download(to, variant, false, options), variant, options);
}

CtcModels CtcModels::loadDirect(const fs::path &given, CtcModelVariant variant) {
    const fs::path from = callerFolder(given);
    ctcModelsLogger().info("Loading CTC models directly from: " + from.string());
    const auto configuration = defaultConfiguration();
    auto mel = ctcLoadPackage(from, ModelNames::CTC::melSpectrogram, ModelNames::CTC::melSpectrogramPath,
                              configuration);
    auto encoder =
        ctcLoadPackage(from, ModelNames::CTC::audioEncoder, ModelNames::CTC::audioEncoderPath, configuration);
    ctcModelsLogger().info("CTC models loaded with computeUnits: " +
                           ctcComputeUnitsName(configuration.computeUnits));
    auto vocabulary = loadVocabulary(from);
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                           " vocab tokens)");
    return CtcModels{std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant, from};
}

fs::path CtcModels::tokenizerFolder() const {
    return folder ? *folder : defaultCacheDirectory(variant);
}

std::map<int64_t, std::string> CtcModels::loadVocabulary(const fs::path &from) {
    const fs::path file = from / ModelNames::CTC::vocabularyPath;
    std::error_code ec;
    if (!fs::exists(file, ec))
        throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    platform::sys::requireRegularFile(file);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("Cannot read file", file, std::make_error_code(std::errc::io_error));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // File order matters: of two keys naming one id ("+5" and "5"), the later wins.
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(bytes.str());
    std::map<int64_t, std::string> vocabulary;
    if (document.is_object()) {
        bool allStrings = true;
        for (const auto &item : document.items())
            allStrings = allStrings && item.value().is_string();
        if (allStrings)
            for (const auto &item : document.items())
                if (auto id = ctcVocabularyKey(item.key()))
                    vocabulary[*id] = item.value().get<std::string>();
    }
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) +
                           " tokens from " + file.string());
    return vocabulary;
}

} // namespace DuzezorEduzu
