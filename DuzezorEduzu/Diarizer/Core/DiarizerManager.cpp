#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"

#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace DuzezorEduzu {

namespace {

constexpr int64_t onlineWindowSamples = 160000;
constexpr float onlineFrameStep = 0.016875f;

double onlineSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A NaN or infinite sample makes its chunk's embeddings invalid, and its speakers would vanish silently.
void requireFiniteSamples(std::span<const float> samples) {
    if (!allSamplesFinite(samples))
        throw DiarizerError::processingFailed("Audio samples must be finite numbers");
}

// Seconds rounded to whole seconds (halves away from zero), times the sample rate; nothing when
// the duration is not finite or the count would not be an exact 64-bit number.
std::optional<int64_t> onlineSampleCount(float seconds, int sampleRate) {
    const double samples = static_cast<double>(sampleRate) * std::round(static_cast<double>(seconds));
    if (!std::isfinite(samples) || std::fabs(samples) >= 9.0e15)
        return std::nullopt;
    return static_cast<int64_t>(samples);
}

} // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f,
                     config.minSpeechDuration, config.minEmbeddingUpdateDuration),
      config_(config) {}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

std::shared_ptr<platform::coreml::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

bool DiarizerManager::validateEmbedding(const std::vector<float> &embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker> &speakers) {
    speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor || !models_)
        throw DiarizerError::notInitialized();
    requireFiniteSamples(samples);
    const auto &outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || !segments->second.multiArrayConstraint ||
        segments->second.multiArrayConstraint->shape.size() < 2)
        throw DiarizerError::processingFailed(
            "Cannot determine segmentation frame count from model output shape");
    const int64_t frames = segments->second.multiArrayConstraint->shape[1];
    const std::vector<float> mask(static_cast<std::size_t>(std::max<int64_t>(frames, 0)), 1.0f);
    auto embeddings = embeddingExtractor->getEmbeddings(samples, {mask}, 10.0f);
    if (embeddings.empty())
        throw DiarizerError::embeddingExtractionFailed();
    return std::move(embeddings.front());
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime,
                                                              const ProgressHandler &progressHandler) {
    if (!models_)
        throw DiarizerError::notInitialized();
    if (sampleRate < 1)
        throw DiarizerError::processingFailed("sampleRate must be positive, got " +
                                              std::to_string(sampleRate));
    requireFiniteSamples(samples);
    const auto chunkSize = onlineSampleCount(config_.chunkDuration, sampleRate);
    const auto overlap = onlineSampleCount(config_.chunkOverlap, sampleRate);
    const std::string durations = "chunkDuration (" + StringUtils::formatDecimal(config_.chunkDuration) +
                                  ") and chunkOverlap (" + StringUtils::formatDecimal(config_.chunkOverlap) +
                                  ")";
    if (!chunkSize || !overlap)
        throw DiarizerError::processingFailed(durations +
                                              " must be finite durations of a countable number of samples");
    const int64_t step = *chunkSize - *overlap;
    // A zero step would never leave the first chunk.
    if (step == 0)
        throw DiarizerError::processingFailed(
            durations + " round to the same number of samples; the chunks would not advance");
    if (*chunkSize > onlineWindowSamples)
        logger_.warning("Chunks of " + std::to_string(*chunkSize) + " samples are longer than the " +
                        std::to_string(onlineWindowSamples) +
                        "-sample analysis window: audio after the first 10 s of each chunk is not analysed");

    std::vector<float> chunkBuffer(static_cast<std::size_t>(std::max<int64_t>(*chunkSize, 1)), 0.0f);
    const auto total = static_cast<int64_t>(samples.size());
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings sums;
    for (int64_t chunkStart = 0; step > 0 && chunkStart < total; chunkStart += step) {
        const int64_t length = std::min(*chunkSize, total - chunkStart);
        const auto chunk =
            samples.subspan(static_cast<std::size_t>(chunkStart), static_cast<std::size_t>(length));
        const double chunkOffset = static_cast<double>(chunkStart) / sampleRate + atTime;
        ChunkTimings timings;
        auto chunkSegments =
            processChunkWithSpeakerTracking(chunk, chunkOffset, *models_, *chunkSize, chunkBuffer, timings);
        segments.insert(segments.end(), std::make_move_iterator(chunkSegments.begin()),
                        std::make_move_iterator(chunkSegments.end()));
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(total, chunkStart + step)) /
                            static_cast<double>(total));
        sums.segmentation += timings.segmentation;
        sums.embeddingExtraction += timings.embeddingExtraction;
        sums.speakerAssignment += timings.speakerAssignment;
        if (chunkStart > total - step)
            break; // the next start would pass the end (and could overflow)
    }
    if (progressHandler)
        progressHandler(1.0);
    const auto postStart = std::chrono::steady_clock::now();
    const double postProcessing = onlineSecondsSince(postStart);

    DiarizationResult result;
    result.segments = std::move(segments);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto &speaker : speakerManager.getSpeakerList())
            database[speaker.id()] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models_->compilationDuration, 0, sums.segmentation,
                                         sums.embeddingExtraction, sums.speakerAssignment, postProcessing);
    }
    return result;
}

