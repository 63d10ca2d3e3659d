// The extraction loop of OfflineEmbeddingExtractor: windows in, timed embeddings out.
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/SilenceAwareFbank.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/WeightInterpolation.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/SaturatingConversion.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/dsp/ComputeThreads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <span>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using ExtractionClock = std::chrono::steady_clock;

constexpr float maskActivityFloor = 0.001f;
constexpr float minimumActiveShare = 0.2f;

std::string extractionFixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double extractionMilliseconds(ExtractionClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

float extractionSum(const std::vector<float> &values) {
    return std::accumulate(values.begin(), values.end(), 0.0f);
}

} // namespace

// The state of one pass over the windows: batches, cache, counters and time totals.
class OfflineEmbeddingExtractor::ExtractionRun {
public:
    ExtractionRun(const OfflineEmbeddingExtractor &extractor, const AudioSampleSource &source,
                  std::stop_token stop)
        : extractor_(extractor), source_(source), stop_(std::move(stop)), config_(extractor.config) {
        fbankBatchSize_ = std::min<int64_t>(extractor.modelBatchLimit, 32);
        embeddingBatchSize_ =
            std::max<int64_t>(1, std::min<int64_t>(extractor.modelBatchLimit, config_.embedding.batchSize));
        windowSamples_ = std::max<int64_t>(0, config_.samplesPerWindow());
        total_ = source.sampleCount();
        skip_ = config_.embedding.skipStrategy.kind == EmbeddingSkipStrategy::Case::maskSimilarity;
        threshold_ = config_.embedding.skipStrategy.threshold;
        results_.reserve(static_cast<std::size_t>(8 * std::clamp(config_.embedding.batchSize, 0, 32)));
        buffer_.assign(static_cast<std::size_t>(windowSamples_), 0.0f);
        // Windows can be read in place when the model's input is exactly one window, densely laid out.
        int64_t inputElements = 1;
        for (const int64_t dimension : extractor.fbankInputShape)
            inputElements *= dimension;
        if (windowSamples_ > 0 && extractor.audioSampleCount == windowSamples_ &&
            inputElements == windowSamples_) {
            inPlaceStrides_ = MLMultiArray::contiguousStrides(extractor.fbankInputShape);
        }
        if (const float *recording = source.samplesInMemory())
            silence_.emplace(std::span<const float>(recording, static_cast<std::size_t>(std::max<int64_t>(total_, 0))));
    }

