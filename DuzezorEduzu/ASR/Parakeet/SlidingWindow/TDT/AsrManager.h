#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/ASR/ProgressEmitter.h"
#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml {
class MLModel;
}
namespace platform::audio {
class PCMBuffer;
}

namespace DuzezorEduzu {

struct TdtDecoderState;

// Holds one loaded Parakeet model set with its vocabulary and configuration; batch recognition runs
// on it. Operations run one at a time; model objects are shared, never copied.
class AsrManager {
public:
    using MLModelPtr = std::shared_ptr<platform::coreml::MLModel>;
    using MLMultiArray = platform::coreml::MLMultiArray;
    using MLMultiArrayDataType = platform::coreml::MLMultiArrayDataType;

    // Prewarms the shared array cache and opens a progress stream. Never fails.
    explicit AsrManager(ASRConfig config = ASRConfig::defaults(),
                        std::optional<AsrModels> models = std::nullopt);
    AsrManager(const AsrManager &) = delete;
    AsrManager &operator=(const AsrManager &) = delete;

    // Batch transcription of at most one model window; defined with the inference pipeline.
    ASRResult transcribe(std::span<const float> samples, TdtDecoderState &decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stopToken = {});
    ASRResult transcribe(const platform::audio::PCMBuffer &buffer, TdtDecoderState &decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stopToken = {});
    ASRResult transcribe(const std::filesystem::path &file, TdtDecoderState &decoderState,
                         std::optional<Language> language = std::nullopt, std::stop_token stopToken = {});

    const AppLogger &logger() const { return logger_; }
    const ASRConfig &config() const { return config_; }

    MLModelPtr preprocessorModel() const;
    void setPreprocessorModel(MLModelPtr model);
    MLModelPtr encoderModel() const;
    void setEncoderModel(MLModelPtr model);
    MLModelPtr decoderModel() const;
    void setDecoderModel(MLModelPtr model);
    MLModelPtr jointModel() const;
    void setJointModel(MLModelPtr model);
    std::optional<AsrModels> asrModels() const;
    void setAsrModels(std::optional<AsrModels> models);
    Vocabulary vocabulary() const;
    void setVocabulary(Vocabulary vocabulary);
    std::set<int> punctuationTokenIds() const;
    void setPunctuationTokenIds(std::set<int> ids);
    // Made on first read; the same object afterwards. Output backings start empty.
    std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptions();
    void setPredictionOptions(std::shared_ptr<platform::coreml::MLPredictionOptions> options);

    // Derived properties read by the long-audio chunking.
    int decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    bool melChunkContext() const;
    int parallelChunkConcurrency() const;
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
    bool seamGapRepair() const { return config_.seamGapRepair; }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }
    bool isAvailable() const;

    // Takes the set over (no validation); replaces any earlier set entirely.
    void loadModels(const AsrModels &models);
    // A manager sharing this one's model set; null when none is loaded.
    std::shared_ptr<AsrManager> makeWorkerClone() const;
    // The progress emitter's current stream, started (with 0.0) when there is none.
    ProgressEmitter::Stream transcriptionProgressStream();
    ProgressEmitter &progressEmitter() { return progressEmitter_; }

    // A new array of the shape and type with `value` at flat index 0.
    static std::shared_ptr<MLMultiArray> createScalarArray(int value, const std::vector<int64_t> &shape,
                                                           MLMultiArrayDataType dataType);

    // Empties the shared array cache; models, vocabulary and configuration stay.
    void reset();
    // Drops the models and empties the shared array cache; vocabulary and options stay.
    void cleanup();

private:
    void adopt(const AsrModels &models); // callers hold mutex_

    const AppLogger logger_;
    const ASRConfig config_;
    AudioConverter audioConverter_;
    ProgressEmitter progressEmitter_;

    mutable std::mutex mutex_;
    MLModelPtr preprocessorModel_;
    MLModelPtr encoderModel_;
    MLModelPtr decoderModel_;
    MLModelPtr jointModel_;
    std::optional<AsrModels> asrModels_;
    Vocabulary vocabulary_;
    std::set<int> punctuationTokenIds_;
    std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptions_;
};

} // namespace DuzezorEduzu
