#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/PocketTtsModelPlacement.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/PocketTtsPrecision.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateModels.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsComputeUnits.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsLanguage.h"
#include "platform/sys/LoadInFlight.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// Everything one language pack needs at run time: its models, constants, discovered feature names,
// resolved voices and the optional voice-cloning encoder. Loads once and keeps it all. One mutex
// guards the state; it is never held while the pack, a voice or the encoder is fetched or loaded (an
// overlapping first load joins the running one), nor while a model predicts.
class PocketTtsModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits);
    ~PocketTtsModelStore();

    // Downloads what is missing and loads the pack once; later calls return at once.
    void loadIfNeeded(const ModelHub::CallOptions &options);

    PocketTtsStateModels stateModels() const;
    ModelPtr condStep() const;
    ModelPtr condPrefill() const;
    bool hasCondPrefill() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    ModelPtr flowlmStep() const;
    ModelPtr flowDecoder() const;
    ModelPtr mimiDecoder() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    std::filesystem::path repoDir() const;

    // The voice by name, fetched when the pack lacks it; cached under the name as asked.
    std::shared_ptr<const PocketTtsVoiceData> voiceData(const std::string &name, std::stop_token stop);

    void loadMimiEncoderIfNeeded(std::stop_token stop);
    ModelPtr mimiEncoder() const;
    // Whether an encoder is on disk for this pack; loads nothing.
    bool isMimiEncoderAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path &audioFile);
    PocketTtsVoiceData cloneVoice(const std::vector<float> &samples);

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits &computeUnits() const { return computeUnits_; }

private:
    friend struct PocketTtsModelStoreInternals; // the tests' window into the loads in flight

    // Load times as the log lines print them: "%.2f" seconds.
    static std::string secondsSince(std::chrono::steady_clock::time_point start);
    // What one pack load got, installed at once under the mutex.
    struct LoadedPack {
        std::optional<PocketTtsStateModels> stateModels;
        ModelPtr condStep;
        ModelPtr flowlmStep;
        ModelPtr flowDecoder;
        ModelPtr mimiDecoder;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        std::optional<PocketTtsMimiKeys> mimiDecoderKeys;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
    };
    // These run with the mutex released; loadPack fetches a cached model that does not load once more.
    LoadedPack loadPack(const ModelHub::CallOptions &options);
    LoadedPack loadPackFrom(const std::filesystem::path &languageRoot);
    void loadStatePipeline(const std::filesystem::path &languageRoot, LoadedPack &pack);
    void installPack(const LoadedPack &pack);
    // The encoder and, when it applies, the projection, checked for a voice that cloning can place.
    std::pair<ModelPtr, std::optional<PocketTtsVoiceCloner::SpeakerProjection>> cloningInputs();
    // Downloads when missing and loads the pack's own encoder or the shared one (true: the pack's own).
    std::pair<ModelPtr, bool> fetchMimiEncoder(std::stop_token stop) const;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path &file,
                                                   std::size_t expectedCount) const;

    mutable std::mutex mutex_;
    AppLogger logger_;
    bool loaded_ = false; // set only once every step of the pack load succeeded
    platform::sys::LoadInFlight<LoadedPack> packLoad_;
    // Fetches running without the mutex, so a second caller for the same one waits for its result.
    std::map<std::string, platform::sys::LoadInFlight<std::shared_ptr<const PocketTtsVoiceData>>>
        voiceFetches_;
    platform::sys::LoadInFlight<std::pair<ModelPtr, bool>> mimiEncoderFetch_;
    ModelPtr condStepModel_;
    ModelPtr condPrefillModel_;
    ModelPtr flowlmStepModel_;
    ModelPtr flowDecoderModel_;
    ModelPtr mimiDecoderModel_;
    ModelPtr mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
    std::optional<PocketTtsStateModels> stateModelsStore_;
    std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle_;
    std::map<std::string, std::shared_ptr<const PocketTtsVoiceData>> voiceCache_;
    std::optional<std::filesystem::path> languageRootDirectory_;
    std::optional<PocketTtsLayerKeys> condLayerKeys_;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys_;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys_;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeysCache_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsLanguage language_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
};

} // namespace DuzezorEduzu