    std::vector<TimedEmbedding> run(const std::function<std::optional<SegmentationChunk>()> &next) {
        try {
            extractor_.performEmbeddingWarmup();
        } catch (const std::exception &error) {
            extractor_.logger.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
        }
        while (true) {
            auto chunk = next();
            if (!chunk)
                break;
            receive(std::move(*chunk));
        }
        if (!audioBatch_.empty())
            processFbankBatch();
        if (!embeddingBatch_.empty())
            flushPlda();
        writeSummary();
        return std::move(results_);
    }

private:
    void receive(SegmentationChunk chunk) {
        if (stop_.stop_requested())
            throw CancellationError();
        const auto frames = chunk.speakerWeights.empty() ? 0 : chunk.speakerWeights.framesPerWindow();
        if (frames == 0)
            return;
        const double windowSeconds = config_.segmentation.windowDurationSeconds;
        const double frameDuration =
            chunk.frameDuration > 0 ? chunk.frameDuration : windowSeconds / static_cast<double>(frames);
        const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                                  ? chunk.chunkOffsetSeconds
                                  : windowSeconds * static_cast<double>(chunk.chunkIndex);
        const int64_t start = std::clamp<int64_t>(
            SaturatingConversion::roundedInt64(offset * static_cast<double>(config_.segmentation.sampleRate)),
            0, total_);
        const int64_t end = windowSamples_ > total_ - start ? total_ : start + windowSamples_;
        const int64_t available = end - start;
        if (available <= 0)
            return;
        if (const float *recording = source_.samplesInMemory();
            recording && available == windowSamples_ && !inPlaceStrides_.empty()) {
            // A whole window of a recording in memory goes to the model where it lies: the model only
            // reads its input, so a copy would just cost time.
            audioBatch_.push_back(std::make_shared<MLMultiArray>(
                const_cast<float *>(recording + start), extractor_.fbankInputShape,
                MLMultiArrayDataType::Float32, inPlaceStrides_));
            inPlaceStarts_.push_back(start);
        } else {
            fillInputSlot(start, available);
            inPlaceStarts_.push_back(-1);
        }
        ++windows_;
        windowBatch_.push_back({chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights)});
        if (static_cast<int64_t>(audioBatch_.size()) == fbankBatchSize_)
            processFbankBatch();
    }

    // The batch's input arrays are made once and written again for every batch: fresh 640 kB arrays for
    // every window would cost their zeroing and page faults each time. The whole window goes in, its
    // zeros past the samples included, so every use leaves no earlier samples behind.
    void fillInputSlot(int64_t start, int64_t available) {
        const std::size_t slot = audioBatch_.size(); // earlier places may hold windows read in place
        if (slot >= inputSlots_.size())
            inputSlots_.resize(slot + 1);
        if (!inputSlots_[slot])
            inputSlots_[slot] = extractor_.memoryOptimizer->createAlignedArray(extractor_.fbankInputShape,
                                                                               MLMultiArrayDataType::Float32);
        MLMultiArray &input = *inputSlots_[slot];
        if (input.isContiguous()) {
            // Straight from the recording into the array: the samples the model takes, then zeros.
            const int64_t taken = std::min({extractor_.audioSampleCount, windowSamples_, input.count()});
            const int64_t read = std::min(available, taken);
            float *samples = input.dataPointer<float>();
            source_.copySamples(samples, start, read);
            std::fill(samples + read, samples + taken, 0.0f);
        } else {
            // The samples read cover the front of the buffer; only the rest needs clearing.
            std::fill(buffer_.begin() + available, buffer_.end(), 0.0f);
            source_.copySamples(buffer_.data(), start, available);
            extractor_.refillFbankInput(input, buffer_.data(), windowSamples_);
        }
        audioBatch_.push_back(inputSlots_[slot]);
    }

    void processFbankBatch() {
        const auto started = ExtractionClock::now();
        // A window read in place is the recording's samples from its start: the recording's silence
        // answers for it.
        const auto silentFramesOf = [this](std::size_t index, int64_t frames) {
            const int64_t start = inPlaceStarts_[index];
            if (start < 0 || !silence_ || !silence_->answers(start, windowSamples_))
                return std::vector<bool>{};
            return silence_->silentFrames(start, windowSamples_, frames);
        };
        const auto features = extractor_.runFbankBatch(audioBatch_, silentFramesOf, stop_);
        fbankTime_ += ExtractionClock::now() - started;
        ++fbankBatches_;
        if (features.size() != windowBatch_.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(windowBatch_.size()) + ")");
        // The embedding predictions come a few microseconds of mask work apart, longer than the compute
        // threads wait before parking: kept awake, they skip a wake-up at every prediction.
        const platform::dsp::ComputeThreads::KeepAwake awake;
        for (std::size_t i = 0; i < windowBatch_.size(); ++i)
            processChunk(windowBatch_[i], features[i]);
        if (skip_)
            cache_.clear();
        audioBatch_.clear();
        inPlaceStarts_.clear();
        windowBatch_.clear();
    }

    void processChunk(const OfflineChunkBatchInfo &info, const std::shared_ptr<MLMultiArray> &fbankFeatures) {
        const auto &rows = info.speakerWeights;
        const auto frames = rows.empty() ? int64_t{0} : static_cast<int64_t>(rows.framesPerWindow());
        const auto speakers = static_cast<int64_t>(rows.width());
        if (frames == 0 || speakers == 0)
            return;
        const int64_t minFrames =
            info.frameDuration > 0
                ? std::max<int64_t>(1, SaturatingConversion::ceiledInt64(
                                           config_.embedding.minSegmentDurationSeconds / info.frameDuration))
                : 1;
        const bool excludeOverlap = config_.embedding.excludeOverlap;

        // The window's rows, frame after frame: a speaker's mask is its column.
        const std::span<const float> values = rows.window(0);
        const auto width = static_cast<std::size_t>(speakers);
        std::vector<bool> overlap(static_cast<std::size_t>(frames), false);
        bool anyOverlap = false;
        if (excludeOverlap)
            for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f) {
                int active = 0;
                for (std::size_t s = 0; s < width; ++s)
                    active += values[f * width + s] > maskActivityFloor ? 1 : 0;
                overlap[f] = active >= 2;
                anyOverlap = anyOverlap || active >= 2;
            }

        for (int64_t s = 0; s < speakers; ++s) {
            ++evaluations_;
            auto prepStart = ExtractionClock::now();
            std::vector<float> mask(static_cast<std::size_t>(frames));
            for (std::size_t f = 0; f < mask.size(); ++f)
                mask[f] = values[f * width + static_cast<std::size_t>(s)];
            const float maskSum = extractionSum(mask);
            if (!(maskSum > 0)) {
                ++emptyMasks_;
                maskTime_ += ExtractionClock::now() - prepStart;
                continue;
            }
            // Without overlapping frames the selection is the mask itself, and so is its sum.
            std::vector<float> selected = mask;
            float active = maskSum;
            if (anyOverlap) {
                for (int64_t f = 0; f < frames; ++f)
                    if (overlap[static_cast<std::size_t>(f)])
                        selected[static_cast<std::size_t>(f)] = 0;
                active = extractionSum(selected);
            }
            if (active < minimumActiveShare * static_cast<float>(frames)) {
                ++emptyMasks_;
                maskTime_ += ExtractionClock::now() - prepStart;
                continue;
            }
            if (active < static_cast<float>(minFrames)) {
                ++fallbackMasks_;
                selected = mask;
                active = maskSum;
            }
            maskTime_ += ExtractionClock::now() - prepStart;
            if (!(active > 0)) {
                ++emptyMasks_;
                continue;
            }

            const auto resampleStart = ExtractionClock::now();
            std::vector<float> weights;
            float weightSum = 0;
            if (frames == extractor_.weightFrameCount) {
                // The same values summed in the same order: the sum is `active`.
                weights = selected;
                weightSum = active;
            } else {
                if (extractor_.weightFrameCount >= 1)
                    weights = coefficients(frames).interpolate(selected);
                weightSum = extractionSum(weights);
            }
            resampleTime_ += ExtractionClock::now() - resampleStart;
            if (weights.empty() || !(weightSum > 0)) {
                ++emptyMasks_;
                continue;
            }

            std::vector<float> embedding;
            bool reused = false;
            if (skip_) {
                auto cached = cache_.find(static_cast<int>(s));
                if (cached != cache_.end()) {
                    if (similarity(selected, cached->second.mask) >= threshold_) {
                        embedding = cached->second.embedding;
                        reused = true;
                        ++reusedEmbeddings_;
                    }
                }
            }
            if (!reused) {
                // A batch holds up to three embedding runs per window: a stop is seen before each.
                if (stop_.stop_requested())
                    throw CancellationError();
                const auto embeddingStart = ExtractionClock::now();
                auto weightsInput = extractor_.prepareWeightsInput(weights);
                embedding = extractor_.runEmbeddingModel(fbankFeatures, weightsInput);
                embeddingTime_ += ExtractionClock::now() - embeddingStart;
                if (skip_)
                    cache_[static_cast<int>(s)] = {selected, embedding};
            }

            int startFrame = -1, lastFrame = -1;
            for (int64_t f = 0; f < frames; ++f)
                if (selected[static_cast<std::size_t>(f)] > maskActivityFloor) {
                    if (startFrame < 0)
                        startFrame = static_cast<int>(f);
                    lastFrame = static_cast<int>(f);
                }
            if (startFrame < 0)
                startFrame = 0;
            if (lastFrame < 0)
                lastFrame = startFrame;
            ++masksGenerated_;
            activeSum_ += active;

            embeddingBatch_.push_back(embedding);
            pending_.push_back(
                {info.chunkIndex, static_cast<int>(s), startFrame, lastFrame, std::move(selected),
                 info.chunkOffsetSeconds + info.frameDuration * startFrame,
                 info.chunkOffsetSeconds + info.frameDuration * (lastFrame + 1), std::move(embedding)});
            if (static_cast<int64_t>(embeddingBatch_.size()) == embeddingBatchSize_)
                flushPlda();
        }
    }

    // Cosine of two masks; 0 when their lengths differ or either has no length.
    static float similarity(const std::vector<float> &a, const std::vector<float> &b) {
        if (a.size() != b.size() || a.empty())
            return 0;
        float dot = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            dot += a[i] * b[i];
            aa += a[i] * a[i];
            bb += b[i] * b[i];
        }
        const float norms = std::sqrt(aa) * std::sqrt(bb);
        return norms > 0 ? dot / norms : 0.0f;
    }

    const WeightInterpolation::InterpolationCoefficients &coefficients(int64_t frames) {
        auto found = coefficients_.find(frames);
        if (found == coefficients_.end())
            found = coefficients_
                        .emplace(frames,
                                 WeightInterpolation::InterpolationCoefficients(
                                     static_cast<int>(frames), static_cast<int>(extractor_.weightFrameCount)))
                        .first;
        return found->second;
    }

    void flushPlda() {
        const auto started = ExtractionClock::now();
        auto rho = extractor_.pldaProjectionOverride
                       ? extractor_.pldaProjectionOverride(embeddingBatch_, stop_)
                       : extractor_.pldaTransform.transform(embeddingBatch_, stop_);
        pldaTime_ += ExtractionClock::now() - started;
        pldaProjected_ += static_cast<int64_t>(rho.size());
        ++pldaBatches_;
        if (rho.size() != pending_.size())
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pending_.size()) + ", got " +
                                                            std::to_string(rho.size()) + ")");
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            auto &record = pending_[i];
            results_.push_back({record.chunkIndex, record.speakerIndex, record.startFrame, record.endFrame,
                                std::move(record.frameWeights), record.startTime, record.endTime,
                                std::move(record.embedding256), std::move(rho[i])});
        }
        embeddingBatch_.clear();
        pending_.clear();
    }

    void writeSummary() const {
        const auto &logger = extractor_.logger;
        if (masksGenerated_ < 1)
            logger.debug("Embedding extractor produced no valid speaker masks");
        else
            logger.debug("Embedding masks generated: " + std::to_string(results_.size()) +
                         " (meanActiveFrames=" +
                         extractionFixed(activeSum_ / static_cast<double>(masksGenerated_), 2) +
                         ", fallbackMasks=" + std::to_string(fallbackMasks_) +
                         ", emptyMasks=" + std::to_string(emptyMasks_) + ")");
        if (windows_ < 1 && evaluations_ < 1 && pldaProjected_ < 1)
            return;
        auto per = [](ExtractionClock::duration total, int64_t count) {
            return extractionFixed(
                count < 1 ? 0.0 : extractionMilliseconds(total) / static_cast<double>(count), 3);
        };
        auto totalOf = [](ExtractionClock::duration total) {
            return extractionFixed(extractionMilliseconds(total), 2);
        };
        std::string line =
            "Embedding timings: fbankTotal=" + totalOf(fbankTime_) +
            "ms (perWindow=" + per(fbankTime_, windows_) + "ms), maskPrepTotal=" + totalOf(maskTime_) +
            "ms (perEval=" + per(maskTime_, evaluations_) + "ms), resampleTotal=" + totalOf(resampleTime_) +
            "ms (perValid=" + per(resampleTime_, masksGenerated_) +
            "ms), embeddingTotal=" + totalOf(embeddingTime_) +
            "ms (perValid=" + per(embeddingTime_, masksGenerated_) + "ms), pldaTotal=" + totalOf(pldaTime_) +
            "ms (perValid=" + per(pldaTime_, masksGenerated_) +
            "ms), batches(fbank=" + std::to_string(fbankBatches_) + ", plda=" + std::to_string(pldaBatches_) +
            ")";
        if (reusedEmbeddings_ >= 1)
            line += ", skipped=" + std::to_string(reusedEmbeddings_) + "/" + std::to_string(masksGenerated_);
        logger.debug(line);
        OfflineEmbeddingExtractor::emitProfileLog(line);
    }

    const OfflineEmbeddingExtractor &extractor_;
    const AudioSampleSource &source_;
    std::stop_token stop_;
    const OfflineDiarizerConfig &config_;
    int64_t fbankBatchSize_ = 1;
    int64_t embeddingBatchSize_ = 1;
    int64_t windowSamples_ = 0;
    int64_t total_ = 0;
    bool skip_ = false;
    float threshold_ = 0;
    std::vector<float> buffer_;
    std::vector<int64_t> inPlaceStrides_; // dense strides of the model's input; empty: always copy
    std::vector<std::shared_ptr<MLMultiArray>> inputSlots_; // FBANK inputs by place in a batch
    std::vector<std::shared_ptr<MLMultiArray>> audioBatch_;
    std::vector<int64_t> inPlaceStarts_; // by batch entry: where a window read in place starts, else -1
    std::optional<SilenceAwareFbank::RecordingSilence> silence_; // of a recording in memory
    std::vector<OfflineChunkBatchInfo> windowBatch_;
    std::vector<std::vector<float>> embeddingBatch_;
    std::vector<OfflineEmbeddingPending> pending_;
    std::vector<TimedEmbedding> results_;
    std::map<int, CachedSpeakerEmbedding> cache_;
    std::map<int64_t, WeightInterpolation::InterpolationCoefficients> coefficients_;
    int64_t windows_ = 0, fbankBatches_ = 0, evaluations_ = 0, masksGenerated_ = 0, fallbackMasks_ = 0,
            emptyMasks_ = 0, reusedEmbeddings_ = 0, pldaBatches_ = 0, pldaProjected_ = 0;
    double activeSum_ = 0;
    ExtractionClock::duration fbankTime_{}, maskTime_{}, resampleTime_{}, embeddingTime_{}, pldaTime_{};
};

