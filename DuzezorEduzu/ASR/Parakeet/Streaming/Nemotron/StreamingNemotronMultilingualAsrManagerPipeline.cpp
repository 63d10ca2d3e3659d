// One chunk of the multilingual recogniser: energy gate, mel with the carried frames, the encoder (or
// the result the previous chunk's prefetch left), the decode and the bookkeeping; and the per-frame
// decode over the four step-model arrangements.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronEnvironment.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronFedBackOutputs.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStepResult.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/dsp/VectorOps.h"

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <utility>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

constexpr int multilingualMaxSymbolsPerFrame = 10;
constexpr std::int64_t multilingualSamplesPerFrame = 1280;

std::uint64_t multilingualNanosSince(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// The gate's quiet test: no samples, or an RMS below the threshold (a NaN RMS is not below it).
bool multilingualQuiet(std::span<const float> samples, float threshold) {
    return samples.empty() || platform::dsp::rootMeanSquare(samples.data(), samples.size()) < threshold;
}

// Element 0 of a "token_id" output. A floating-point one must hold a whole number that fits 32 bits:
// converting anything else to an integer is undefined. An id no token or blank has would be dropped
// without a word, leaving words out of the text.
std::int32_t multilingualTokenId(const MLMultiArray &id, std::int64_t blank) {
    if (id.count() < 1)
        throw ASRError::processingFailed("\"token_id\" is empty");
    const double value = id.dataType() == MLMultiArrayDataType::Int32 ? id.dataPointer<std::int32_t>()[0]
                                                                      : id.value(std::int64_t{0});
    if (!std::isfinite(value) || value != std::floor(value) ||
        value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("\"token_id\" holds " + StringUtils::formatDecimal(value) +
                                         ", which is not a token id");
    if (value < 0 || value > static_cast<double>(blank))
        throw ASRError::processingFailed("\"token_id\" holds " + StringUtils::formatDecimal(value) +
                                         ", outside the vocabulary and blank (0-" + std::to_string(blank) +
                                         ")");
    return static_cast<std::int32_t>(value);
}

// "encoder_proj", [1, frames, projection width]; its frames are checked against "encoded" later.
const std::vector<std::int64_t> projectedFrames{1, -1, -1};

const MLPredictionOptions &multilingualOptions(const std::shared_ptr<MLPredictionOptions> &options) {
    static const MLPredictionOptions none;
    return options ? *options : none;
}

} // namespace

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> samples,
                                                           std::optional<std::span<const float>> nextChunkSamples) {
    lastChunkConsumed = false;
    std::shared_ptr<const NemotronMultilingualTokenizer> words;
    NemotronMultilingualStreamingConfig geometry;
    std::int32_t promptId = 0;
    {
        std::lock_guard lock(stateMutex);
        words = tokenizer;
        geometry = config_;
        promptId = currentPromptId;
    }
    if (!melExtractor || !encoder || !cacheChannel || !cacheTime || !cacheLen || !hState || !cState || !words)
        throw ASRError::notLoaded("StreamingNemotronMultilingualAsrManager", "loadModels() or loadFromShared()");

    DecoderWork work{lastToken, hState, cState, {}};
    {
        std::lock_guard lock(stateMutex);
        ++chunkCount_;
    }

    const float threshold = NemotronEnvironment::vadRmsThreshold();
    if (threshold > 0) {
        if (multilingualQuiet(samples, threshold)) {
            ++vadConsecutiveLowChunks;
            if (vadConsecutiveLowChunks >= NemotronEnvironment::vadHangoverChunks()) {
                std::lock_guard lock(stateMutex);
                ++vadSkipCount_;
                absoluteFrameBase += static_cast<std::int64_t>(samples.size()) / multilingualSamplesPerFrame;
                lastChunkConsumed = true;
                return;
            }
        } else {
            vadConsecutiveLowChunks = 0;
        }
    }

    // From the moment the encoder state has moved on, the chunk is consumed whatever fails later.
    bool consumed = false;
    // Set once every frame of the chunk is decoded: a failure after it (a prefetch) loses no word.
    bool decoded = false;
    std::int64_t consumedFrames = static_cast<std::int64_t>(samples.size()) / multilingualSamplesPerFrame;
    std::future<std::optional<PrefetchResult>> prefetch;
    std::stop_source prefetchStop;
    const auto settleConsumed = [&] {
        hState = work.h;
        cState = work.c;
        lastToken = work.token;
        std::lock_guard lock(stateMutex);
        absoluteFrameBase += consumedFrames;
        ++processedChunks;
        lastChunkConsumed = true;
    };

    try {
        auto stage = std::chrono::steady_clock::now();
        ArrayPtr encoded;
        ArrayPtr encoderProj;
        if (prefetchedEncoded) {
            // The previous chunk's prefetch already moved the encoder state past this chunk.
            consumed = true;
            encoded = std::exchange(prefetchedEncoded, nullptr);
            encoderProj = std::exchange(prefetchedEncoderProj, nullptr);
            std::lock_guard lock(stateMutex);
            prepNanos_ += multilingualNanosSince(stage);
        } else {
            const ArrayPtr mel = melExtractor->melSpectrogram(samples);
            {
                std::lock_guard lock(stateMutex);
                prepNanos_ += multilingualNanosSince(stage);
            }
            stage = std::chrono::steady_clock::now();
            MLDictionaryFeatureProvider inputs;
            inputs.set("mel", MLFeatureValue::withMultiArray(prependMelCache(*mel)));
            inputs.set("mel_length", MLFeatureValue::withMultiArray(StreamingArrayOps::int32Array(
                                         {1}, static_cast<std::int32_t>(geometry.totalMelFrames))));
            inputs.set("cache_len", MLFeatureValue::withMultiArray(cacheLen));
            inputs.set("prompt_id", MLFeatureValue::withMultiArray(StreamingArrayOps::int32Array({1}, promptId)));
            const bool stateful = encoderState != nullptr;
            std::shared_ptr<MLFeatureProvider> output;
            if (stateful) {
                output = encoder->prediction(inputs, *encoderState, multilingualOptions(encoderPredictionOptions));
            } else {
                inputs.set("cache_channel", MLFeatureValue::withMultiArray(cacheChannel));
                inputs.set("cache_time", MLFeatureValue::withMultiArray(cacheTime));
                output = encoder->prediction(inputs, multilingualOptions(encoderPredictionOptions));
            }
            // The state object was written in place, or the new caches replace the old ones below.
            consumed = true;
            // The caches go into the next chunk's call: each of the shape of the one it replaces, and
            // finite. All are read before any replaces its predecessor.
            const FiniteOutputReader outputs = StreamingArrayOps::outputs(*output, "Encoder");
            const auto nextCache = [&](const char *input, const char *name, const ArrayPtr &replaced) {
                return nemotron_outputs::nextCache(outputs, *encoder, input, name, replaced);
            };
            ArrayPtr nextChannel =
                stateful ? cacheChannel : nextCache("cache_channel", "cache_channel_out", cacheChannel);
            ArrayPtr nextTime = stateful ? cacheTime : nextCache("cache_time", "cache_time_out", cacheTime);
            ArrayPtr nextLen = nextCache("cache_len", "cache_len_out", cacheLen);
            encoded = nemotron_outputs::encodedFrames(outputs, "Encoder");
            if (outputs.has("encoder_proj"))
                encoderProj = outputs.shaped("encoder_proj", projectedFrames);
            cacheChannel = std::move(nextChannel);
            cacheTime = std::move(nextTime);
            cacheLen = std::move(nextLen);
            {
                std::lock_guard lock(stateMutex);
                encNanos_ += multilingualNanosSince(stage);
            }
            melCache = extractMelCache(*mel);
        }
        const ChunkFrames chunk = checkChunkFrames(std::move(encoded), std::move(encoderProj));
        consumedFrames = chunk.frames;

        // The next chunk's mel and encoder run beside this chunk's decode. A task that would do nothing
        // (no next chunk, stateful mode, switched off) is not started at all.
        if (nextChunkSamples && !encoderState && !NemotronEnvironment::present("DUZEZOREDUZU_DISABLE_TRIPLE_STAGE") &&
            prefetchMelExtractor) {
            PrefetchJob job{*nextChunkSamples,     &*prefetchMelExtractor, encoder,
                            cacheChannel,          cacheTime,              cacheLen,
                            melCache,              promptId,               geometry.totalMelFrames,
                            geometry.melFeatures,  geometry.preEncodeCache, threshold};
            if (!prefetchWorker)
                prefetchWorker = std::make_unique<platform::sys::SerialExecutor>("NemotronMultilingual.prefetch");
            // A task that never reaches the worker is destroyed unrun, which completes its future with
            // an error: the wait on failure below cannot hang.
            auto task = std::make_shared<std::packaged_task<std::optional<PrefetchResult>()>>(
                [job = std::move(job), stop = prefetchStop.get_token()] { return runPrefetch(job, stop); });
            prefetch = task->get_future();
            prefetchWorker->post([task = std::move(task)] { (*task)(); });
        }

        stage = std::chrono::steady_clock::now();
        const bool speculative = !NemotronEnvironment::switchedOff("DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE") &&
                                 jointNoEncProjBatched && decoder && chunk.encoderProj;
        if (speculative)
            runSpeculativeBlankDecodeV2(chunk, chunk.frames, decoder, jointNoEncProjBatched, work, *words);
        else if (chunk.frames > 0)
            decodeFrames(chunk, work, *words);

        Callback callback;
        std::string partialText;
        {
            std::lock_guard lock(stateMutex);
            decNanos_ += multilingualNanosSince(stage);
            if (!work.newTokens.empty() && partialCallback && !inBlankRescue) {
                callback = partialCallback;
                partialText = words->decode(std::span<const int>(accumulatedTokenIds)).text;
            }
        }
        hState = work.h;
        cState = work.c;
        lastToken = work.token;
        if (callback)
            partialDelivery.queue(
                [callback = std::move(callback), text = std::move(partialText)] { callback(text); });
        decoded = true;

        if (prefetch.valid()) {
            if (auto next = prefetch.get()) {
                prefetchedEncoded = std::move(next->encoded);
                prefetchedEncoderProj = std::move(next->encoderProj);
                cacheChannel = std::move(next->cacheChannel);
                cacheTime = std::move(next->cacheTime);
                cacheLen = std::move(next->cacheLen);
                melCache = std::move(next->newMelCache);
            }
        }
        std::lock_guard lock(stateMutex);
        absoluteFrameBase += chunk.frames;
        ++processedChunks;
        lastChunkConsumed = true;
    } catch (...) {
        if (prefetch.valid()) {
            prefetchStop.request_stop();
            prefetch.wait(); // its result, or its own failure, is dropped
        }
        if (consumed)
            settleConsumed();
        if (consumed && !decoded)
            chunkWordsLost = true;
        throw;
    }
}

