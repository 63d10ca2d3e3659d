#include "DuzezorEduzu/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Logging/ProfilingLine.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using SegmentationClock = std::chrono::steady_clock;

// Claimed work per score decoded: a window of 589 frames by 8 classes takes about a third of the time
// worth waking a thread for, so a lone window stays on its caller.
constexpr int64_t decodeWorkPerValue = platform::dsp::ComputeThreads::kWorkPerThread >> 14;

constexpr std::array<float, 9> segmentationConfidenceLevels = {0.5f,  0.7f,  0.8f,   0.9f,  0.95f,
                                                               0.98f, 0.99f, 0.995f, 0.999f};

std::string segmentationFixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double segmentationMilliseconds(SegmentationClock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

template <typename T> std::string segmentationListLiteral(const std::vector<T> &values, bool quoted) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ", ";
        if constexpr (std::is_same_v<T, std::string>)
            text += quoted ? "\"" + values[i] + "\"" : values[i];
        else
            text += std::to_string(values[i]);
    }
    return text + "]";
}

void checkSegmentationCancellation(const std::stop_token &stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

// The model output the processor decodes: "segments", else "log_probs", else the first array. Its scores
// are log probabilities, read checked: minus infinity is the log of a zero probability; a NaN score
// would never win a frame and a broken model would pass for silence.
std::shared_ptr<MLMultiArray> segmentationOutputArray(const platform::coreml::MLFeatureProvider &output,
                                                      const MLModel &model, std::string &found) {
    const FiniteOutputReader reader(output, [](const OutputRefusal &refusal) {
        throw OfflineDiarizationError::processingFailed("Segmentation model output " + refusal.text);
    });
    for (const char *name : {"segments", "log_probs"}) {
        found = name;
        if (reader.has(name))
            return reader.array(name, 1, OutputValues::finiteOrMinusInfinity);
    }
    std::vector<std::string> names = model.modelDescription().outputNames;
    for (const auto &name : output.featureNames())
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    for (const auto &name : names) {
        found = name;
        if (reader.has(name))
            return reader.array(name, 1, OutputValues::finiteOrMinusInfinity);
    }
    std::vector<std::string> available(output.featureNames().begin(), output.featureNames().end());
    throw OfflineDiarizationError::processingFailed(
        "Segmentation model missing expected multiarray output. Available: " +
        segmentationListLiteral(available, true));
}

// Running figures for the debug lines written after the last batch.
struct SegmentationStatistics {
    std::vector<double> classProbabilitySum;
    std::vector<int64_t> classWins;
    int64_t speechFrames = 0;
    double winningProbabilitySum = 0;
    double winningProbabilityMin = 1;
    double winningProbabilityMax = 0;
    double emptyProbabilityOnSpeech = 0;
    std::array<int64_t, segmentationConfidenceLevels.size()> confidenceCounts{};
    int64_t frames = 0;
    int64_t maskSpeechFrames = 0;
};

} // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger("OfflineSegmentation"), signposter(AppLogger::defaultSubsystem(), "PointsOfInterest"),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()), powerset{{},     {0},    {1},    {2},
                                                                        {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}} {}

const AppLogger &OfflineSegmentationProcessor::profilingLogger() {
    static const AppLogger profiling("OfflineSegmentation");
    return profiling;
}

