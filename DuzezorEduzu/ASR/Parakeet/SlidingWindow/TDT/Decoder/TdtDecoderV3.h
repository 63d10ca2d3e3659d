#pragma once

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace DuzezorEduzu {

/// Token ids of common English words in the multilingual vocabulary, kept out of French output.
const std::set<int> &englishBlocklistIds();

/// Greedy token-and-duration transducer decoding of one encoder output.
struct TdtDecoderV3 {
    AppLogger logger;
    ASRConfig config;
    TdtModelInference modelInference;

    TdtDecoderV3(ASRConfig config, AppLogger logger = AppLogger("TDT"),
                 TdtModelInference modelInference = {});

    /// Decodes `encoderOutput` ([1, hidden, frames] or [1, frames, hidden]) with the prediction network
    /// and the joint network, carrying `decoderState` in and out. `vocabulary` and `punctuationTokenIds`
    /// may be null (no vocabulary; the default punctuation ids). A stop request ends the call with
    /// CancellationError.
    TdtHypothesis decodeWithTimings(
        const std::shared_ptr<platform::coreml::MLMultiArray> &encoderOutput, int encoderSequenceLength,
        int actualAudioFrames, const platform::coreml::MLModel &decoderModel,
        const platform::coreml::MLModel &jointModel, TdtDecoderState &decoderState,
        int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
        std::optional<Language> language, const Vocabulary *vocabulary,
        const std::set<int> *punctuationTokenIds,
        std::optional<int> emitTokensAfterGlobalFrame,
        std::optional<int> initialTimeIndexOverride, std::stop_token stopToken);

    /// Replaces a label whose piece is not in the language's script by the best top-K entry that is.
    static void tokenLanguageFilter(int &label, float &score, const std::optional<std::vector<int>> &topKIds,
                                    const std::optional<std::vector<float>> &topKLogits,
                                    std::optional<Language> language, const Vocabulary *vocabulary,
                                    int blankId);

    /// For French: replaces a blocklisted English label by the best Latin-script top-K entry.
    static void applyEnglishBlocklist(int &label, float &score, const std::vector<int> &topKIds,
                                      const std::vector<float> &topKLogits, const Vocabulary &vocabulary,
                                      int blankId);
};

/// Configuration for the version-2 models, whose blank id is 1024.
struct TdtDecoderV2 {
    ASRConfig config;
    explicit TdtDecoderV2(const ASRConfig &config);
};

} // namespace DuzezorEduzu
