#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h"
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
#include <string_view>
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
class AsrManager : public SlidingWindowBatchRecognizer {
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
                         std::optional<Language> language, std::stop_token stopToken);
    ASRResult transcribe(const platform::audio::PCMBuffer &buffer, TdtDecoderState &decoderState,
                         std::optional<Language> language, std::stop_token stopToken);
    ASRResult transcribe(const std::filesystem::path &file, TdtDecoderState &decoderState,
                         std::optional<Language> language, std::stop_token stopToken);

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
    std::optional<AsrModelVersion> modelVersion() const override;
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

    // Decodes one window (at most one model window of samples) and joins it to the stream's tokens so
    // far: the previous window's trailing word is decoded again here, the better of its two versions is
    // kept, and tokens repeating accepted ones are left out. `previousTokenTimestamps` are stream-global
    // encoder frames; `globalFrameOffset` is the window's first frame in the stream. The decoder state
    // is carried in and out. Fails with the inference's errors; a stop request cancels the decode.
    // One window at a time per manager: a second caller waits until the first window is decoded.
    WindowTranscription transcribeChunk(std::span<const float> samples, TdtDecoderState &decoderState,
                                        const std::vector<int> &previousTokens,
                                        const std::optional<std::vector<int>> &previousTokenTimestamps,
                                        int globalFrameOffset, bool isLastChunk,
                                        std::optional<Language> language,
                                        std::stop_token stopToken) override;

    // Token post-processing with this manager's vocabulary and logger.
    std::string convertTokensToText(const std::vector<int> &tokens) const override;
    std::vector<TokenTiming> createTokenTimings(const std::vector<int> &tokens, const std::vector<int> &timestamps,
                                                const std::vector<float> &confidences,
                                                const std::vector<int> &tokenDurations) const override;
    float calculateConfidence(int tokenCount, bool isEmpty,
                              const std::vector<float> &tokenConfidences) const override;
    int sampleRate() const override { return config_.sampleRate; }

    // Word pieces at a window seam. A piece is "marked" when it begins with the word-start marker or a
    // space; "'", "’" and "-" alone are joiners. A token without a vocabulary entry is the empty piece.
    struct SeamWord {
        std::string core;
        int frame = 0;
        bool operator==(const SeamWord &) const = default;
    };
    struct FinalWindowSeam {
        std::vector<int> previousTokens;
        std::vector<int> previousTimestamps; // global frames
        int trailingWordStart = 0;
        std::vector<int> currentTokens;
        std::vector<int> currentTimestamps; // global frames
        std::vector<std::string> currentPieces;
        std::vector<std::string> previousPieces;
        std::vector<std::string> suppressedPieces;
        std::vector<int> suppressedTimestamps; // global frames
        int jitterFrames = 5;
        int frameTolerance = 10;
    };
    struct SeamDecision {
        int droppedPrevious = 0;
        int droppedCurrent = 0;
        bool operator==(const SeamDecision &) const = default;
    };

    // The pieces joined, lower-cased, with markers as spaces and "’" as "'", trimmed of horizontal
    // whitespace and punctuation at both ends (may be empty).
    static std::string wordCore(std::span<const std::string> pieces);
    // The last marked piece, unless there is none or it is the first piece.
    static std::optional<int> trailingWordStartIndex(const std::vector<std::string> &pieces);
    // Not empty after dropping one leading marker and trimming, and punctuation only.
    static bool isPunctuationPiece(std::string_view piece);
    // A marked piece that is not punctuation, or a marked joiner followed by an unmarked word piece; false
    // for a position outside the pieces.
    static bool startsWordPiece(const std::vector<std::string> &in, int at);
    // The exclusive end of the word starting at `from`; std::out_of_range naming `from` outside the pieces.
    static int wordExtent(const std::vector<std::string> &in, int from);
    // The words among the first `upTo` pieces (and frames), each with the frame of its first piece;
    // words with an empty core are kept.
    static std::vector<SeamWord> words(const std::vector<std::string> &in, const std::vector<int> &timestamps,
                                       int upTo);
    // The pieces of the first word; empty when no piece starts one.
    static std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);
    // How many trailing previous tokens to drop (the whole trailing word or none) and how many leading
    // current tokens repeat what is kept. (0, 0) for inconsistent inputs.
    static SeamDecision reconcileFinalWindowSeam(const FinalWindowSeam &seam);

    // Empties the shared array cache; models, vocabulary and configuration stay.
    void reset();
    // Drops the models and empties the shared array cache; vocabulary and options stay.
    void cleanup() override;

private:
    void adopt(const AsrModels &models); // callers hold mutex_

    const AppLogger logger_;
    const ASRConfig config_;
    AudioConverter audioConverter_;
    ProgressEmitter progressEmitter_;

    // Held for a whole transcribeChunk; never taken by anything it calls.
    std::mutex windowMutex_;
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