std::vector<TimedSpeakerSegment>
DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                 const DiarizerModels &models, int64_t chunkSize,
                                                 std::vector<float> &chunkBuffer, ChunkTimings &timings) {
    const auto t0 = std::chrono::steady_clock::now();
    if (static_cast<int64_t>(chunkBuffer.size()) != chunkSize)
        chunkBuffer.assign(static_cast<std::size_t>(chunkSize), 0.0f);
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    const auto copied = std::min<std::size_t>(chunk.size(), chunkBuffer.size());
    std::copy_n(chunk.begin(), copied, chunkBuffer.begin());
    const std::span<const float> window(chunkBuffer.data(), static_cast<std::size_t>(chunkSize));

    const auto grid =
        segmentationProcessor
            .getSegments(window, *models.segmentationModel, static_cast<int>(onlineWindowSamples))
            .segments;
    timings.segmentation = onlineSecondsSince(t0);

    const auto t1 = std::chrono::steady_clock::now();
    if (!embeddingExtractor)
        throw DiarizerError::notInitialized();
    const bool hasFrames = !grid.empty() && !grid[0].empty();
    const std::size_t speakers = hasFrames ? grid[0][0].size() : 0;
    const std::size_t frames = hasFrames ? grid[0].size() : 0;
    // Each speaker's embedding comes only from the frames where it talks alone.
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames, 0.0f));
    for (std::size_t f = 0; f < frames; ++f) {
        const auto &values = grid[0][f];
        float active = 0;
        for (float value : values)
            active += value;
        const float weight = active < 2.0f ? 1.0f : 0.0f;
        for (std::size_t s = 0; s < speakers && s < values.size(); ++s)
            masks[s][f] = weight * values[s];
    }
    const auto embeddings = embeddingExtractor->getEmbeddings(window, masks, config_.minActiveFramesCount);
    timings.embeddingExtraction = onlineSecondsSince(t1);

    const auto t2 = std::chrono::steady_clock::now();
    const auto activities = calculateSpeakerActivities(grid);
    std::vector<std::string> speakerIds;
    for (std::size_t i = 0; i < speakers; ++i) {
        std::string id;
        if (i < activities.size() && i < embeddings.size() && activities[i] > config_.minActiveFramesCount &&
            validateEmbedding(embeddings[i])) {
            if (const auto speaker =
                    speakerManager.assignSpeaker(embeddings[i], activities[i] * onlineFrameStep))
                id = speaker->id();
        }
        speakerIds.push_back(std::move(id));
    }
    timings.speakerAssignment = onlineSecondsSince(t2);
    return createTimedSegments(grid, SlidingWindow{chunkOffset}, embeddings, speakerIds, activities);
}

std::vector<float>
DiarizerManager::calculateSpeakerActivities(const SegmentationProcessor::ActivityGrid &grid) {
    if (grid.empty() || grid[0].empty())
        return {};
    std::vector<float> activities(grid[0][0].size(), 0.0f);
    for (const auto &frame : grid[0])
        for (std::size_t s = 0; s < activities.size() && s < frame.size(); ++s)
            activities[s] += frame[s];
    return activities;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const SegmentationProcessor::ActivityGrid &binarizedSegments, const SlidingWindow &slidingWindow,
    const std::vector<std::vector<float>> &embeddings, const std::vector<std::string> &speakerIds,
    const std::vector<float> &speakerActivities) const {
    std::vector<TimedSpeakerSegment> segments;
    if (binarizedSegments.empty() || binarizedSegments[0].empty())
        return segments;
    const auto &frames = binarizedSegments[0];
    const auto frameCount = static_cast<int64_t>(frames.size());
    const std::size_t speakers = frames[0].size();
    const auto timeOf = [&](int64_t frame) {
        return static_cast<double>(frame) * slidingWindow.step + slidingWindow.start;
    };
    const double chunkEnd = timeOf(frameCount);
    const auto valueOf = [&](int64_t f, std::size_t s) {
        const auto &row = frames[static_cast<std::size_t>(f)];
        return s < row.size() ? row[s] : 0.0f;
    };

    for (std::size_t i = 0; i < speakers && i < speakerActivities.size(); ++i) {
        if (speakerActivities[i] < config_.minActiveFramesCount)
            continue;
        const auto emit = [&](int64_t a, int64_t b, double end) {
            if (i >= speakerIds.size() || speakerIds[i].empty() || i >= embeddings.size())
                return;
            const double begin = timeOf(a);
            const auto duration = static_cast<float>(end - begin);
            if (!(duration >= config_.minSpeechDuration))
                return;
            const auto &embedding = embeddings[i];
            float squares = 0;
            for (float value : embedding)
                squares += value * value;
            const float quality =
                speakerActivities[i] / static_cast<float>(b - a) * std::min(std::sqrt(squares) / 10.0f, 1.0f);
            segments.emplace_back(speakerIds[i], embedding, static_cast<float>(begin),
                                  static_cast<float>(end), quality);
        };
        std::optional<int64_t> runStart;
        for (int64_t f = 0; f < frameCount; ++f) {
            bool otherActive = false;
            for (std::size_t k = 0; k < speakers; ++k)
                if (k != i && valueOf(f, k) > 0.3f)
                    otherActive = true;
            const bool active = otherActive ? valueOf(f, i) > 0.15f : valueOf(f, i) > 0.3f;
            if (active && !runStart) {
                runStart = f;
            } else if (!active && runStart) {
                emit(*runStart, f, timeOf(f));
                runStart.reset();
            }
        }
        if (runStart)
            emit(*runStart, frameCount, chunkEnd);
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const TimedSpeakerSegment &a, const TimedSpeakerSegment &b) {
                         return a.startTimeSeconds() < b.startTimeSeconds();
                     });
    return segments;
}

} // namespace DuzezorEduzu