std::optional<StreamingNemotronMultilingualAsrManager::PrefetchResult>
StreamingNemotronMultilingualAsrManager::runPrefetch(const PrefetchJob &job, const std::stop_token &stop) {
    if (!job.cacheChannel || !job.cacheTime || !job.cacheLen || !job.melExtractor || !job.encoder)
        return std::nullopt;
    // A chunk the gate will call quiet is left to the gate.
    if (job.vadRmsThreshold > 0 && multilingualQuiet(job.samples, job.vadRmsThreshold))
        return std::nullopt;
    if (stop.stop_requested())
        return std::nullopt;
    const ArrayPtr mel = job.melExtractor->melSpectrogram(job.samples);
    MLDictionaryFeatureProvider inputs;
    inputs.set("mel", MLFeatureValue::withMultiArray(
                          prependMelCachePure(job.melCache, *mel, job.totalMelFrames, job.melFeatures,
                                              job.preEncodeCache)));
    inputs.set("mel_length",
               MLFeatureValue::withMultiArray(StreamingArrayOps::int32Array({1}, static_cast<std::int32_t>(job.totalMelFrames))));
    inputs.set("cache_channel", MLFeatureValue::withMultiArray(job.cacheChannel));
    inputs.set("cache_time", MLFeatureValue::withMultiArray(job.cacheTime));
    inputs.set("cache_len", MLFeatureValue::withMultiArray(job.cacheLen));
    inputs.set("prompt_id", MLFeatureValue::withMultiArray(StreamingArrayOps::int32Array({1}, job.promptId)));
    if (stop.stop_requested())
        return std::nullopt;
    // Default options: the actor is still reading the arrays behind the main call's backings.
    const auto output = job.encoder->prediction(inputs);
    const FiniteOutputReader outputs = StreamingArrayOps::outputs(*output, "Encoder");
    if (!outputs.has("encoded") || !outputs.has("cache_channel_out") || !outputs.has("cache_time_out") ||
        !outputs.has("cache_len_out"))
        return std::nullopt;
    PrefetchResult result;
    result.encoded = nemotron_outputs::encodedFrames(outputs, "Encoder");
    result.cacheChannel = outputs.shaped("cache_channel_out", job.cacheChannel->shape());
    result.cacheTime = outputs.shaped("cache_time_out", job.cacheTime->shape());
    result.cacheLen = outputs.shaped("cache_len_out", job.cacheLen->shape());
    if (outputs.has("encoder_proj"))
        result.encoderProj = outputs.shaped("encoder_proj", projectedFrames);
    result.newMelCache = extractMelCachePure(*mel, job.melFeatures, job.preEncodeCache);
    return result;
}

