#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecodingPass.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

float tdtClampedConfidence(float probability) {
    return std::isfinite(probability) ? std::clamp(probability, 0.0f, 1.0f) : 0.0f;
}

namespace {

void throwIfTdtCancelled(const std::stop_token &stopToken) {
    if (stopToken.stop_requested()) {
        throw CancellationError();
    }
}

// A frame plus a duration bin, held inside the int range: a bin past the end of any audio ends the walk
// rather than wrapping round to a frame before its start.
int advancedFrame(int frame, int duration) {
    return static_cast<int>(std::clamp<std::int64_t>(
        std::int64_t{frame} + duration, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

TdtDecodingPass::TdtDecodingPass(const TdtConfig &tdt, int encoderHiddenSize,
                                 TdtModelInference &modelInference, const EncoderFrameView &frames,
                                 const MLModel &decoderModel, const MLModel &jointModel,
                                 TdtDecoderState &state, Request request)
    : tdt_(tdt), modelInference_(modelInference), frames_(frames), decoderModel_(decoderModel),
      jointModel_(jointModel), state_(state), request_(std::move(request)), lastFrame_(request_.end - 1),
      lastToken_(state.lastToken), next_(request_.start), jointFrame_(std::min(lastFrame_, request_.start)) {
    targets_ = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::Int32);
    targetLength_ = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::Int32);
    targetLength_->dataPointer<std::int32_t>()[0] = 1;
    encoderStep_ =
        ANEMemoryUtils::createAlignedArray({1, encoderHiddenSize, 1}, MLMultiArrayDataType::Float32, true);
    decoderStep_ = ANEMemoryUtils::createAlignedArray({1, ASRConstants::decoderHiddenSize, 1},
                                                      MLMultiArrayDataType::Float32, true);
    jointInput_ = std::make_unique<ReusableJointInputProvider>(encoderStep_, decoderStep_);
    const std::vector<std::int64_t> scalar{1, 1, 1};
    tokenIdBacking_ = std::make_shared<MLMultiArray>(scalar, MLMultiArrayDataType::Int32);
    tokenProbBacking_ = std::make_shared<MLMultiArray>(scalar, MLMultiArrayDataType::Float32);
    durationBacking_ = std::make_shared<MLMultiArray>(scalar, MLMultiArrayDataType::Int32);
    encoderDestPtr_ = encoderStep_->dataPointer<float>();
    encoderDestStride_ = encoderStep_->strides()[1];
}

std::shared_ptr<MLMultiArray> TdtDecodingPass::runPredictionNetwork(int token) {
    targets_->dataPointer<std::int32_t>()[0] = token;
    MLDictionaryFeatureProvider input(std::map<std::string, MLFeatureValue>{
        {"targets", MLFeatureValue::withMultiArray(targets_)},
        {"target_length", MLFeatureValue::withMultiArray(targetLength_)},
        {"h_in", MLFeatureValue::withMultiArray(state_.hiddenState)},
        {"c_in", MLFeatureValue::withMultiArray(state_.cellState)},
    });
    // The model writes the new LSTM state straight into the state's own arrays.
    auto &options = modelInference_.predictionOptions;
    options.outputBackings.clear();
    const auto &declared = decoderModel_.modelDescription().outputDescriptionsByName;
    if (declared.contains("h_out")) {
        options.outputBackings.emplace("h_out", state_.hiddenState);
    }
    if (declared.contains("c_out")) {
        options.outputBackings.emplace("c_out", state_.cellState);
    }
    const auto output = decoderModel_.prediction(input, options);
    if (!output) {
        throw ASRError::processingFailed("Invalid decoder output");
    }
    const FiniteOutputReader outputs(*output, [](const OutputRefusal &refusal) {
        throw ASRError::processingFailed("Invalid decoder output: " + refusal.text);
    });
    // The projection is read as [1, hidden, 1] or [1, 1, hidden], whichever the model returns.
    constexpr std::int64_t hidden = ASRConstants::decoderHiddenSize;
    const std::int64_t byColumn[] = {1, hidden, 1};
    const std::int64_t byRow[] = {1, 1, hidden};
    const bool rowLayout = outputs.array("decoder", 0, OutputValues::any)->shape() ==
                           std::vector<std::int64_t>(std::begin(byRow), std::end(byRow));
    auto projection = outputs.shaped("decoder", rowLayout ? std::span<const std::int64_t>(byRow)
                                                          : std::span<const std::int64_t>(byColumn));
    // A decoder that takes a state returns the next one: without it the next step would run on the old.
    const auto &takes = decoderModel_.modelDescription().inputDescriptionsByName;
    if (takes.contains("h_in"))
        (void)outputs.shaped("h_out", state_.hiddenState->shape());
    if (takes.contains("c_in"))
        (void)outputs.shaped("c_out", state_.cellState->shape());
    state_.update(*output);
    return projection;
}

void TdtDecodingPass::loadDecoderStep(int token) {
    const auto projection = state_.predictorOutput ? state_.predictorOutput : runPredictionNetwork(token);
    TdtModelInference::normalizeDecoderProjection(*projection, decoderStep_);
}

TdtJointDecision TdtDecodingPass::runJoint(int frame) {
    TdtJointDecision decision = modelInference_.runJointPrepared(
        frames_, frame, *decoderStep_, jointModel_, *encoderStep_, encoderDestPtr_, encoderDestStride_,
        *jointInput_, tokenIdBacking_, tokenProbBacking_, durationBacking_, request_.language.has_value());
    // An id no token or blank has would be dropped without a word, leaving words out of the text.
    if (decision.token < 0 || decision.token > tdt_.blankId)
        throw ASRError::processingFailed("Joint decision output \"token_id\" holds " +
                                         std::to_string(decision.token) + ", outside the vocabulary and blank (0-" +
                                         std::to_string(tdt_.blankId) + ")");
    // A bin past the configured durations has no frame count to move by.
    if (decision.durationBin < 0 ||
        static_cast<std::size_t>(decision.durationBin) >= tdt_.durationBins.size())
        throw ASRError::processingFailed(
            "Joint decision output \"duration\" holds " + std::to_string(decision.durationBin) +
            ", outside the duration bins (0-" +
            std::to_string(static_cast<int>(tdt_.durationBins.size()) - 1) + ")");
    return decision;
}

TdtDecodingPass::Choice TdtDecodingPass::decide(const TdtJointDecision &decision) const {
    const int blankId = tdt_.blankId;
    const auto &language = request_.language;
    Choice choice{decision.token, tdtClampedConfidence(decision.probability),
                  TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins)};
    if (choice.label != blankId && language) {
        TdtDecoderV3::tokenLanguageFilter(choice.label, choice.confidence, decision.topKIds,
                                          decision.topKLogits, language, request_.vocabulary, blankId);
    }
    const bool french = language && rawValue(*language) == "fr";
    if (french && decision.topKIds && decision.topKLogits && request_.vocabulary) {
        TdtDecoderV3::applyEnglishBlocklist(choice.label, choice.confidence, *decision.topKIds,
                                            *decision.topKLogits, *request_.vocabulary, blankId);
    }
    return choice;
}

void TdtDecodingPass::moveTo(int frame, int duration) {
    next_ = advancedFrame(frame, duration);
    jointFrame_ = std::min(lastFrame_, next_);
}

TdtDecodingPass::Choice TdtDecodingPass::firstChoiceAt(int t) {
    Choice choice = decide(runJoint(jointFrame_));
    if (choice.label == tdt_.blankId) {
        if (choice.duration == 0 || choice.duration == 1) {
            choice.duration = 1;
        }
    } else if (choice.duration == 0) {
        // A second token on the frame that just emitted must move on.
        choice.duration = (t == lastEmissionFrame_) ? 1 : 0;
    }
    moveTo(t, choice.duration);
    return choice;
}

// Blank skipping reuses the prepared decoder step: only the joint runs on the new frame.
void TdtDecodingPass::skipBlanks(int &t, Choice &choice) {
    while (choice.label == tdt_.blankId && next_ < request_.end) {
        t = next_;
        throwIfTdtCancelled(request_.stopToken);
        choice = decide(runJoint(jointFrame_));
        if (choice.label == tdt_.blankId && (choice.duration == 0 || choice.duration == 1)) {
            choice.duration = 1;
        }
        moveTo(t, choice.duration);
    }
}

void TdtDecodingPass::emit(int t, const Choice &choice) {
    record(choice.label, t + request_.globalFrameOffset, choice.confidence, choice.duration);
    lastToken_ = choice.label;
    state_.predictorOutput = runPredictionNetwork(choice.label);

    bool forceAdvance = false;
    if (t == lastEmissionFrame_) {
        symbolsAtFrame_ += 1;
        forceAdvance = symbolsAtFrame_ >= tdt_.maxSymbolsPerStep;
    } else if (tdt_.maxSymbolsPerStep <= 1) {
        forceAdvance = true;
    } else {
        lastEmissionFrame_ = t;
        symbolsAtFrame_ = 1;
    }
    if (forceAdvance) {
        next_ = std::min(next_ + 1, lastFrame_);
        jointFrame_ = next_;
        lastEmissionFrame_ = -1;
        symbolsAtFrame_ = 0;
    }
}

void TdtDecodingPass::record(int label, int globalFrame, float confidence, int duration) {
    const auto &after = request_.emitTokensAfterGlobalFrame;
    if (after && globalFrame < *after) {
        hypothesis_.suppressedTokens.push_back(label);
        hypothesis_.suppressedTimestamps.push_back(globalFrame);
        return;
    }
    hypothesis_.ySequence.push_back(label);
    hypothesis_.timestamps.push_back(globalFrame);
    hypothesis_.tokenConfidences.push_back(confidence);
    hypothesis_.tokenDurations.push_back(duration);
    hypothesis_.score += confidence;
}

void TdtDecodingPass::primeIfFresh() {
    if (!lastToken_ && !state_.predictorOutput) {
        resetData(*state_.hiddenState, 0);
        resetData(*state_.cellState, 0);
        state_.predictorOutput = runPredictionNetwork(tdt_.blankId);
    }
}

void TdtDecodingPass::walkFrames() {
    int t = request_.start;
    while (t < request_.end) {
        throwIfTdtCancelled(request_.stopToken);
        loadDecoderStep(lastToken_.value_or(tdt_.blankId));
        Choice choice = firstChoiceAt(t);
        skipBlanks(t, choice);
        if (choice.label != tdt_.blankId && next_ < request_.end) {
            emitted_ += 1;
            if (emitted_ > tdt_.maxTokensPerChunk) {
                break;
            }
            emit(t, choice);
        }
        t = next_;
    }
}

void TdtDecodingPass::drainLastChunk() {
    if (tdt_.maxSymbolsPerStep < 1) {
        return;
    }
    const int end = request_.end;
    const int highestFrame = static_cast<int>(frames_.count()) - 1;
    int token = lastToken_.value_or(tdt_.blankId);
    int idx = next_;
    int blanks = 0;
    for (int step = 0; step < tdt_.maxSymbolsPerStep && blanks < tdt_.consecutiveBlankLimit; ++step) {
        throwIfTdtCancelled(request_.stopToken);
        loadDecoderStep(token);
        // Rotates between the pending frame, the last frame and the one before it.
        const int candidates[3] = {std::min(highestFrame, idx), std::min(highestFrame, lastFrame_),
                                   std::min(highestFrame, std::max(0, end - 2))};
        const TdtJointDecision decision = runJoint(candidates[step % 3]);
        const int label = decision.token;
        int d = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
        if (label != tdt_.blankId) {
            record(label, std::min(lastFrame_, idx) + request_.globalFrameOffset,
                   tdtClampedConfidence(decision.probability), d);
            lastToken_ = label;
            token = label;
            state_.predictorOutput = runPredictionNetwork(label);
            blanks = 0;
        } else {
            blanks += 1;
        }
        d = std::max(d, 1);
        idx = std::min(end, advancedFrame(idx, d));
    }
    state_.predictorOutput = nullptr;
}

TdtHypothesis TdtDecodingPass::finish(bool isLastChunk, const std::set<int> *punctuationTokenIds) {
    state_.lastToken = lastToken_;
    if (lastToken_) {
        const bool punctuation =
            punctuationTokenIds
                ? punctuationTokenIds->contains(*lastToken_)
                : std::find(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end(),
                            *lastToken_) != ASRConstants::punctuationTokens.end();
        if (punctuation) {
            state_.predictorOutput = nullptr;
        }
    }
    state_.timeJump = isLastChunk ? std::nullopt : std::optional<int>(next_ - request_.end);

    hypothesis_.lastToken = state_.lastToken;
    hypothesis_.decState = state_;
    return std::move(hypothesis_);
}

} // namespace DuzezorEduzu
