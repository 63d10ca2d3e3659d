#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/PocketTtsModelPlacement.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/PocketTtsPrecision.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerTypes.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsComputeUnits.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsLanguage.h"
#include "platform/sys/ResetCount.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

class PocketTtsModelStore;

// The public PocketTTS interface over one language pack: one-shot synthesis to WAV bytes or a file,
// frame streaming, incremental sessions and voice cloning. The mutex guards the fields only; audio is
// generated outside it with the store passed along, so several calls run side by side.
class PocketTtsManager {
public:
    PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                     std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                     PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits);
    PocketTtsManager(const PocketTtsManager &) = delete;
    PocketTtsManager &operator=(const PocketTtsManager &) = delete;

    bool isAvailable() const;
    PocketTtsLanguage language() const { return language_; }

    // Loads the pack (downloading what is missing); a failure leaves the manager as it was. A cleanup()
    // while it runs wins: the call then throws and the manager stays uninitialised.
    void initialize(const ModelHub::CallOptions &options);

    // A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h).
    // (Sessions take pieces of text as they come; a blank piece there is simply skipped.)
    // A voice left out (std::nullopt) is the current default voice.
    // The caller's stop ends a one-shot synthesis in its voice fetch or before its next model step, as
    // CancellationError; a stopped synthesis returns no audio.
    std::vector<uint8_t> synthesize(const std::string &text, const std::optional<std::string> &voice,
                                    float temperature, bool deEss, int maxTokensPerChunk,
                                    std::stop_token stop);
    std::vector<uint8_t> synthesize(const std::string &text, const PocketTtsVoiceData &voiceData,
                                    float temperature, bool deEss, int maxTokensPerChunk,
                                    std::stop_token stop);
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(const std::string &text,
                                                             const std::optional<std::string> &voice,
                                                             float temperature, bool deEss,
                                                             int maxTokensPerChunk, std::stop_token stop);
    // Voice and set-up failures are thrown here; failures while generating end the stream. The stop ends
    // the voice fetch; the stream returned is stopped by its own cancel().
    PocketTtsFrameStream synthesizeStreaming(const std::string &text, const std::optional<std::string> &voice,
                                             float temperature, int maxTokensPerChunk, std::stop_token stop);
    PocketTtsFrameStream synthesizeStreaming(const std::string &text, const PocketTtsVoiceData &voiceData,
                                             float temperature, int maxTokensPerChunk);
    // The stop ends the voice fetch; the session returned is stopped by its own cancel().
    std::shared_ptr<PocketTtsSession> makeSession(const std::optional<std::string> &voice, float temperature,
                                                  std::optional<uint64_t> seed, std::stop_token stop);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData &voiceData, float temperature,
                                                  std::optional<uint64_t> seed);
    // Synthesises first, then replaces the file through a temporary one beside it: a failed or stopped
    // call leaves an existing file as it was.
    void synthesizeToFile(const std::string &text, const std::filesystem::path &outputURL,
                          const std::optional<std::string> &voice, float temperature, bool deEss,
                          int maxTokensPerChunk, std::stop_token stop);

    void setDefaultVoice(const std::string &voice);
    // Synthesis refuses until the next initialize(); the store keeps what it loaded.
    void cleanup();

    // Cloning works whether or not the manager is initialised. The stop ends the encoder's fetch and load.
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path &audioFile, std::stop_token stop);
    PocketTtsVoiceData cloneVoice(const std::vector<float> &samples, std::stop_token stop);
    void saveClonedVoice(const PocketTtsVoiceData &voice, const std::filesystem::path &to);
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path &audioFile,
                                        const std::filesystem::path &to, std::stop_token stop);
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path &from);

private:
    // The store after the initialisation check.
    std::shared_ptr<PocketTtsModelStore> initializedStore() const;
    std::string resolvedVoice(const std::optional<std::string> &voice) const;
    std::shared_ptr<PocketTtsSession> buildSession(const std::shared_ptr<PocketTtsModelStore> &store,
                                                   const PocketTtsVoiceData &voiceData, float temperature,
                                                   std::optional<uint64_t> seed);

    mutable std::mutex mutex_;
    AppLogger logger_;
    const std::shared_ptr<PocketTtsModelStore> modelStore_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    // Advanced by cleanup(); an initialize() begun before it publishes nothing.
    platform::sys::ResetCount cleanups_;
    const PocketTtsLanguage language_;
};

} // namespace DuzezorEduzu