// ---- Per-frame decode ----

std::optional<StreamingNemotronMultilingualAsrManager::StepPath>
StreamingNemotronMultilingualAsrManager::chooseStepPath(bool hasProjectedStep) const {
    if (decoderJointNoEncProj && hasProjectedStep)
        return StepPath::b3b1;
    const bool logitsPath = decoderJoint || (decoder && joint);
    if (decoderJointArgmax && (!vocabularyBias || !logitsPath))
        return StepPath::b2;
    if (decoderJoint)
        return StepPath::b1;
    if (decoder && joint)
        return StepPath::barePair;
    return std::nullopt;
}

std::pair<StreamingNemotronMultilingualAsrManager::ArrayPtr, StreamingNemotronMultilingualAsrManager::ArrayPtr>
StreamingNemotronMultilingualAsrManager::tokenInputs(std::int32_t token, bool preallocate) {
    ArrayPtr tokenArray;
    if (preallocate && tokenInputBuf) {
        tokenInputBuf->dataPointer<std::int32_t>()[0] = token;
        tokenArray = tokenInputBuf;
    } else {
        tokenArray = StreamingArrayOps::int32Array({1, 1}, token);
    }
    return {tokenArray, preallocate && tokenLenBuf ? tokenLenBuf : StreamingArrayOps::int32Array({1}, 1)};
}

