#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/G2P/G2PEnvironment.h"
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"

#include <chrono>
#include <cstdio>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

namespace StoreNames = ModelNames::PocketTTS;

MLModelConfiguration storeConfiguration(MLComputeUnits units, std::optional<std::string> functionName = {}) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = std::move(functionName);
    return configuration;
}

template <class T> const T &storeRequire(const std::optional<T> &value, const char *text) {
    if (!value)
        throw PocketTTSError::modelNotFound(text);
    return *value;
}

template <class T> const T &storeRequire(const T &pointer, const char *text) {
    if (!pointer)
        throw PocketTTSError::modelNotFound(text);
    return pointer;
}

} // namespace

std::string PocketTtsModelStore::secondsSince(std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : logger_(G2PEnvironment::synthesisLogSubsystem(), "PocketTtsModelStore"),
      directory_(std::move(directory)), language_(language), precision_(precision), placement_(placement),
      computeUnits_(computeUnits) {}

PocketTtsModelStore::~PocketTtsModelStore() {
    // A fetch left by every caller may still be running on this store.
    packLoad_.stopAndWait();
    mimiEncoderFetch_.stopAndWait();
    for (auto &[name, fetch] : voiceFetches_)
        fetch.stopAndWait();
}

void PocketTtsModelStore::loadIfNeeded(const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (loaded_)
        return;
    // The download and the loads run unlocked, so other calls answer meanwhile; a pack that failed
    // halfway installs nothing, and the next call loads it again from the start. The caller's stop
    // ends its own wait.
    packLoad_.join(
        lock, options.stop,
        [this, timing = options.timing](std::stop_token shared) {
            return loadPack(ModelHub::CallOptions{shared, timing});
        },
        [this](const LoadedPack &pack) {
            installPack(pack);
            loaded_ = true;
        },
        [] { throw CancellationError(); });
}

void PocketTtsModelStore::installPack(const LoadedPack &pack) {
    stateModelsStore_ = pack.stateModels;
    condStepModel_ = pack.condStep;
    condPrefillModel_ = pack.condStep;
    flowlmStepModel_ = pack.flowlmStep;
    flowDecoderModel_ = pack.flowDecoder;
    mimiDecoderModel_ = pack.mimiDecoder;
    condLayerKeys_ = pack.condLayerKeys;
    condPrefillLayerKeys_ = pack.condLayerKeys;
    flowlmLayerKeys_ = pack.flowlmLayerKeys;
    mimiDecoderKeysCache_ = pack.mimiDecoderKeys;
    constantsBundle_ = pack.constants;
}

PocketTtsModelStore::LoadedPack PocketTtsModelStore::loadPack(const ModelHub::CallOptions &options) {
    const auto ensure = [&] {
        return PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {},
                                                         options);
    };
    const auto languageRoot = ensure();
    {
        // The downloaded folder is known at once: it is where the pack is, loaded or not.
        std::lock_guard lock(mutex_);
        languageRootDirectory_ = languageRoot;
    }
    // A cached model or constants file that looks complete but does not load (cut short, damaged) is
    // fetched once more. The constants folder itself stays: it also holds voices that the pack download
    // does not bring; only the files the constants loader reads are set aside. The state model is
    // installed by hand (the hub does not publish it): no fetch could bring it back, so it stays.
    std::vector<fs::path> models;
    for (const auto &name : ModelNames::PocketTTS::requiredModels(precision_, placement_))
        if (name != ModelNames::PocketTTS::constantsBinDir && name != ModelNames::PocketTTS::pocketStateFile)
            models.push_back(languageRoot / name);
    for (const auto &name : PocketTtsConstantsLoader::bundleFiles())
        models.push_back(languageRoot / ModelNames::PocketTTS::constantsBinDir / name);
    const CachedCopy copy{"PocketTTS " + std::string(rawValue(language_)) + " pack models", models,
                          [&] { ensure(); }, &logger_, options.stop};
    return copy.use<LoadedPack>([&] { return loadPackFrom(languageRoot); });
}

