#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const std::set<int> &englishBlocklistIds() {
    static const std::set<int> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                   5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                   4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                   547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

namespace {

float clampedConfidence(float probability) {
    return std::isfinite(probability) ? std::clamp(probability, 0.0f, 1.0f) : 0.0f;
}

void throwIfCancelled(const std::stop_token &stopToken) {
    if (stopToken.stop_requested()) {
        throw CancellationError();
    }
}

// Buffers of one call, reused by every step.
struct WorkingBuffers {
    std::shared_ptr<MLMultiArray> targets;
    std::shared_ptr<MLMultiArray> targetLength;
    std::shared_ptr<MLMultiArray> encoderStep;
    std::shared_ptr<MLMultiArray> decoderStep;
    std::unique_ptr<ReusableJointInputProvider> jointInput;
    std::shared_ptr<MLMultiArray> tokenIdBacking;
    std::shared_ptr<MLMultiArray> tokenProbBacking;
    std::shared_ptr<MLMultiArray> durationBacking;
    float *encoderDestPtr = nullptr;
    std::int64_t encoderDestStride = 1;

    explicit WorkingBuffers(int encoderHiddenSize) {
        targets =
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::Int32);
        targetLength =
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::Int32);
        targetLength->dataPointer<std::int32_t>()[0] = 1;
        encoderStep = ANEMemoryUtils::createAlignedArray({1, encoderHiddenSize, 1},
                                                         MLMultiArrayDataType::Float32, true);
        decoderStep = ANEMemoryUtils::createAlignedArray({1, ASRConstants::decoderHiddenSize, 1},
                                                         MLMultiArrayDataType::Float32, true);
        jointInput = std::make_unique<ReusableJointInputProvider>(encoderStep, decoderStep);
        const std::vector<std::int64_t> scalar{1, 1, 1};
        tokenIdBacking = std::make_shared<MLMultiArray>(scalar, MLMultiArrayDataType::Int32);
        tokenProbBacking = std::make_shared<MLMultiArray>(scalar, MLMultiArrayDataType::Float32);
        durationBacking = std::make_shared<MLMultiArray>(scalar, MLMultiArrayDataType::Int32);
        encoderDestPtr = encoderStep->dataPointer<float>();
        encoderDestStride = encoderStep->strides()[1];
    }
};

} // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config, AppLogger logger, TdtModelInference modelInference)
    : logger(std::move(logger)), config(std::move(config)), modelInference(std::move(modelInference)) {}

void TdtDecoderV3::tokenLanguageFilter(int &label, float &score,
                                       const std::optional<std::vector<int>> &topKIds,
                                       const std::optional<std::vector<float>> &topKLogits,
                                       std::optional<Language> language, const Vocabulary *vocabulary,
                                       int blankId) {
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits || topKIds->empty() ||
        vocabulary->empty()) {
        return;
    }
    const auto piece = vocabulary->find(label);
    if (piece == vocabulary->end()) {
        return;
    }
    const Script wanted = script(*language);
    const std::string rest = TokenLanguageFilter::removingWordBoundary(piece->second);
    if (rest.empty() || TokenLanguageFilter::matches(rest, wanted)) {
        return;
    }
    if (const auto choice = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted)) {
        label = choice->tokenId;
        score = clampedConfidence(choice->probability);
    }
}

void TdtDecoderV3::applyEnglishBlocklist(int &label, float &score, const std::vector<int> &topKIds,
                                         const std::vector<float> &topKLogits, const Vocabulary &vocabulary,
                                         int blankId) {
    const auto &blocklist = englishBlocklistIds();
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (label == blankId || !blocklist.contains(label) || n == 0) {
        return;
    }
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const int id = topKIds[i];
        if (id == blankId || blocklist.contains(id)) {
            continue;
        }
        const auto piece = vocabulary.find(id);
        if (piece == vocabulary.end()) {
            continue;
        }
        if (!TokenLanguageFilter::matches(TokenLanguageFilter::removingWordBoundary(piece->second),
                                          Script::latin)) {
            continue;
        }
        if (!best || topKLogits[i] > topKLogits[*best]) {
            best = i;
        }
    }
    if (!best) {
        return;
    }
    float m = topKLogits[0];
    for (std::size_t i = 1; i < n; ++i) {
        m = std::max(m, topKLogits[i]);
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        sum += std::exp(topKLogits[i] - m);
    }
    label = topKIds[*best];
    score = sum > 0.0f ? std::exp(topKLogits[*best] - m) / sum : 0.0f;
}