StreamingNemotronMultilingualAsrManager::StepOutcome
StreamingNemotronMultilingualAsrManager::runStep(StepPath path, const DecoderWork &work, const ArrayPtr &encoderStep,
                                                 const ArrayPtr &projectedStep, bool preallocate, bool drain,
                                                 const ModelPtr &bareDecoder) {
    const auto [token, tokenLength] = tokenInputs(work.token, preallocate);
    MLDictionaryFeatureProvider inputs;
    inputs.set("token", MLFeatureValue::withMultiArray(token));
    inputs.set("token_length", MLFeatureValue::withMultiArray(tokenLength));
    inputs.set("h_in", MLFeatureValue::withMultiArray(work.h));
    inputs.set("c_in", MLFeatureValue::withMultiArray(work.c));

    StepOutcome outcome;
    // A score for every token and the blank, or the one id chosen.
    const std::int64_t logitCount = config_.blankIdx + 1;
    const auto fused = [&](const ModelPtr &model, const OptionsPtr &options, const char *result,
                           std::int64_t count, const char *message) {
        const auto output = model->prediction(inputs, multilingualOptions(options));
        const FiniteOutputReader outputs = StreamingArrayOps::outputs(*output, message);
        // Logits may hold minus infinity (a token the model never chooses); the state goes into the next
        // step.
        const ArrayPtr scores =
            nemotron_outputs::stepResult(outputs, *model, message, result, count, OutputValues::finiteOrMinusInfinity);
        outcome.h = outputs.shaped("h_out", work.h->shape());
        outcome.c = outputs.shaped("c_out", work.c->shape());
        return scores;
    };
    switch (path) {
    case StepPath::b3b1: {
        inputs.set("encoder_proj", MLFeatureValue::withMultiArray(projectedStep));
        const ArrayPtr logits = fused(decoderJointNoEncProj, decoderJointNoEncProjPredictionOptions, "logits", logitCount,
                                      drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed");
        outcome.symbol = selectToken(*logits);
        break;
    }
    case StepPath::b2: {
        inputs.set("encoder", MLFeatureValue::withMultiArray(encoderStep));
        const ArrayPtr id = fused(decoderJointArgmax, decoderJointArgmaxPredictionOptions, "token_id", 1,
                                  drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed");
        // config_ changes only under the operation lock, which the decode holds.
        outcome.symbol = multilingualTokenId(*id, config_.blankIdx);
        break;
    }
    case StepPath::b1: {
        inputs.set("encoder", MLFeatureValue::withMultiArray(encoderStep));
        const ArrayPtr logits = fused(decoderJoint, decoderJointPredictionOptions, "logits", logitCount,
                                      drain ? "Drain B1 failed" : "Fused decoder_joint failed");
        outcome.symbol = selectToken(*logits);
        break;
    }
    case StepPath::barePair: {
        // The drain's bare calls take default options, so they never touch the window step's backings.
        const auto output = bareDecoder->prediction(
            inputs, drain ? MLPredictionOptions{} : multilingualOptions(decoderPredictionOptions));
        const FiniteOutputReader outputs =
            StreamingArrayOps::outputs(*output, drain ? "Drain decoder" : "Decoder");
        const ArrayPtr decoderOut = outputs.shaped("decoder_out", decoderOutShape());
        outcome.h = outputs.shaped("h_out", work.h->shape());
        outcome.c = outputs.shaped("c_out", work.c->shape());
        MLDictionaryFeatureProvider jointInputs;
        jointInputs.set("encoder", MLFeatureValue::withMultiArray(encoderStep));
        jointInputs.set("decoder", MLFeatureValue::withMultiArray(sliceDecoderOutput(*decoderOut)));
        const auto jointOutput =
            joint->prediction(jointInputs, drain ? MLPredictionOptions{} : multilingualOptions(jointPredictionOptions));
        const char *jointName = drain ? "Drain joint" : "Joint";
        const ArrayPtr logits =
            nemotron_outputs::stepResult(StreamingArrayOps::outputs(*jointOutput, jointName), *joint, jointName,
                                         "logits", logitCount, OutputValues::finiteOrMinusInfinity);
        outcome.symbol = selectToken(*logits);
        break;
    }
    }
    return outcome;
}

void StreamingNemotronMultilingualAsrManager::decodeFrames(const ChunkFrames &chunk, DecoderWork &work,
                                                           const NemotronMultilingualTokenizer &tokenizer) {
    const std::int64_t blank = config().blankIdx;
    for (std::int64_t t = 0; t < chunk.frames; ++t) {
        const ArrayPtr encoderStep = encoderStepFor(chunk, t);
        const ArrayPtr projectedStep =
            chunk.encoderProj && decoderJointNoEncProj ? encoderProjStepFor(chunk, t) : nullptr;
        const bool preallocate = !NemotronEnvironment::present("DUZEZOREDUZU_DISABLE_TOKEN_PREALLOC");
        for (int emitted = 0; emitted < multilingualMaxSymbolsPerFrame; ++emitted) {
            // Read again every step: a vocabulary change while a prediction runs applies from the next one.
            const auto path = chooseStepPath(projectedStep != nullptr);
            if (!path)
                throw ASRError::processingFailed(
                    "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
            StepOutcome step = runStep(*path, work, encoderStep, projectedStep, preallocate, false, decoder);
            if (step.symbol == blank)
                break;
            emitToken(step.symbol, t, std::move(step.h), std::move(step.c), work, tokenizer);
        }
    }
}

} // namespace DuzezorEduzu
