#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

struct TdtDecoderState;

// What the sliding-window recogniser needs of the batch recogniser: one window's decode joined to the
// stream's tokens, and turning tokens into text, timings and a confidence. AsrManager is the one real
// implementation; tests stand in for it to record and script windows.
class SlidingWindowBatchRecognizer {
public:
    // One decoded window. Frames are counted from the window's first sample.
    struct WindowTranscription {
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        int encoderSequenceLength = 0;
        // Tokens (and frames) the caller takes back from the end of its transcript before appending.
        int droppedPreviousTokens = 0;
    };

    virtual ~SlidingWindowBatchRecognizer() = default;

    virtual WindowTranscription transcribeChunk(std::span<const float> samples, TdtDecoderState &decoderState,
                                                const std::vector<int> &previousTokens,
                                                const std::optional<std::vector<int>> &previousTokenTimestamps,
                                                int globalFrameOffset, bool isLastChunk,
                                                std::optional<Language> language,
                                                std::stop_token stopToken) = 0;
    virtual std::string convertTokensToText(const std::vector<int> &tokens) const = 0;
    virtual std::vector<TokenTiming> createTokenTimings(const std::vector<int> &tokens,
                                                        const std::vector<int> &timestamps,
                                                        const std::vector<float> &confidences,
                                                        const std::vector<int> &tokenDurations) const = 0;
    virtual float calculateConfidence(int tokenCount, bool isEmpty,
                                      const std::vector<float> &tokenConfidences) const = 0;
    // The version of the loaded model set; nothing while none is loaded.
    virtual std::optional<AsrModelVersion> modelVersion() const = 0;
    virtual int sampleRate() const = 0;
    virtual void cleanup() = 0;
};

} // namespace DuzezorEduzu
