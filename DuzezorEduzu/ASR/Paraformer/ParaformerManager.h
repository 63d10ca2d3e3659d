#pragma once
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/Paraformer/TimestampedSegment.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu {

// Chinese speech recognition with the Paraformer models, in one pass: features, encoder frames,
// per-frame weights, integrate-and-fire into one vector per token, and one decoder call for all tokens.
// Only the first 512 feature frames (about 30 s) are recognised: longer audio is cut with a warning,
// not refused. At most 128 tokens are decoded. One recognition runs at a time per manager; model
// outputs of unexpected shapes fail with ASRError::processingFailed.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);
    ParaformerManager(const ParaformerManager &) = delete;
    ParaformerManager &operator=(const ParaformerManager &) = delete;

    // Loads (downloading and repairing as needed) the models of the precision.
    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                   DownloadProgressHandler progressHandler,
                                                   const ModelHub::CallOptions &options);

    // 16 kHz mono samples; the text may be empty.
    std::string transcribe(std::span<const float> audio);
    // Any audio file the converter reads; its errors pass through.
    std::string transcribe(const std::filesystem::path &audioURL);
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path &audioURL);

    const ParaformerModels &models() const { return models_; }

    // Pure helpers of the timestamp road.
    // Times for the decoded word pieces from a second integrate-and-fire over the weights (20 ms steps),
    // each snapped to a voiced stretch of the audio's energy; "@@" pieces joined with the next.
    static std::vector<TimestampedSegment> placeTokens(const std::vector<std::string> &tokens,
                                                       const std::vector<float> &alphas,
                                                       std::span<const float> audio);
    // Fires of a plain integrate-and-fire over weights: an index each time the running sum reaches the
    // threshold, after which one whole unit is taken off; at most one fire per index.
    static std::vector<int> cifWoHiddenFireIndices(const std::vector<float> &alphas, float threshold);
    // Root mean square of each whole hop of sampleRate * hopSec samples (truncated; at least 1); none
    // when the hop is as long as the audio. A hop that is not a number is refused (NumberError).
    static std::vector<float> energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec);
    // Centred moving mean over window / 2 values on each side, read from the unsmoothed input.
    static std::vector<float> smooth(const std::vector<float> &values, int window);
    // The sorted value at index (count - 1) * q, truncated and clamped to the list; 0 for no values. A
    // q that is not a number is refused (NumberError).
    static float percentile(std::vector<float> values, float q);

private:
    // What the decoder gave, with the weights the timestamps need; no logits when no token fired.
    struct Recognition {
        std::shared_ptr<platform::coreml::MLMultiArray> logits;
        int tokenCount = 0;
        std::vector<float> alphas;
    };
    Recognition recognise(std::span<const float> audio) const;

    std::shared_ptr<platform::coreml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::shared_ptr<platform::coreml::MLMultiArray> runEncoder(const platform::coreml::MLMultiArray &features,
                                                               int validLen, int bucket) const;
    std::vector<float> runCifAlphas(const std::shared_ptr<platform::coreml::MLMultiArray> &encOut,
                                    int validLen) const;
    static std::vector<std::vector<float>> rows(const platform::coreml::MLMultiArray &of, int count, int dim);
    std::shared_ptr<platform::coreml::MLMultiArray> runDecoder(const std::vector<std::vector<float>> &encRows,
                                                               int validLen,
                                                               const std::vector<std::vector<float>> &embeds,
                                                               int tokenCount) const;
    std::string decode(const platform::coreml::MLMultiArray &logits, int tokenCount) const;
    std::vector<TimestampedSegment> decodeWithTimestamps(const platform::coreml::MLMultiArray &logits,
                                                         int tokenCount, const std::vector<float> &alphas,
                                                         std::span<const float> audio) const;

    std::mutex operationLock_;
    const ParaformerModels models_;
};

} // namespace DuzezorEduzu
