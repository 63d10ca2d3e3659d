#pragma once

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"
#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "platform/coreml/MLFeatureProvider.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

/// What the decoder needs besides the encoder output; handed through unchanged.
struct DecoderArguments {
    int contextFrameAdjustment = 0;
    bool isLastChunk = true;
    int globalFrameOffset = 0;
    std::optional<Language> language;
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<int> initialTimeIndexOverride;
};

struct InferenceResult {
    TdtHypothesis hypothesis;
    int encoderSequenceLength = 0;
};

/// One window of 16 kHz samples through the manager's preprocessor, encoder and TDT decoder, with the
/// empty-decode recovery around it.
namespace AsrInferencePipeline {

/// Runs one pass; when audio that holds sound decodes to nothing (v3 family only), retries under the
/// recovery length policies and adopts the first credible retry, state included.
/// `originalLength`: real samples at the start (absent: all). `actualAudioFrames`: frames of real audio
/// (absent: computed). A stop request fails with CancellationError before a model prediction.
InferenceResult executeMLInferenceWithTimings(AsrManager &manager, std::span<const float> samples,
                                              std::optional<int> originalLength,
                                              std::optional<int> actualAudioFrames,
                                              TdtDecoderState &decoderState,
                                              const DecoderArguments &arguments,
                                              std::stop_token stopToken);

/// "audio_signal" [1, n] float (pooled in the shared cache) and "audio_length" [1] int32 holding
/// `actualLength`, else n.
std::shared_ptr<platform::coreml::MLFeatureProvider>
preparePreprocessorInput(std::span<const float> samples, std::optional<int> actualLength = std::nullopt);

/// The named multi-array output, read through the checked reader: ASRError::processingFailed(errorMessage)
/// when missing or not an array, and errorMessage + ": " + the refusal when it holds a value `allowed`
/// refuses. Its shape is the caller's to compare.
std::shared_ptr<platform::coreml::MLMultiArray>
extractFeatureValue(const platform::coreml::MLFeatureProvider &from, const std::string &key,
                    const std::string &errorMessage, OutputValues allowed = OutputValues::finite);

/// Each (key, errorSuffix) pair as above, the message being "Missing or invalid " + key + errorSuffix.
std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>
extractFeatureValues(const platform::coreml::MLFeatureProvider &from,
                     const std::vector<std::pair<std::string, std::string>> &keys);

/// One pass under `lengthPolicy`.
InferenceResult runInference(AsrManager &manager, std::span<const float> samples,
                             std::optional<int> originalLength, std::optional<int> actualAudioFrames,
                             InferenceLengthPolicy lengthPolicy, TdtDecoderState &decoderState,
                             const DecoderArguments &arguments, std::stop_token stopToken);

/// The preprocessor output itself when it holds every input the encoder declares; otherwise a provider
/// taking each declared input from the output, else from the preprocessor's own input.
std::shared_ptr<platform::coreml::MLFeatureProvider>
prepareEncoderInput(const platform::coreml::MLModel &encoder,
                    const std::shared_ptr<platform::coreml::MLFeatureProvider> &preprocessorOutput,
                    const std::shared_ptr<platform::coreml::MLFeatureProvider> &originalInput);

/// The input with "mel_length" set to the frame count of a three-dimensional "mel"; unchanged otherwise.
std::shared_ptr<platform::coreml::MLFeatureProvider>
declaringFullMelLength(const std::shared_ptr<platform::coreml::MLFeatureProvider> &input);

/// A retried hypothesis counts when it has at least two tokens of mean confidence 0.7 or more.
bool recoveryIsCredible(const TdtHypothesis &hypothesis);

} // namespace AsrInferencePipeline
} // namespace DuzezorEduzu
