// Turning model folders into model sets: offline from a folder, or through the model hub's cache.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelFeatures.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/HubAddress.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "platform/coreml/MLModel.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

namespace {

bool existsAt(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The folder that holds the repository folders: `folder` as the caller meant it ("a/b/" counts as "a/b",
// "models" is below the working folder) without its last component.
fs::path parentOf(const fs::path &folder) {
    return callerFolder(folder).parent_path();
}

using LoadGroup = std::vector<std::pair<std::string, MLComputeUnits>>;

// One hub call per pair, so that every file is opened with its own compute units.
ModelHub::LoadedModels loadGroup(Repo repo, const LoadGroup &group, const fs::path &parentDirectory,
                                 const std::optional<std::string> &variant,
                                 const DownloadProgressHandler &progressHandler,
                                 const ModelHub::CallOptions &options) {
    ModelHub::LoadedModels loaded;
    for (const auto &[name, units] : group) {
        auto models = ModelHub::loadModels(repo, {name}, parentDirectory, units, variant,
                                           DownloadConfig::defaultConfig(), progressHandler, options);
        for (auto &[file, model] : models)
            loaded[file] = std::move(model);
    }
    return loaded;
}

// The files a download of this version fetches, and nothing else: the given folder may be the user's
// own, and the cache folder may hold other files.
std::vector<fs::path> versionFiles(const fs::path &target, AsrModelVersion version,
                                   ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = AsrModels::repoPath(target, version);
    AsrModels::NameSet names = AsrModels::getRequiredModels(version, encoderPrecision);
    names.insert(AsrModels::getModelFileNames(version, encoderPrecision).vocabulary);
    std::vector<fs::path> items;
    for (const std::string &name : names) {
        const fs::path item = folder / name;
        if (ModelCache::isStrictlyInside(item, folder))
            items.push_back(item);
    }
    return items;
}

std::shared_ptr<MLModel> take(ModelHub::LoadedModels &models, const std::string &name) {
    const auto found = models.find(name);
    return found == models.end() ? nullptr : found->second;
}

} // namespace

Vocabulary AsrModels::readVocabulary(const fs::path &at, AsrModelVersion version) {
    Vocabulary vocabulary = parseVocabulary(at);
    const int blank = blankId(version);
    for (int id = 0; id < blank; ++id)
        if (!vocabulary.count(id))
            throw AsrModelsError::loadingFailed(
                "Local vocabulary must contain every token before the blank ID");
    return vocabulary;
}

AsrModels AsrModels::loadLocal(const fs::path &from, AsrModelVersion version,
                               const std::optional<MLModelConfiguration> &configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const MLModelConfiguration base = configuration.value_or(defaultConfiguration());
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);

    Vocabulary vocabulary = readVocabulary(from / names.vocabulary, version);

    const auto open = [&](const std::string &name, MLComputeUnits units) {
        const fs::path url = from / name;
        if (!existsAt(url))
            throw AsrModelsError::modelNotFound(name, url);
        MLModelConfiguration modelConfiguration;
        modelConfiguration.computeUnits = units;
        modelConfiguration.allowLowPrecisionAccumulationOnGPU = base.allowLowPrecisionAccumulationOnGPU;
        return MLModel::load(url, modelConfiguration);
    };

    std::shared_ptr<MLModel> encoder;
    if (!hasFusedEncoder(version))
        encoder = open(names.encoder, encoderComputeUnits.value_or(base.computeUnits));
    std::shared_ptr<MLModel> ctcHead;
    const std::string ctcHeadName(ModelNames::ASR::ctcHeadFile);
    if (existsAt(from / ctcHeadName))
        ctcHead = open(ctcHeadName, base.computeUnits);
    auto preprocessor = open(std::string(ModelNames::ASR::preprocessorFile),
                             hasFusedEncoder(version) ? base.computeUnits : MLComputeUnits::cpuOnly);
    auto decoder = open(names.decoder, base.computeUnits);
    auto joint = open(names.joint, base.computeUnits);
    AsrModels models(std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                     std::move(ctcHead), base, std::move(vocabulary), version);
    checkAsrModelFeatures(models, names);
    return models;
}

AsrModels AsrModels::load(const fs::path &from, const std::optional<MLModelConfiguration> &configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits,
                          DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + from.string());
    const MLModelConfiguration base = configuration.value_or(defaultConfiguration());
    const MLComputeUnits baseUnits = base.computeUnits;
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);
    const fs::path parentDirectory = parentOf(from);
    const auto variant = hubVariant(version, encoderPrecision);
    const Repo versionRepo = repo(version);
    const std::string preprocessorName(ModelNames::ASR::preprocessorFile);

    LoadGroup frontEnd;
    if (hasFusedEncoder(version)) {
        frontEnd = {{preprocessorName, baseUnits}};
    } else {
        frontEnd = {{preprocessorName, MLComputeUnits::cpuOnly},
                    {names.encoder, encoderComputeUnits.value_or(baseUnits)}};
    }
    auto frontEndModels =
        loadGroup(versionRepo, frontEnd, parentDirectory, variant, progressHandler, options);
    std::shared_ptr<MLModel> preprocessor;
    std::shared_ptr<MLModel> encoder;
    for (const auto &[name, units] : frontEnd) {
        auto model = take(frontEndModels, name);
        if (!model)
            continue;
        (name == preprocessorName ? preprocessor : encoder) = std::move(model);
        logger().info("Loaded " + name + " with compute units: " + computeUnitsName(units));
    }
    if (!preprocessor)
        throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (!hasFusedEncoder(version) && !encoder)
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

    auto decoderModels = loadGroup(versionRepo, {{names.decoder, baseUnits}}, parentDirectory, variant,
                                   progressHandler, options);
    auto decoder = take(decoderModels, names.decoder);
    if (!decoder)
        throw AsrModelsError::loadingFailed("Failed to load decoder model");

    auto jointModels = loadGroup(versionRepo, {{names.joint, baseUnits}}, parentDirectory, variant,
                                 progressHandler, options);
    auto joint = take(jointModels, names.joint);
    if (!joint) {
        std::string message = "Failed to load joint model " + names.joint;
        if (isV3Family(version))
            message += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError::loadingFailed(message);
    }
    logger().info("Loaded " + names.joint);

    std::shared_ptr<MLModel> ctcHead;
    if (version == AsrModelVersion::tdtCtc110m) {
        const std::string ctcHeadName(ModelNames::ASR::ctcHeadFile);
        const fs::path localHead = repoPath(from, version) / ctcHeadName;
        if (existsAt(localHead)) {
            try {
                MLModelConfiguration headConfiguration;
                headConfiguration.computeUnits = baseUnits;
                ctcHead = MLModel::load(localHead, headConfiguration);
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (...) {
                logger().warning("CTC head model found but failed to load: " + localHead.string());
            }
        }
        if (!ctcHead) {
            try {
                auto headModels = loadGroup(Repo::parakeetCtc110m, {{ctcHeadName, baseUnits}},
                                            parentDirectory, std::nullopt, progressHandler, options);
                ctcHead = take(headModels, ctcHeadName);
                if (ctcHead)
                    logger().info("[Beta] Loaded CTC head model from HF repo");
            } catch (...) {
                logger().warning("CTC head model not available: " +
                                 DownloadError::describe(std::current_exception()));
            }
        }
    }

    // The hub checks models only: a vocabulary that is gone or cannot be read is fetched once more here.
    const fs::path vocabularyPath = repoPath(from, version) / names.vocabulary;
    const CachedCopy vocabularyCopy{
        "ASR vocabulary " + names.vocabulary,
        {vocabularyPath},
        [&] { ensureVocabularyDownloaded(version, encoderPrecision, from, options); },
        &logger(),
        options.stop};
    Vocabulary vocabulary =
        vocabularyCopy.use<Vocabulary>([&] { return readVocabulary(vocabularyPath, version); });
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return AsrModels(std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                     std::move(ctcHead), base, std::move(vocabulary), version);
}

