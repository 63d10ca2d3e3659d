#pragma once
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceConfig.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceTranscription.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu {

// Multilingual speech recognition with the SenseVoice models: features, one encoder call with the two
// query ids, greedy CTC, and the "<|...|>" tags split off the text. Only the first 1800 feature frames
// are recognised: longer audio is cut with a warning, not refused. One recognition runs at a time per
// manager; model outputs of unexpected shapes fail with ASRError::processingFailed.
class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, int32_t language = SenseVoiceConfig::defaultLanguage,
                      int32_t textNorm = SenseVoiceConfig::defaultTextNorm);
    SenseVoiceManager(const SenseVoiceManager &) = delete;
    SenseVoiceManager &operator=(const SenseVoiceManager &) = delete;

    // Loads (downloading and repairing as needed) the models, with the default query ids.
    static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                   DownloadProgressHandler progressHandler,
                                                   const ModelHub::CallOptions &options);

    SenseVoiceTranscription transcribeDetailed(std::span<const float> audio);
    std::string transcribe(std::span<const float> audio);
    // Any audio file the converter reads; its errors pass through.
    std::string transcribe(const std::filesystem::path &audioURL);

    // The tags of a raw text, the text without them (spaces and tabs trimmed at both ends), and the
    // first language tag ("zh", "en", "yue", "ja", "ko", "nospeech"), else the first tag.
    static SenseVoiceTranscription splitTags(const std::string &raw);
    // Blanks (0) dropped and repeats collapsed; a blank between two equal ids keeps both.
    static std::vector<int> collapse(const std::vector<int> &ids);

    const SenseVoiceModels &models() const { return models_; }
    int32_t language() const { return language_; }
    int32_t textNorm() const { return textNorm_; }

private:
    std::shared_ptr<platform::coreml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    // The logits and the number of positions worth reading.
    std::pair<std::shared_ptr<platform::coreml::MLMultiArray>, int>
    runEncoder(const platform::coreml::MLMultiArray &features) const;
    std::string decodeRaw(const platform::coreml::MLMultiArray &logits, int validFrames) const;

    std::mutex operationLock_;
    const SenseVoiceModels models_;
    const int32_t language_;
    const int32_t textNorm_;
};

} // namespace DuzezorEduzu
