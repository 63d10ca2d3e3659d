// The speculative blank decode of the multilingual recogniser, and what every decode path does with an
// emitted token: the transcript, its timing, the vocabulary bias and the detected language.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <algorithm>
#include <array>
#include <limits>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

constexpr double speculativeFrameSeconds = 0.08;
// Every model of this family projects encoder frames to the joint's 640 channels.
constexpr std::int64_t speculativeProjectionWidth = 640;
// The window's token plus at most nine from the drain: the per-frame limit of ten per frame.
constexpr int speculativeDrainLimit = 9;

} // namespace

void StreamingNemotronMultilingualAsrManager::emitToken(std::int64_t token, std::int64_t frameInChunk, ArrayPtr h,
                                                        ArrayPtr c, DecoderWork &work,
                                                        const NemotronMultilingualTokenizer &tokenizer) {
    if (token < std::numeric_limits<std::int32_t>::min() || token > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Token id " + std::to_string(token) + " does not fit 32 bits");
    work.newTokens.push_back(static_cast<int>(token));
    {
        std::lock_guard lock(stateMutex);
        accumulatedTokenIds.push_back(static_cast<int>(token));
    }
    appendTokenTiming(token, frameInChunk, tokenizer);
    work.token = static_cast<std::int32_t>(token);
    work.h = std::move(h);
    work.c = std::move(c);
    // config_ changes only under the operation lock, which the decode holds.
    if (config_.langTagTokenIds.count(token) == 0)
        return;
    if (const auto piece = tokenizerPiece(token, tokenizer))
        recordDetectedLanguage(NemotronMultilingualTokenizer::stripAngleBrackets(*piece));
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer &tokenizer) {
    if (vocabularyBias)
        vocabularyBias->observe(tokenId);
    if (config_.langTagTokenIds.count(tokenId) != 0)
        return; // a language tag has no place on the time line
    std::string piece = tokenizer.rawToken(tokenId).value_or("");
    std::lock_guard lock(stateMutex);
    const double start = static_cast<double>(absoluteFrameBase + frameInChunk) * speculativeFrameSeconds;
    accumulatedTokenTimings.push_back(
        TokenTiming{std::move(piece), static_cast<int>(tokenId), start, start + speculativeFrameSeconds, 1.0f});
}

std::optional<std::string>
StreamingNemotronMultilingualAsrManager::tokenizerPiece(std::int64_t tokenId,
                                                        const NemotronMultilingualTokenizer &tokenizer) {
    const std::int64_t ids[] = {tokenId};
    const NemotronMultilingualDecoded decoded = tokenizer.decode(std::span<const std::int64_t>(ids));
    if (decoded.detectedLanguage)
        return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty())
        return decoded.text;
    return std::nullopt;
}