fs::path AsrModels::download(const std::optional<fs::path> &to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision,
                             DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    checkPlatformSupport(version);
    // The folder as the caller meant it, for every step and for the caller's next load.
    const fs::path target = callerFolder(to.value_or(defaultCacheDirectory(version)));
    logger().info("Downloading ASR models to: " + target.string());
    const fs::path parentDirectory = target.parent_path();
    const auto variant = hubVariant(version, encoderPrecision);

    if (force) {
        // Nothing is touched that cannot be replaced: offline or stopped, the old copies stay.
        Cancellation::throwIfStopped(options.stop);
        if (ModelHub::offlineMode())
            throw DownloadError::networkDisabled("download(" + std::string(folderName(repo(version))) + ")");
    } else if (modelsExist(target, version, encoderPrecision)) {
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    const MLComputeUnits units = defaultConfiguration().computeUnits;
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);
    const std::string preprocessorName(ModelNames::ASR::preprocessorFile);
    LoadGroup group;
    if (hasFusedEncoder(version)) {
        group = {{preprocessorName, units}, {names.decoder, units}, {names.joint, units}};
    } else {
        group = {{preprocessorName, MLComputeUnits::cpuOnly},
                 {names.encoder, units},
                 {names.decoder, units},
                 {names.joint, units}};
    }
    std::optional<DestinationLock> lock;
    std::optional<SetAside> replaced;
    if (force) {
        // Under the folder's lock, as the hub fills it; the old copies come back if the fetch fails.
        const fs::path folder = repoPath(target, version);
        fs::create_directories(folder.parent_path());
        lock.emplace(folder, options.stop);
        replaced.emplace(versionFiles(target, version, encoderPrecision), &logger());
    }
    loadGroup(repo(version), group, parentDirectory, variant, progressHandler, options); // a check only

    ensureVocabularyDownloaded(version, encoderPrecision, target, options);
    if (replaced)
        replaced->discard();
    logger().info("Successfully downloaded ASR models");
    return target;
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const fs::path &targetDir, const ModelHub::CallOptions &options) {
    const std::string fileName = getModelFileNames(version, encoderPrecision).vocabulary;
    const fs::path path = repoPath(targetDir, version) / fileName;
    if (existsAt(path))
        return;
    logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
    // Always the main revision, whatever the repository's own.
    const std::string address = HubAddress::file(remotePath(repo(version)), "main", fileName);
    // A body the reader refuses is never stored; the copy it checks is the one moved into place.
    fs::create_directories(path.parent_path());
    const std::size_t bytes = ModelHub::fetchFileTo(
        address, fileName, path, 4, 1.0,
        HubFileCheck::ofFile([&](const fs::path &received) { readVocabulary(received, version); }), options);
    logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes / 1024) + " KB)");
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path> &to,
                                     const std::optional<MLModelConfiguration> &configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     DownloadProgressHandler progressHandler,
                                     const ModelHub::CallOptions &options) {
    const fs::path folder = download(to, false, version, encoderPrecision, progressHandler, options);
    return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler,
                options);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration> &configuration,
                                   AsrModelVersion version, std::optional<MLComputeUnits> encoderComputeUnits,
                                   DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options) {
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, std::move(progressHandler), options);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path> &from,
                                          const std::optional<MLModelConfiguration> &configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options) {
    const fs::path folder =
        from.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, std::move(progressHandler), options);
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