TdtHypothesis
TdtDecoderV3::decodeWithTimings(const std::shared_ptr<MLMultiArray> &encoderOutput, int encoderSequenceLength,
                                int actualAudioFrames, const MLModel &decoderModel, const MLModel &jointModel,
                                TdtDecoderState &decoderState, int contextFrameAdjustment, bool isLastChunk,
                                int globalFrameOffset, std::optional<Language> language,
                                const Vocabulary *vocabulary, const std::set<int> *punctuationTokenIds,
                                std::optional<int> emitTokensAfterGlobalFrame,
                                std::optional<int> initialTimeIndexOverride, std::stop_token stopToken) {
    const TdtConfig &tdt = config.tdtConfig;
    const int blankId = tdt.blankId;

    auto emptyHypothesis = [&] {
        TdtHypothesis empty;
        empty.decState = decoderState;
        return empty;
    };

    if (encoderSequenceLength < 2) {
        return emptyHypothesis();
    }
    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config.encoderHiddenSize);

    int t0 = contextFrameAdjustment;
    if (initialTimeIndexOverride) {
        t0 = *initialTimeIndexOverride;
    } else if (decoderState.timeJump) {
        const int jump = *decoderState.timeJump;
        t0 = (jump == 0 && contextFrameAdjustment == 0) ? ASRConstants::standardOverlapFrames
                                                        : std::max(0, jump + contextFrameAdjustment);
    }
    const int end = std::min(actualAudioFrames, encoderSequenceLength);
    const int lastFrame = end - 1;
    if (t0 >= end) {
        return emptyHypothesis();
    }

    WorkingBuffers buffers(config.encoderHiddenSize);
    TdtDecoderState &state = decoderState;
    // Written back at the end, so a failed call leaves the caller's last token as it was.
    std::optional<int> lastToken = state.lastToken;

    auto runPredictionNetwork = [&](int token) {
        buffers.targets->dataPointer<std::int32_t>()[0] = token;
        MLDictionaryFeatureProvider input(std::map<std::string, MLFeatureValue>{
            {"targets", MLFeatureValue::withMultiArray(buffers.targets)},
            {"target_length", MLFeatureValue::withMultiArray(buffers.targetLength)},
            {"h_in", MLFeatureValue::withMultiArray(state.hiddenState)},
            {"c_in", MLFeatureValue::withMultiArray(state.cellState)},
        });
        // The model writes the new LSTM state straight into the state's own arrays.
        auto &options = modelInference.predictionOptions;
        options.outputBackings.clear();
        const auto &declared = decoderModel.modelDescription().outputDescriptionsByName;
        if (declared.contains("h_out")) {
            options.outputBackings.emplace("h_out", state.hiddenState);
        }
        if (declared.contains("c_out")) {
            options.outputBackings.emplace("c_out", state.cellState);
        }
        const auto output = decoderModel.prediction(input, options);
        if (!output) {
            throw ASRError::processingFailed("Invalid decoder output");
        }
        state.update(*output);
        auto projection = output->featureValue("decoder");
        if (!projection || !projection->multiArrayValue()) {
            throw ASRError::processingFailed("Invalid decoder output");
        }
        return projection->multiArrayValue();
    };

    const bool needsTopK = language.has_value();
    auto runJoint = [&](int frame) {
        return modelInference.runJointPrepared(
            frames, frame, *buffers.decoderStep, jointModel, *buffers.encoderStep, buffers.encoderDestPtr,
            buffers.encoderDestStride, *buffers.jointInput, buffers.tokenIdBacking, buffers.tokenProbBacking,
            buffers.durationBacking, needsTopK);
    };
    const bool french = language && rawValue(*language) == "fr";
    auto decide = [&](const TdtJointDecision &decision, int &label, float &confidence) {
        label = decision.token;
        confidence = clampedConfidence(decision.probability);
        if (label != blankId && language) {
            tokenLanguageFilter(label, confidence, decision.topKIds, decision.topKLogits, language,
                                vocabulary, blankId);
        }
        if (french && decision.topKIds && decision.topKLogits && vocabulary) {
            applyEnglishBlocklist(label, confidence, *decision.topKIds, *decision.topKLogits, *vocabulary,
                                  blankId);
        }
    };

    TdtHypothesis hypothesis;
    auto record = [&](int label, int globalFrame, float confidence, int duration) {
        if (emitTokensAfterGlobalFrame && globalFrame < *emitTokensAfterGlobalFrame) {
            hypothesis.suppressedTokens.push_back(label);
            hypothesis.suppressedTimestamps.push_back(globalFrame);
        } else {
            hypothesis.ySequence.push_back(label);
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(confidence);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += confidence;
        }
    };

    // Priming: a fresh utterance starts from zeroed LSTM arrays fed with blank.
    if (!lastToken && !state.predictorOutput) {
        resetData(*state.hiddenState, 0);
        resetData(*state.cellState, 0);
        state.predictorOutput = runPredictionNetwork(blankId);
    }

    int t = t0;
    int j = std::min(lastFrame, t0);
    int next = t0;
    int emitted = 0;
    int lastEmissionFrame = -1;
    int symbolsAtFrame = 0;

    while (t < end) {
        throwIfCancelled(stopToken);
        const auto projection =
            state.predictorOutput ? state.predictorOutput : runPredictionNetwork(lastToken.value_or(blankId));
        TdtModelInference::normalizeDecoderProjection(*projection, buffers.decoderStep);

        int label = blankId;
        float confidence = 0.0f;
        TdtJointDecision decision = runJoint(j);
        decide(decision, label, confidence);
        int d = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        if (label == blankId) {
            if (d == 0 || d == 1) {
                d = 1;
            }
        } else if (d == 0) {
            d = (t == lastEmissionFrame) ? 1 : 0;
        }
        next = t + d;
        j = std::min(lastFrame, next);

        // Blank skipping reuses the prepared decoder step: only the joint runs on the new frame.
        while (label == blankId && next < end) {
            t = next;
            throwIfCancelled(stopToken);
            decision = runJoint(j);
            decide(decision, label, confidence);
            d = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (label == blankId && (d == 0 || d == 1)) {
                d = 1;
            }
            next = t + d;
            j = std::min(lastFrame, next);
        }

        if (label != blankId && next < end) {
            emitted += 1;
            if (emitted > tdt.maxTokensPerChunk) {
                break;
            }
            record(label, t + globalFrameOffset, confidence, d);
            lastToken = label;
            state.predictorOutput = runPredictionNetwork(label);

            bool forceAdvance = false;
            if (t == lastEmissionFrame) {
                symbolsAtFrame += 1;
                forceAdvance = symbolsAtFrame >= tdt.maxSymbolsPerStep;
            } else if (tdt.maxSymbolsPerStep <= 1) {
                forceAdvance = true;
            } else {
                lastEmissionFrame = t;
                symbolsAtFrame = 1;
            }
            if (forceAdvance) {
                next = std::min(next + 1, lastFrame);
                j = next;
                lastEmissionFrame = -1;
                symbolsAtFrame = 0;
            }
        }
        t = next;
    }

    if (isLastChunk && tdt.maxSymbolsPerStep >= 1) {
        int token = lastToken.value_or(blankId);
        int idx = next;
        int blanks = 0;
        const int highestFrame = static_cast<int>(frames.count()) - 1;
        for (int step = 0; step < tdt.maxSymbolsPerStep && blanks < tdt.consecutiveBlankLimit; ++step) {
            throwIfCancelled(stopToken);
            const auto projection =
                state.predictorOutput ? state.predictorOutput : runPredictionNetwork(token);
            TdtModelInference::normalizeDecoderProjection(*projection, buffers.decoderStep);
            const int candidates[3] = {std::min(highestFrame, idx), std::min(highestFrame, lastFrame),
                                       std::min(highestFrame, std::max(0, end - 2))};
            const TdtJointDecision decision = runJoint(candidates[step % 3]);
            const int label = decision.token;
            const float confidence = clampedConfidence(decision.probability);
            int d = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (label != blankId) {
                record(label, std::min(lastFrame, idx) + globalFrameOffset, confidence, d);
                lastToken = label;
                token = label;
                state.predictorOutput = runPredictionNetwork(label);
                blanks = 0;
            } else {
                blanks += 1;
            }
            d = std::max(d, 1);
            idx = std::min(end, idx + d);
        }
        state.predictorOutput = nullptr;
    }

    state.lastToken = lastToken;
    if (lastToken) {
        const bool punctuation =
            punctuationTokenIds
                ? punctuationTokenIds->contains(*lastToken)
                : std::find(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end(),
                            *lastToken) != ASRConstants::punctuationTokens.end();
        if (punctuation) {
            state.predictorOutput = nullptr;
        }
    }
    state.timeJump = isLastChunk ? std::nullopt : std::optional<int>(next - end);

    hypothesis.lastToken = state.lastToken;
    hypothesis.decState = state;
    return hypothesis;
}

TdtDecoderV2::TdtDecoderV2(const ASRConfig &given) : config(given) {
    constexpr int v2BlankId = 1024;
    if (given.tdtConfig.blankId == v2BlankId) {
        return;
    }
    TdtConfig tdt = given.tdtConfig;
    tdt.blankId = v2BlankId;
    config = ASRConfig(given.sampleRate, std::move(tdt), given.encoderHiddenSize,
                       given.parallelChunkConcurrency, given.streamingEnabled, given.streamingThreshold,
                       given.melChunkContextOverride, given.dualDecodeArbitration, true, 1.5);
}

} // namespace DuzezorEduzu