PocketTtsModelStore::LoadedPack PocketTtsModelStore::loadPackFrom(const fs::path &languageRoot) {
    LoadedPack pack;
    logger_.info("Loading PocketTTS CoreML models (language=" + std::string(rawValue(language_)) +
                 ", precision=" + (precision_ == PocketTtsPrecision::fp16 ? "fp16" : "int8") + ")...");

    if (placement_ == PocketTtsModelPlacement::aneState) {
        loadStatePipeline(languageRoot, pack);
        pack.constants =
            std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
        logger_.info("PocketTTS constants loaded");
        return pack;
    }

    const auto resolved = computeUnits_.resolved(placement_);
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    const auto start = std::chrono::steady_clock::now();
    const auto load = [&](std::string_view file, MLComputeUnits units) {
        auto model = MLModel::load(languageRoot / file, storeConfiguration(units));
        logger_.info("Loaded " + std::string(file) + " (computeUnits=" + pocketTtsLabel(units) + ")");
        return model;
    };
    auto conditioner =
        load(ane ? StoreNames::condPrefillAneFile : StoreNames::condPrefillFile, resolved.conditioner);
    auto flowLM =
        load(ane ? StoreNames::flowlmStepAneFile : StoreNames::flowlmStepFile(precision_), resolved.flowLM);
    auto flowDecoder = load(StoreNames::flowDecoderFusedFile, resolved.flowDecoder);
    auto mimi = load(StoreNames::mimiDecoderFile, resolved.mimiDecoder);

    pack.condStep = conditioner;
    pack.flowlmStep = flowLM;
    pack.flowDecoder = flowDecoder;
    pack.mimiDecoder = mimi;

    const int layers = transformerLayers(language_);
    using Kind = PocketTtsLayerKeys::ModelKind;
    if (ane) {
        pack.condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
        pack.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
    } else {
        pack.condLayerKeys = PocketTtsLayerKeys::discover(*conditioner, Kind::conditioner, layers,
                                                          std::string(StoreNames::condPrefill));
        pack.flowlmLayerKeys =
            PocketTtsLayerKeys::discover(*flowLM, Kind::flowLM, layers, std::string(StoreNames::flowlmStep));
    }
    pack.mimiDecoderKeys = PocketTtsMimiKeys::discover(*mimi);
    logger_.info("All PocketTTS models loaded in " + secondsSince(start) + "s");

    pack.constants =
        std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(languageRoot));
    logger_.info("PocketTTS constants loaded");
    return pack;
}

void PocketTtsModelStore::loadStatePipeline(const fs::path &languageRoot, LoadedPack &pack) {
    const auto start = std::chrono::steady_clock::now();
    const auto units = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    const auto file = languageRoot / StoreNames::pocketStateFile;
    auto prefill =
        MLModel::load(file, storeConfiguration(units, std::string(StoreNames::StateFunction::prefill)));
    auto generate =
        MLModel::load(file, storeConfiguration(units, std::string(StoreNames::StateFunction::generate)));
    pack.stateModels = PocketTtsStateModels{prefill, generate};
    logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" +
                 pocketTtsLabel(units) + ")");

    const auto mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    pack.mimiDecoder =
        MLModel::load(languageRoot / StoreNames::mimiDecoderFile, storeConfiguration(mimiUnits));
    pack.mimiDecoderKeys = PocketTtsMimiKeys::discover(*pack.mimiDecoder);
    logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + secondsSince(start) + "s");
}

PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    std::lock_guard lock(mutex_);
    return storeRequire(stateModelsStore_, "PocketTTS state models not loaded");
}

PocketTtsModelStore::ModelPtr PocketTtsModelStore::condStep() const {
    std::lock_guard lock(mutex_);
    return storeRequire(condStepModel_, "PocketTTS cond_step model not loaded");
}

PocketTtsModelStore::ModelPtr PocketTtsModelStore::condPrefill() const {
    std::lock_guard lock(mutex_);
    return storeRequire(condPrefillModel_, "PocketTTS cond_prefill model not loaded");
}

bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard lock(mutex_);
    return condPrefillModel_ != nullptr;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return condPrefillLayerKeys_;
}

PocketTtsModelStore::ModelPtr PocketTtsModelStore::flowlmStep() const {
    std::lock_guard lock(mutex_);
    return storeRequire(flowlmStepModel_, "PocketTTS flowlm_step model not loaded");
}

PocketTtsModelStore::ModelPtr PocketTtsModelStore::flowDecoder() const {
    std::lock_guard lock(mutex_);
    return storeRequire(flowDecoderModel_, "PocketTTS flow_decoder model not loaded");
}

PocketTtsModelStore::ModelPtr PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard lock(mutex_);
    return storeRequire(mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded");
}

std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    std::lock_guard lock(mutex_);
    return storeRequire(constantsBundle_, "PocketTTS constants not loaded");
}

PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return storeRequire(condLayerKeys_, "PocketTTS cond_step layer keys not discovered");
}

PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    std::lock_guard lock(mutex_);
    return storeRequire(flowlmLayerKeys_, "PocketTTS flowlm_step layer keys not discovered");
}

PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard lock(mutex_);
    return storeRequire(mimiDecoderKeysCache_, "PocketTTS mimi_decoder keys not discovered");
}

fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    return storeRequire(languageRootDirectory_, "PocketTTS repository not loaded");
}

PocketTtsModelStore::ModelPtr PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard lock(mutex_);
    return storeRequire(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

} // namespace DuzezorEduzu