void OfflineSegmentationProcessor::requireWindowFitsModel(const OfflineDiarizerConfig &config,
                                                          const MLModel &segmentationModel) {
    const auto &inputs = segmentationModel.modelDescription().inputDescriptionsByName;
    const auto audio = inputs.find("audio");
    if (audio == inputs.end() || !audio->second.multiArrayConstraint)
        return; // nothing declared to compare with; the model's own shape check answers
    const auto &constraint = *audio->second.multiArrayConstraint;
    const int64_t window = config.samplesPerWindow();
    int64_t lowest = 0, highest = 0; // the window lengths the model takes; highest -1: no bound
    bool fits = false;
    using Type = platform::coreml::MLMultiArrayShapeConstraint::Type;
    const auto &shapeConstraint = constraint.shapeConstraint;
    if (shapeConstraint.type == Type::range && !shapeConstraint.sizeRangeForDimension.empty()) {
        std::tie(lowest, highest) = shapeConstraint.sizeRangeForDimension.back();
        if (lowest < 1 || (highest >= 0 && highest < lowest))
            return; // a range holding no window: the model's own check names the damaged description
        fits = window >= lowest && (highest < 0 || window <= highest);
    } else if (shapeConstraint.type == Type::enumerated && !shapeConstraint.enumeratedShapes.empty()) {
        for (const auto &shape : shapeConstraint.enumeratedShapes)
            if (!shape.empty() && shape.back() > 0) {
                lowest = lowest == 0 ? shape.back() : std::min(lowest, shape.back());
                highest = std::max(highest, shape.back());
                fits = fits || shape.back() == window;
            }
        if (highest == 0)
            return;
    } else if (!constraint.shape.empty() && constraint.shape.back() > 0) {
        lowest = highest = constraint.shape.back();
        fits = window == lowest;
    } else {
        return;
    }
    if (fits)
        return;
    const std::string takes = lowest == highest ? std::to_string(lowest) + " samples"
                              : highest < 0     ? "at least " + std::to_string(lowest) + " samples"
                                                : "from " + std::to_string(lowest) + " to " +
                                                      std::to_string(highest) + " samples";
    throw OfflineDiarizationError::invalidConfiguration(
        "segmentation.windowDurationSeconds is " +
        platform::sys::numberText(config.segmentation.windowDurationSeconds) + " at sampleRate " +
        std::to_string(config.segmentation.sampleRate) + " (" + std::to_string(window) +
        " samples); the segmentation model takes windows of " + takes);
}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource &audioSource,
                                                         const MLModel &segmentationModel,
                                                         const OfflineDiarizerConfig &config,
                                                         const ChunkHandler &chunkHandler,
                                                         std::stop_token stop) const {
    const int64_t total = audioSource.sampleCount();
    if (total <= 0)
        throw OfflineDiarizationError::noSpeechDetected();
    requireWindowFitsModel(config, segmentationModel);
    const int64_t chunkSize = config.samplesPerWindow();
    const int64_t step = config.samplesPerStep();
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const float onset = config.segmentation.speechOnsetThreshold;
    logger.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) +
                 ", stepSize=" + std::to_string(step) + ", totalSamples=" + std::to_string(total));

    try {
        auto warmup =
            memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize),
                                             {1, 1, chunkSize}, MLMultiArrayDataType::Float32);
        std::memset(warmup->dataPointer(), 0, warmup->byteCount());
        ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue::withMultiArray(warmup.array())}});
        segmentationModel.prediction(provider);
    } catch (const std::exception &error) {
        logger.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }
    checkSegmentationCancellation(stop);

    SegmentationOutput output;
    output.numSpeakers = localSpeakerCount;
    // ceil(total / step) windows, unless that count is past any use.
    const auto expectedWindows = static_cast<std::size_t>(std::min<int64_t>(total / step + 1, 1 << 20));
    output.chunkOffsets.reserve(expectedWindows);
    std::vector<float> previousWindow(static_cast<std::size_t>(chunkSize), 0.0f);
    bool hasPrevious = false;
    int64_t previousStart = 0;
    int64_t nextStart = 0;
    bool startsLeft = true;
    int globalWindow = 0;
    bool handing = static_cast<bool>(chunkHandler);
    SegmentationClock::duration preparation{}, prediction{};
    SegmentationStatistics stats;
    const int powersetClasses = static_cast<int>(powerset.size());
    std::vector<float> probabilities; // a batch's windows by frames by classes, e^ of the log-probabilities
    std::vector<int> winners;         // a batch's windows by frames: the class with the highest score
    bool firstBatch = true;

    while (true) {
        checkSegmentationCancellation(stop);
        std::vector<int64_t> starts;
        while (startsLeft && static_cast<int>(starts.size()) < maxBatchWindows && nextStart < total) {
            starts.push_back(nextStart);
            if (step > total - nextStart)
                startsLeft = false;
            else
                nextStart += step;
        }
        if (starts.empty()) {
            if (firstBatch)
                throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
            break;
        }
        firstBatch = false;
        const auto batchWindows = static_cast<int64_t>(starts.size());

        // A batch of whole windows of a recording in memory goes to the model where it lies: its rows
        // are the recording seen `step` samples apart. The model copies its input anyway, so a batch
        // array would only add a copy of every window.
        std::shared_ptr<MLMultiArray> batchArray;
        std::optional<ANEMemoryOptimizer::PooledBuffer> pooled;
        const float *recording = audioSource.samplesInMemory();
        const auto preparationStart = SegmentationClock::now();
        if (recording && starts.back() <= total - chunkSize) {
            batchArray = std::make_shared<MLMultiArray>(const_cast<float *>(recording + starts.front()),
                                                        std::vector<int64_t>{batchWindows, 1, chunkSize},
                                                        MLMultiArrayDataType::Float32,
                                                        std::vector<int64_t>{step, chunkSize, 1});
            // A later batch that copies reads its windows from the recording again.
            hasPrevious = false;
        } else {
            pooled.emplace(memoryOptimizer->getPooledBuffer("offline_segmentation_audio_" +
                                                          std::to_string(batchWindows) + "_" +
                                                          std::to_string(chunkSize),
                                                      {batchWindows, 1, chunkSize}, MLMultiArrayDataType::Float32));
            batchArray = pooled->array();
            float *batchData = batchArray->dataPointer<float>();
            // Rows sit at strides[0] steps: the pool pads each row to whole tiles, its samples stay dense.
            const int64_t rowStride = batchArray->strides()[0];
            // Each window goes straight into its row. The samples it shares with the window before come
            // from that window's row (from `previousWindow` at a batch's first row), so the source is
            // read once per sample and each row written once.
            const float *previous = previousWindow.data();
            for (int64_t i = 0; i < batchWindows; ++i) {
                const int64_t s = starts[static_cast<std::size_t>(i)];
                float *row = batchData + i * rowStride;
                int64_t filled = 0;
                if (step < chunkSize && hasPrevious && previousStart + step == s) {
                    filled = chunkSize - step;
                    std::copy(previous + step, previous + chunkSize, row);
                }
                const int64_t from = s + filled;
                const int64_t available = from < total ? std::min(chunkSize - filled, total - from) : 0;
                if (available > 0)
                    audioSource.copySamples(row + filled, from, available);
                std::fill(row + filled + available, row + chunkSize, 0.0f);
                hasPrevious = true;
                previousStart = s;
                previous = row;
            }
            // The next batch's first window may share samples with this batch's last.
            if (step < chunkSize)
                std::copy(previous, previous + chunkSize, previousWindow.begin());
        }
        preparation += SegmentationClock::now() - preparationStart;

        ZeroCopyDiarizerFeatureProvider provider({{"audio", MLFeatureValue::withMultiArray(batchArray)}});
        checkSegmentationCancellation(stop);
        const auto predictionStart = SegmentationClock::now();
        std::shared_ptr<platform::coreml::MLFeatureProvider> result;
        {
            [[maybe_unused]] auto interval = signposter.beginInterval("Segmentation Model Prediction");
            result = segmentationModel.prediction(provider);
        }
        prediction += SegmentationClock::now() - predictionStart;

        std::string outputName;
        const auto array = segmentationOutputArray(*result, segmentationModel, outputName);
        const auto &shape = array->shape();
        int64_t outWindows = 1, frames = 0, classes = 0;
        if (shape.size() == 2) {
            frames = shape[0];
            classes = shape[1];
        } else if (shape.size() == 3) {
            outWindows = shape[0];
            frames = shape[1];
            classes = shape[2];
        } else {
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output `" + outputName +
                                                            "` shape " + segmentationListLiteral(shape, false));
        }
        // One output row per input row; anything else would be read past the output's end.
        if (outWindows != batchWindows)
            throw OfflineDiarizationError::processingFailed("Segmentation output holds " +
                                                            std::to_string(outWindows) + " windows for " +
                                                            std::to_string(batchWindows) + " inputs");
        if (classes > powersetClasses)
            logger.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                         std::to_string(powersetClasses) + " powerset entries available");
        // Every window's rows share one block, so every batch must keep the first one's shape.
        if (output.logProbs.empty()) {
            output.logProbs =
                WindowFrameRows(static_cast<std::size_t>(frames), static_cast<std::size_t>(classes));
            output.speakerWeights = WindowFrameRows(static_cast<std::size_t>(frames),
                                                    static_cast<std::size_t>(localSpeakerCount));
            output.logProbs.reserve(expectedWindows);
            output.speakerWeights.reserve(expectedWindows);
        } else if (output.logProbs.framesPerWindow() != static_cast<std::size_t>(frames) ||
                   output.logProbs.width() != static_cast<std::size_t>(classes)) {
            throw OfflineDiarizationError::processingFailed(
                "Segmentation output changed from " + std::to_string(output.logProbs.framesPerWindow()) +
                "x" + std::to_string(output.logProbs.width()) + " to " + std::to_string(frames) + "x" +
                std::to_string(classes) + " per window");
        }
        const double frameDuration = windowSeconds / static_cast<double>(frames);
        if (stats.classProbabilitySum.size() < static_cast<std::size_t>(classes)) {
            stats.classProbabilitySum.resize(static_cast<std::size_t>(classes), 0.0);
            stats.classWins.resize(static_cast<std::size_t>(classes), 0);
        }

        const auto &strides = array->strides();
        const std::size_t rank = shape.size();
        const int64_t windowStride = rank == 3 ? strides[0] : 0;
        const int64_t frameStride = strides[rank - 2];
        const int64_t classStride = strides[rank - 1];
        const float *floats =
            array->dataType() == MLMultiArrayDataType::Float32 ? array->dataPointer<float>() : nullptr;
        const auto frameCount = static_cast<std::size_t>(frames),
                   classCount = static_cast<std::size_t>(classes);
        const std::size_t windowValues = frameCount * classCount;
        // The reader refused NaN and plus infinity. A frame that gives no class any probability is
        // refused too: its log-probabilities would all be NaN.
        for (int64_t w = 0; w < batchWindows; ++w)
            for (int64_t f = 0; f < frames; ++f) {
                bool anyProbability = classes == 0;
                for (int64_t c = 0; c < classes; ++c) {
                    const float score =
                        floats ? floats[w * windowStride + f * frameStride + c * classStride]
                               : static_cast<float>(array->value((w * frames + f) * classes + c));
                    anyProbability = anyProbability || score != -std::numeric_limits<float>::infinity();
                }
                if (!anyProbability)
                    throw OfflineDiarizationError::processingFailed(
                        "Segmentation model output `" + outputName + "` holds -inf in every class at window " +
                        std::to_string(w) + ", frame " + std::to_string(f));
            }
        probabilities.resize(static_cast<std::size_t>(batchWindows) * windowValues);
        winners.resize(static_cast<std::size_t>(batchWindows) * frameCount);
        const std::size_t firstWindow = output.logProbs.size();
        for (int64_t w = 0; w < batchWindows; ++w) {
            output.logProbs.appendWindow();
            output.speakerWeights.appendWindow();
        }

        // Each window decodes on its own into its blocks, so the batch's windows go to the compute
        // threads side by side; the statistics, summed in window order, follow on this thread.
        const auto decode = [&](int64_t w) {
            const std::size_t window = firstWindow + static_cast<std::size_t>(w);
            std::vector<float> scores(windowValues), lse(frameCount);
            // The window's frames a pass at a time, so the exponentials and logarithms of all of them
            // run in vector lanes; each value is what the frame-by-frame arithmetic gives.
            for (int64_t f = 0; f < frames; ++f)
                for (int64_t c = 0; c < classes; ++c)
                    scores[static_cast<std::size_t>(f * classes + c)] =
                        floats ? floats[w * windowStride + f * frameStride + c * classStride]
                               : static_cast<float>(array->value((w * frames + f) * classes + c));
            VDSPOperations::logSumExpRows(scores.data(), frameCount, classCount, lse.data());
            const std::span<float> logBlock = output.logProbs.window(window);
            const std::span<float> weightBlock = output.speakerWeights.window(window);
            for (std::size_t f = 0; f < frameCount; ++f)
                for (std::size_t c = 0; c < classCount; ++c)
                    logBlock[f * classCount + c] = scores[f * classCount + c] - lse[f];
            platform::dsp::exponential(logBlock.data(), probabilities.data() + static_cast<std::size_t>(w) * windowValues,
                                       logBlock.size());
            for (int64_t f = 0; f < frames; ++f) {
                const float *frameScores = scores.data() + f * classes;
                int winner = 0;
                float best = -FLT_MAX;
                for (int64_t c = 0; c < classes; ++c)
                    if (frameScores[c] > best) {
                        best = frameScores[c];
                        winner = static_cast<int>(c);
                    }
                winners[static_cast<std::size_t>(w) * frameCount + static_cast<std::size_t>(f)] = winner;
                const int cls = std::min(winner, powersetClasses - 1);
                float *weightRow = weightBlock.data() + f * localSpeakerCount;
                for (int speaker : powerset[static_cast<std::size_t>(cls)])
                    if (speaker < localSpeakerCount)
                        weightRow[speaker] = 1.0f;
            }
        };
        const platform::dsp::ComputeThreads::Claim claim(batchWindows * static_cast<int64_t>(windowValues) *
                                                         decodeWorkPerValue);
        platform::dsp::ComputeThreads::run(claim.threads(), batchWindows, decode);

        for (int64_t w = 0; w < batchWindows; ++w) {
            const double offset = static_cast<double>(starts[static_cast<std::size_t>(w)]) / sampleRate;
            const std::size_t window = firstWindow + static_cast<std::size_t>(w);
            for (int64_t f = 0; f < frames; ++f) {
                const float *frameProbabilities =
                    probabilities.data() + static_cast<std::size_t>(w) * windowValues + f * classes;
                const int winner = winners[static_cast<std::size_t>(w) * frameCount + static_cast<std::size_t>(f)];
                const int cls = std::min(winner, powersetClasses - 1);
                bool speech = false;
                for (int speaker : powerset[static_cast<std::size_t>(cls)])
                    speech = speech || speaker < localSpeakerCount;

                // Statistics for the debug lines.
                for (int64_t c = 0; c < classes; ++c)
                    stats.classProbabilitySum[static_cast<std::size_t>(c)] += frameProbabilities[c];
                if (classes > 0)
                    ++stats.classWins[static_cast<std::size_t>(winner)];
                const float emptyProbability = classes > 0 ? frameProbabilities[0] : 0.0f;
                if (speech) {
                    const double winning = cls < classes ? frameProbabilities[cls] : 0.0;
                    ++stats.speechFrames;
                    stats.winningProbabilitySum += winning;
                    stats.winningProbabilityMin = std::min(stats.winningProbabilityMin, winning);
                    stats.winningProbabilityMax = std::max(stats.winningProbabilityMax, winning);
                    stats.emptyProbabilityOnSpeech += emptyProbability;
                    for (std::size_t l = 0; l < segmentationConfidenceLevels.size(); ++l)
                        if (winning >= segmentationConfidenceLevels[l])
                            ++stats.confidenceCounts[l];
                }
                ++stats.frames;
                if (std::clamp(1.0f - emptyProbability, 0.0f, 1.0f) >= onset)
                    ++stats.maskSpeechFrames;
            }

            if (globalWindow == 0) {
                std::vector<int64_t> counts(localSpeakerCount, 0);
                for (int64_t f = 0; f < frames; ++f) {
                    const auto row = output.speakerWeights.row(window, static_cast<std::size_t>(f));
                    for (int s = 0; s < localSpeakerCount; ++s)
                        if (row[static_cast<std::size_t>(s)] >= onset)
                            ++counts[static_cast<std::size_t>(s)];
                }
                logger.debug("Chunk 0 speaker frame counts: " + segmentationListLiteral(counts, false));
            }

            if (handing) {
                SegmentationChunk chunk{globalWindow, offset, frameDuration,
                                        output.logProbs.windowCopy(window),
                                        output.speakerWeights.windowCopy(window)};
                if (chunkHandler(chunk) == SegmentationChunk::ChunkContinuation::stop)
                    handing = false;
            }
            output.chunkOffsets.push_back(offset);
            ++globalWindow;
        }
        output.numFrames = static_cast<int>(frames);
        output.frameDuration = frameDuration;
        checkSegmentationCancellation(stop);
    }
    output.numChunks = globalWindow;

    if (stats.frames >= 1) {
        const int64_t emptyWins = stats.classWins.empty() ? 0 : stats.classWins[0];
        const double emptySum = stats.classProbabilitySum.empty() ? 0.0 : stats.classProbabilitySum[0];
        const auto frameCount = static_cast<double>(stats.frames);
        logger.debug("Segmentation histogram: speechFrames=" + std::to_string(stats.frames - emptyWins) +
                     " totalFrames=" + std::to_string(stats.frames) + " speechRatio=" +
                     segmentationFixed(static_cast<double>(stats.frames - emptyWins) / frameCount, 3) +
                     " avgNonSpeechProb=" + segmentationFixed(emptySum / frameCount, 3));
    }
    const int64_t gridFrames = static_cast<int64_t>(output.numChunks) * output.numFrames;
    if (gridFrames >= 1)
        logger.debug(
            "Segmentation mask speech frames = " + std::to_string(stats.maskSpeechFrames) + " / " +
            std::to_string(gridFrames) + " (ratio=" +
            segmentationFixed(static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(gridFrames),
                              3) +
            ", speechSeconds≈" +
            segmentationFixed(static_cast<double>(stats.maskSpeechFrames) * output.frameDuration, 1) + "s)");
    if (stats.speechFrames >= 1) {
        const auto speech = static_cast<double>(stats.speechFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(stats.speechFrames) +
                     ", avg=" + segmentationFixed(stats.winningProbabilitySum / speech, 3) +
                     ", min=" + segmentationFixed(stats.winningProbabilityMin, 3) +
                     ", max=" + segmentationFixed(stats.winningProbabilityMax, 3));
        std::string distribution = "Winning probability distribution ";
        for (std::size_t l = 0; l < segmentationConfidenceLevels.size(); ++l) {
            if (l > 0)
                distribution += ", ";
            distribution += "≥" + segmentationFixed(segmentationConfidenceLevels[l], 3) + ":" +
                            std::to_string(stats.confidenceCounts[l]);
        }
        logger.debug(distribution);
        logger.debug("Empty-class probability on speech frames: avg=" +
                     segmentationFixed(stats.emptyProbabilityOnSpeech / speech, 3));
    }
    if (output.numChunks >= 1) {
        const double windows = output.numChunks;
        const double preparationMs = segmentationMilliseconds(preparation);
        const double predictionMs = segmentationMilliseconds(prediction);
        const std::string line = "Segmentation timings: windows=" + std::to_string(output.numChunks) +
                                 " prepareTotal=" + segmentationFixed(preparationMs, 2) +
                                 "ms (perWindow=" + segmentationFixed(preparationMs / windows, 4) +
                                 "ms) predictionTotal=" + segmentationFixed(predictionMs, 2) +
                                 "ms (perWindow=" + segmentationFixed(predictionMs / windows, 4) + "ms)";
        logger.debug(line);
        writeProfilingLine(line, profilingLogger());
    }
    return output;
}

} // namespace DuzezorEduzu
