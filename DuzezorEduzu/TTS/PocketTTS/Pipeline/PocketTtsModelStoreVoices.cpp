#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"

#include <chrono>
#include <cstring>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

namespace VoiceNames = ModelNames::PocketTTS;

constexpr std::size_t storeProjectionCount = PocketTtsResourceDownloader::projectionFloatCount;

bool voicesExists(const fs::path &path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool isSixLayerNonEnglish(PocketTtsLanguage language) {
    return language != PocketTtsLanguage::english && transformerLayers(language) == 6;
}

std::string garbledCloneText(PocketTtsLanguage language) {
    const std::string pack(rawValue(language));
    return "PocketTTS live voice cloning for the " + pack +
           " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable \u2014 the "
           "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the encoder "
           "can be "
           "downloaded, or use the 24-layer variant (" +
           pack + "_24l).";
}

} // namespace

std::shared_ptr<const PocketTtsVoiceData> PocketTtsModelStore::voiceData(const std::string &name,
                                                                         std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (const auto cached = voiceCache_.find(name); cached != voiceCache_.end())
        return cached->second;
    const auto pending = voiceFetches_.find(name);
    const bool joining = pending != voiceFetches_.end() && pending->second.running();
    if (!joining && !languageRootDirectory_)
        throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    const fs::path languageRoot = languageRootDirectory_.value_or(fs::path());
    // The caller's stop ends its own wait; the fetch stops only when no caller still waits for it.
    return voiceFetches_[name].join(
        lock, stop,
        [name, language = language_, languageRoot](std::stop_token shared) {
            return std::make_shared<const PocketTtsVoiceData>(
                PocketTtsResourceDownloader::ensureVoice(name, language, languageRoot, shared));
        },
        [this, name](const std::shared_ptr<const PocketTtsVoiceData> &voice) { voiceCache_[name] = voice; },
        [] { throw CancellationError(); });
}

void PocketTtsModelStore::loadMimiEncoderIfNeeded(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (mimiEncoderModel_)
        return;
    mimiEncoderFetch_.join(
        lock, stop, [this](std::stop_token shared) { return fetchMimiEncoder(shared); },
        [this](const std::pair<ModelPtr, bool> &encoder) {
            mimiEncoderModel_ = encoder.first;
            mimiEncoderIsPackLocal_ = encoder.second;
        },
        [] { throw CancellationError(); });
}

std::pair<PocketTtsModelStore::ModelPtr, bool>
PocketTtsModelStore::fetchMimiEncoder(std::stop_token stop) const {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits =
        computeUnits_.mimiEncoder.value_or(platform::coreml::MLComputeUnits::cpuAndGPU);

    if (language_ != PocketTtsLanguage::english) {
        if (const auto packEncoder =
                PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, stop)) {
            logger_.info("Loading pack-local Mimi encoder (" + std::string(rawValue(language_)) + ")...");
            const auto start = std::chrono::steady_clock::now();
            const CachedCopy copy{
                "PocketTTS " + std::string(rawValue(language_)) + " Mimi encoder",
                {*packEncoder},
                [&] { PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, stop); },
                &logger_,
                stop};
            auto model = copy.use<ModelPtr>(
                [&] { return platform::coreml::MLModel::load(*packEncoder, configuration); });
            logger_.info("Mimi encoder loaded in " + secondsSince(start) + "s");
            return {std::move(model), true};
        }
    }
    const auto shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, stop);
    logger_.info("Loading Mimi encoder for voice cloning...");
    const auto start = std::chrono::steady_clock::now();
    // A cached encoder that does not load (cut short, damaged) is fetched once more, not kept failing.
    const CachedCopy copy{"PocketTTS Mimi encoder",
                          {shared},
                          [&] { PocketTtsResourceDownloader::ensureMimiEncoder(directory_, stop); },
                          &logger_,
                          stop};
    auto model = copy.use<ModelPtr>([&] { return platform::coreml::MLModel::load(shared, configuration); });
    logger_.info("Mimi encoder loaded in " + secondsSince(start) + "s");
    return {std::move(model), false};
}

bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard lock(mutex_);
    if (!languageRootDirectory_)
        return false;
    if (voicesExists(*languageRootDirectory_ / VoiceNames::mimiEncoderV3File))
        return true;
    return voicesExists(languageRootDirectory_->parent_path().parent_path() / VoiceNames::mimiEncoderFile);
}

std::pair<PocketTtsModelStore::ModelPtr, std::optional<PocketTtsVoiceCloner::SpeakerProjection>>
PocketTtsModelStore::cloningInputs() {
    std::lock_guard lock(mutex_);
    if (!mimiEncoderModel_)
        throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    if (mimiEncoderIsPackLocal_)
        return {mimiEncoderModel_, std::nullopt};
    auto projection = loadSpeakerProjection();
    // The shared encoder without re-projection is known to garble these packs: refuse instead of
    // handing back a voice that only looks cloned.
    if (!projection && isSixLayerNonEnglish(language_))
        throw PocketTTSError::processingFailed(garbledCloneText(language_));
    return {mimiEncoderModel_, std::move(projection)};
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path &audioFile) {
    const auto [encoder, projection] = cloningInputs();
    return PocketTtsVoiceCloner::cloneVoice(audioFile, *encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const std::vector<float> &samples) {
    const auto [encoder, projection] = cloningInputs();
    return PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    if (speakerProjectionCache_)
        return speakerProjectionCache_;
    if (!languageRootDirectory_)
        return std::nullopt;
    const auto repoFolder = languageRootDirectory_->parent_path().parent_path();
    if (auto pinv = loadFloatBin(repoFolder / VoiceNames::encoderRecoverPinvFile, storeProjectionCount)) {
        if (auto target = loadFloatBin(*languageRootDirectory_ / VoiceNames::constantsBinDir /
                                           VoiceNames::speakerProjWeightFile,
                                       storeProjectionCount)) {
            speakerProjectionCache_ =
                PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
            return speakerProjectionCache_;
        }
    }
    const std::string pack(rawValue(language_));
    if (isSixLayerNonEnglish(language_))
        logger_.warning(garbledCloneText(language_));
    else if (transformerLayers(language_) == 24)
        logger_.warning(
            "PocketTTS speaker projection assets missing for " + pack +
            " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in "
            "constants_bin). Live voice cloning will not place the voice correctly until they are "
            "available.");
    return std::nullopt;
}

std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path &file,
                                                                    std::size_t expectedCount) const {
    std::string bytes;
    try {
        bytes = readFileContents(file);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    if (bytes.size() != expectedCount * sizeof(float)) {
        logger_.warning("PocketTTS projection file " + file.filename().string() + " has " +
                        std::to_string(bytes.size()) + " bytes, expected " +
                        std::to_string(expectedCount * sizeof(float)) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    std::memcpy(values.data(), bytes.data(), bytes.size()); // little-endian on every host we build for
    return values;
}

} // namespace DuzezorEduzu
