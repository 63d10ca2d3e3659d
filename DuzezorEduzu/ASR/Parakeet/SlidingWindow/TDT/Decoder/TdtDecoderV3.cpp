#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecodingPass.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace DuzezorEduzu {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

const std::set<int> &englishBlocklistIds() {
    static const std::set<int> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                   5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                   4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                   547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

namespace {

// Nothing decoded; the state passes through untouched.
TdtHypothesis unchangedHypothesis(const TdtDecoderState &state) {
    TdtHypothesis empty;
    empty.decState = state;
    return empty;
}

// The override, else the jump carried over from the previous chunk, else the context adjustment.
int tdtStartFrame(const TdtDecoderState &state, int contextFrameAdjustment,
                  std::optional<int> initialTimeIndexOverride) {
    if (initialTimeIndexOverride) {
        return *initialTimeIndexOverride;
    }
    if (!state.timeJump) {
        return contextFrameAdjustment;
    }
    const int jump = *state.timeJump;
    if (jump == 0 && contextFrameAdjustment == 0) {
        return ASRConstants::standardOverlapFrames;
    }
    // A jump past the end of a chunk may be as large as a duration bin: the sum is kept inside the int range.
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{jump} + contextFrameAdjustment, 0,
                                                     std::numeric_limits<int>::max()));
}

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
        score = tdtClampedConfidence(choice->probability);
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
    if (encoderSequenceLength < 2) {
        return unchangedHypothesis(decoderState);
    }
    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config.encoderHiddenSize);
    const platform::sys::NumberCheck check("TdtDecoderV3", [](const std::string &message) {
        throw ASRError::processingFailed(message);
    });
    const int start = tdtStartFrame(decoderState, contextFrameAdjustment, initialTimeIndexOverride);
    // An adjustment taken alone is not clamped: a start before the window is refused here, naming it,
    // rather than at the first frame read (an override keeps failing there).
    if (start < 0 && !initialTimeIndexOverride && !decoderState.timeJump)
        check.refuse("contextFrameAdjustment", platform::sys::numberText(start), "a first frame of at least 0");
    const int end = std::min(actualAudioFrames, encoderSequenceLength);
    if (start >= end) {
        return unchangedHypothesis(decoderState);
    }
    // Token frames are the window's frames plus the offset, kept as ints: every one must fit.
    check.inRange(globalFrameOffset, 0, std::numeric_limits<int>::max() - end, "globalFrameOffset");

    TdtDecodingPass pass(config.tdtConfig, config.encoderHiddenSize, modelInference, frames, decoderModel,
                         jointModel, decoderState,
                         TdtDecodingPass::Request{start, end, globalFrameOffset, language, vocabulary,
                                                  emitTokensAfterGlobalFrame, std::move(stopToken)});
    pass.primeIfFresh();
    pass.walkFrames();
    if (isLastChunk) {
        pass.drainLastChunk();
    }
    return pass.finish(isLastChunk, punctuationTokenIds);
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