bool AsrModels::modelsExist(const fs::path &at, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = repoPath(at, version);
    for (const auto &name : getRequiredModels(version, encoderPrecision))
        if (!existsAt(folder / name))
            return false;
    return existsAt(folder / getModelFileNames(version, encoderPrecision).vocabulary);
}

bool AsrModels::modelsExist(const fs::path &at) {
    std::string path = at.string();
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<AsrModelVersion, const char *> keys[] = {
        {AsrModelVersion::tdtCtc110m, "parakeet-tdt-ctc-110m"},
        {AsrModelVersion::v2, "parakeet-tdt-0.6b-v2"},
        {AsrModelVersion::v3, "parakeet-tdt-0.6b-v3"},
        {AsrModelVersion::dador, "parakeet-dador"},
        {AsrModelVersion::deruv, "parakeet-ultra"},
        {AsrModelVersion::davevi2, "davevi-2"},
        {AsrModelVersion::tdtJa, "parakeet-ja"}};
    AsrModelVersion version = AsrModelVersion::v3;
    for (const auto &[candidate, key] : keys) {
        if (path.find(key) != std::string::npos) {
            version = candidate;
            break;
        }
    }
    return modelsExist(at, version, ParakeetEncoderPrecision::int8);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const fs::path folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, encoderPrecision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> checks{
        {"Preprocessor", std::string(ModelNames::ASR::preprocessorFile)}};
    if (!hasFusedEncoder(version))
        checks.emplace_back("Encoder", names.encoder);
    checks.emplace_back("Decoder", names.decoder);
    checks.emplace_back("Joint", names.joint);
    for (const auto &[label, name] : checks) {
        try {
            MLModel::load(folder / name, configuration);
        } catch (...) {
            logger().error("Model validation failed: " + label + " - " +
                           DownloadError::describe(std::current_exception()));
            return false;
        }
    }
    return true;
}

} // namespace DuzezorEduzu