std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractFrom(const AudioSampleSource &audioSource,
                                       const std::function<std::optional<SegmentationChunk>()> &next,
                                       std::stop_token stop) const {
    ExtractionRun run(*this, audioSource, std::move(stop));
    return run.run(next);
}

std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource &audioSource,
                                             SegmentationChunkStream &segmentationStream,
                                             std::stop_token stop) const {
    return extractFrom(
        audioSource, [&] { return segmentationStream.next(stop); }, stop);
}

std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource &audioSource,
                                             const std::vector<SegmentationChunk> &chunks,
                                             std::stop_token stop) const {
    std::size_t position = 0;
    return extractFrom(
        audioSource,
        [&]() -> std::optional<SegmentationChunk> {
            if (position >= chunks.size())
                return std::nullopt;
            return chunks[position++];
        },
        stop);
}

std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource &audioSource,
                                             const SegmentationOutput &segmentation,
                                             std::stop_token stop) const {
    // The windows go to the loop one by one, as a stream would hand them; the loop reads no
    // log-probabilities, so they are not copied.
    int next = 0;
    return extractFrom(
        audioSource,
        [&]() -> std::optional<SegmentationChunk> {
            for (; next < segmentation.numChunks; ++next) {
                const auto index = static_cast<std::size_t>(next);
                if (index >= segmentation.speakerWeights.size() ||
                    segmentation.speakerWeights.framesPerWindow() == 0)
                    continue;
                const double offset =
                    index < segmentation.chunkOffsets.size()
                        ? segmentation.chunkOffsets[index]
                        : static_cast<double>(next) * config.segmentation.windowDurationSeconds;
                ++next;
                return SegmentationChunk{static_cast<int>(index),
                                         offset,
                                         segmentation.frameDuration,
                                         {},
                                         segmentation.speakerWeights.windowCopy(index)};
            }
            return std::nullopt;
        },
        stop);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    const std::vector<float> &audio, const SegmentationOutput &segmentation, std::stop_token stop) const {
    ArrayAudioSampleSource source(audio);
    return extractEmbeddings(source, segmentation, std::move(stop));
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource &audioSource,
                                                        double startSeconds, double endSeconds) const {
    // A NaN bound would be cut to the recording's start and embed audio nobody asked for.
    for (const auto &[bound, name] : {std::pair{startSeconds, "startSeconds"}, {endSeconds, "endSeconds"}})
        if (std::isnan(bound))
            throw OfflineDiarizationError::processingFailed(std::string("embedSpan: ") + name + " is NaN");
    const auto rate = static_cast<double>(config.segmentation.sampleRate);
    const int64_t windowSamples = config.samplesPerWindow();
    const int64_t first = std::max<int64_t>(0, SaturatingConversion::roundedInt64(rate * startSeconds));
    const int64_t end =
        std::min(audioSource.sampleCount(), SaturatingConversion::roundedInt64(rate * endSeconds));
    const int64_t count = end <= first ? 0 : std::min(end - first, windowSamples);
    if (count < 1)
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" +
                                                        StringUtils::formatDecimal(startSeconds) + "s, " +
                                                        StringUtils::formatDecimal(endSeconds) + "s)");
    std::vector<float> span(static_cast<std::size_t>(count));
    audioSource.copySamples(span.data(), first, count);
    std::vector<float> tiled(static_cast<std::size_t>(windowSamples));
    for (std::size_t i = 0; i < tiled.size(); ++i)
        tiled[i] = span[i % span.size()];
    auto features = runFbankModel(prepareFbankInput(tiled.data(), windowSamples));
    auto weights = prepareWeightsInput(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 1.0f));
    return runEmbeddingModel(features, weights);
}

} // namespace DuzezorEduzu