void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(
    const ChunkFrames &chunk, std::int64_t numEncoderFrames, const ModelPtr &decoderModel,
    const ModelPtr &jointBatched, DecoderWork &work, const NemotronMultilingualTokenizer &tokenizer) {
    const std::int64_t k = jointNoEncProjBatchedK;
    const std::int64_t blank = config_.blankIdx;
    if (k < 1)
        throw ASRError::processingFailed("joint_noencproj_batched takes " + std::to_string(k) + " frames");
    if (!encProjBatchReusable || encProjBatchReusable->shape()[1] != k)
        encProjBatchReusable = std::make_shared<MLMultiArray>(
            std::vector<std::int64_t>{1, k, speculativeProjectionWidth}, MLMultiArrayDataType::Float32);
    const MLMultiArray &projection = *chunk.encoderProj;
    if (projection.shape()[2] != speculativeProjectionWidth)
        throw ASRError::processingFailed("\"encoder_proj\" is " + std::to_string(projection.shape()[2]) +
                                         " wide, the batched joint takes " +
                                         std::to_string(speculativeProjectionWidth));
    if (numEncoderFrames > chunk.frames)
        throw ASRError::processingFailed("\"encoded\" has " + std::to_string(chunk.frames) + " frames, not " +
                                         std::to_string(numEncoderFrames));
    if (numEncoderFrames < 1)
        return;

    std::int64_t t = 0;
    std::int64_t n = std::min(numEncoderFrames, k);
    while (t < numEncoderFrames) {
        // The window step, like the drain, uses the token buffers whenever they exist.
        const auto [token, tokenLength] = tokenInputs(work.token, true);
        MLDictionaryFeatureProvider step;
        step.set("token", MLFeatureValue::withMultiArray(token));
        step.set("token_length", MLFeatureValue::withMultiArray(tokenLength));
        step.set("h_in", MLFeatureValue::withMultiArray(work.h));
        step.set("c_in", MLFeatureValue::withMultiArray(work.c));
        const auto stepOutput = decoderModel->prediction(
            step, decoderPredictionOptions ? *decoderPredictionOptions : MLPredictionOptions{});
        const FiniteOutputReader stepOutputs = StreamingArrayOps::outputs(*stepOutput, "Speculative decoder");
        const ArrayPtr decoderOut = stepOutputs.shaped("decoder_out", decoderOutShape());
        ArrayPtr hOut = stepOutputs.shaped("h_out", work.h->shape());
        ArrayPtr cOut = stepOutputs.shaped("c_out", work.c->shape());
        // Copied out before any other call: "decoder_out" may sit in a reused backing.
        const ArrayPtr decoderVector = sliceDecoderOutput(*decoderOut);

        float *rows = encProjBatchReusable->dataPointer<float>();
        for (std::int64_t r = 0; r < k; ++r) {
            float *row = rows + r * speculativeProjectionWidth;
            if (r < n)
                StreamingArrayOps::fillRowStep(row, projection, t + r);
            else
                std::fill(row, row + speculativeProjectionWidth, 0.0f);
        }
        MLDictionaryFeatureProvider batch;
        batch.set("encoder_proj", MLFeatureValue::withMultiArray(encProjBatchReusable));
        batch.set("decoder", MLFeatureValue::withMultiArray(decoderVector));
        const auto batchOutput = jointBatched->prediction(
            batch, jointNoEncProjBatchedPredictionOptions ? *jointNoEncProjBatchedPredictionOptions
                                                          : MLPredictionOptions{});
        // One row of scores (every token and the blank) per frame of the window; minus infinity is a token
        // the model never chooses.
        const std::array<std::int64_t, 4> logitsShape{1, k, 1, blank + 1};
        const ArrayPtr logits = StreamingArrayOps::outputs(*batchOutput, "Speculative joint_noencproj_batched")
                                    .shaped("logits", logitsShape, OutputValues::finiteOrMinusInfinity);
        const auto &shape = logits->shape();

        std::int64_t hit = -1;
        std::int64_t symbol = blank;
        for (std::int64_t i = 0; i < n; ++i) {
            symbol = selectTokenInRow(*logits, i * logits->strides()[1], logits->strides()[3], shape[3]);
            if (symbol != blank) {
                hit = i;
                break;
            }
        }
        {
            std::lock_guard lock(stateMutex);
            ++specWindowsTotal_;
            ++(hit < 0 ? specWindowsAllBlank_ : specWindowsHitNonBlank_);
        }
        if (hit < 0) {
            t += n; // the step's state is dropped: the next window repeats the same decoder step
        } else {
            const std::int64_t frame = t + hit;
            emitToken(symbol, frame, std::move(hOut), std::move(cOut), work, tokenizer);
            drainFrame(chunk, frame, decoderModel, work, tokenizer);
            t = frame + 1;
        }
        n = std::min(numEncoderFrames - t, k);
    }
}

void StreamingNemotronMultilingualAsrManager::drainFrame(const ChunkFrames &chunk, std::int64_t frame,
                                                         const ModelPtr &decoderModel, DecoderWork &work,
                                                         const NemotronMultilingualTokenizer &tokenizer) {
    const ArrayPtr encoderStep = encoderStepFor(chunk, frame);
    const ArrayPtr projectedStep = decoderJointNoEncProj ? encoderProjStepFor(chunk, frame) : nullptr;
    for (int drained = 0; drained < speculativeDrainLimit; ++drained) {
        const auto path = chooseStepPath(projectedStep != nullptr);
        if (!path)
            throw ASRError::processingFailed(
                "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
        StepOutcome step = runStep(*path, work, encoderStep, projectedStep, true, true, decoderModel);
        if (step.symbol == config_.blankIdx)
            return;
        emitToken(step.symbol, frame, std::move(step.h), std::move(step.c), work, tokenizer);
    }
}

} // namespace DuzezorEduzu
