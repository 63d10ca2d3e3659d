#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace DuzezorEduzu {

namespace {

constexpr int64_t onlineWindowSamples = 160000;
constexpr int onlineSampleRate = 16000;
constexpr float onlineFrameStep = 0.016875f;

double onlineSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A NaN or infinite sample makes its chunk's embeddings invalid, and its speakers would vanish silently.
// A finite sample far beyond full scale gave an embedding of nothing but the overflow: a speaker no one is.
void requireFiniteSamples(std::span<const float> samples) {
    if (!allSamplesFinite(samples))
        throw DiarizerError::processingFailed("Audio samples must be finite numbers");
    if (const auto why = StreamIntake::untakeable(samples))
        throw DiarizerError::processingFailed(*why);
}

// Refusals of the numbers a caller hands in, as this family's error.
platform::sys::NumberCheck onlineCheck(std::string source) {
    return platform::sys::NumberCheck(std::move(source), [](const std::string &message) {
        throw DiarizerError::processingFailed(message);
    });
}

// The configuration is fixed for the manager's life: a NaN or infinity in it would silently keep
// every speaker out (or let every one in).
const DiarizerConfig &checkedOnlineConfig(const DiarizerConfig &config) {
    const auto check = onlineCheck("DiarizerConfig");
    check.finite(config.clusteringThreshold, "clusteringThreshold");
    // The speaker database joins below 1.2 times it: that must stay finite too.
    if (!std::isfinite(config.clusteringThreshold * 1.2f))
        check.refuse("clusteringThreshold", platform::sys::numberText(config.clusteringThreshold),
                     "small enough that 1.2 times it is finite");
    check.finite(config.minSpeechDuration, "minSpeechDuration");
    check.finite(config.minEmbeddingUpdateDuration, "minEmbeddingUpdateDuration");
    check.finite(config.minActiveFramesCount, "minActiveFramesCount");
    check.finite(config.chunkDuration, "chunkDuration");
    check.finite(config.chunkOverlap, "chunkOverlap");
    return config;
}

} // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : speakerManager(checkedOnlineConfig(config).clusteringThreshold * 1.2f,
                     config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                     config.minEmbeddingUpdateDuration),
      config_(config) {}

void DiarizerManager::initialize(DiarizerModels models) {
    // A pair without its models would report the manager available and fail at the first chunk.
    if (!models.segmentationModel || !models.embeddingModel)
        throw DiarizerError::processingFailed(std::string("DiarizerModels: the ") +
                                              (models.segmentationModel ? "embedding" : "segmentation") +
                                              " model is missing");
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
    // The count comes from the model folder's description: none, or more frames than the window has
    // samples, is no count (it would size the masks, up to gigabytes, or give an all-zero embedding).
    int64_t frames = 0;
    if (segments != outputs.end() && segments->second.multiArrayConstraint &&
        segments->second.multiArrayConstraint->shape.size() >= 2)
        frames = segments->second.multiArrayConstraint->shape[1];
    if (frames < 1 || frames > onlineWindowSamples)
        throw DiarizerError::processingFailed(
            "Cannot determine segmentation frame count from model output shape");
    // Every window of the block is heard, and of each only the frames with speech: a pause inside the
    // clip, averaged into the voice, would make the enrolled person a stranger. The windows' embeddings
    // are weighed by their speech frames; a block with no speech found gives its first window whole.
    constexpr float minSpeechFrames = 10.0f;
    const auto frameSamples = static_cast<std::size_t>(onlineFrameStep * onlineSampleRate);
    std::vector<float> window(static_cast<std::size_t>(onlineWindowSamples));
    std::vector<double> sum;
    double weight = 0;
    for (std::size_t start = 0; start < samples.size(); start += window.size()) {
        const std::size_t count = std::min(window.size(), samples.size() - start);
        std::fill(window.begin(), window.end(), 0.0f);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), count, window.begin());
        const auto grid =
            segmentationProcessor
                .getSegments(window, *models_->segmentationModel, static_cast<int>(onlineWindowSamples))
                .segments;
        std::vector<float> mask(static_cast<std::size_t>(frames), 0.0f);
        float speech = 0;
        const std::size_t gridFrames = grid.empty() ? 0 : grid[0].size();
        // Frames that start in the zero padding of a last short window are no part of the clip.
        for (std::size_t f = 0; f < mask.size() && f < gridFrames && f * frameSamples < count; ++f)
            for (const float value : grid[0][f])
                if (value > 0.0f) {
                    mask[f] = 1.0f;
                    ++speech;
                    break;
                }
        if (speech < minSpeechFrames)
            continue;
        const auto embeddings = embeddingExtractor->getEmbeddings(window, {mask}, minSpeechFrames);
        if (embeddings.empty() || embeddings.front().empty())
            continue;
        sum.resize(embeddings.front().size(), 0.0);
        for (std::size_t i = 0; i < sum.size() && i < embeddings.front().size(); ++i)
            sum[i] += static_cast<double>(embeddings.front()[i]) * speech;
        weight += speech;
    }
    if (weight > 0) {
        std::vector<float> mean(sum.size());
        for (std::size_t i = 0; i < sum.size(); ++i)
            mean[i] = static_cast<float>(sum[i] / weight);
        return mean;
    }
    const std::vector<float> mask(static_cast<std::size_t>(frames), 1.0f);
    auto embeddings = embeddingExtractor->getEmbeddings(samples, {mask}, minSpeechFrames);
    if (embeddings.empty())
        throw DiarizerError::embeddingExtractionFailed();
    return std::move(embeddings.front());
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime,
                                                              const ProgressHandler &progressHandler) {
    if (!models_)
        throw DiarizerError::notInitialized();
    const auto call = onlineCheck("performCompleteDiarization");
    // The models' windows and the frame grid are 16 kHz ones: audio at any other rate would be cut into
    // windows of the wrong length in time and every segment time scaled by the ratio of the rates.
    if (sampleRate != onlineSampleRate)
        call.refuse("sampleRate", std::to_string(sampleRate),
                    std::to_string(onlineSampleRate) + " (the rate the segmentation and embedding models take; "
                                                       "convert the audio first)");
    call.finite(atTime, "atTime");
    // Segment times are floats: far enough out they no longer tell analysis frames apart (segments lose
    // their length and are dropped), and past the float range every time would be infinite.
    const double lastTime = std::abs(atTime) + static_cast<double>(samples.size()) / sampleRate;
    const auto lastFloat = static_cast<float>(std::min(lastTime, static_cast<double>(FLT_MAX)));
    if (!(lastTime <= FLT_MAX && lastFloat + onlineFrameStep > lastFloat))
        call.refuse("atTime", platform::sys::numberText(atTime),
                    "near enough to 0 that float segment times still tell analysis frames apart, the "
                    "audio's duration included");
    requireFiniteSamples(samples);
    // Chunks are cut at whole seconds (halves away from zero).
    const auto check = onlineCheck("DiarizerConfig");
    const double chunkSeconds = std::round(static_cast<double>(config_.chunkDuration));
    const double overlapSeconds = std::round(static_cast<double>(config_.chunkOverlap));
    if (!(chunkSeconds >= 1))
        check.refuse("chunkDuration", platform::sys::numberText(config_.chunkDuration),
                     "at least 0.5 seconds (one whole second once rounded)");
    // Segmentation and the embeddings see one window of each chunk: the audio after it would never be
    // analysed, and its speakers would vanish without a word.
    if (!(chunkSeconds * sampleRate <= static_cast<double>(onlineWindowSamples)))
        check.refuse("chunkDuration", platform::sys::numberText(config_.chunkDuration),
                     "at most " +
                         platform::sys::numberText(static_cast<double>(onlineWindowSamples) / sampleRate) +
                         " seconds once rounded to whole seconds (the " + std::to_string(onlineWindowSamples) +
                         "-sample window the models analyse at sampleRate " + std::to_string(sampleRate) + ")");
    // No segment is longer than its chunk, and segments shorter than minSpeechDuration are dropped: such
    // chunks would find no speaker at all, and the call would succeed with nothing.
    if (!(chunkSeconds > static_cast<double>(config_.minSpeechDuration)))
        check.refuse("chunkDuration", platform::sys::numberText(config_.chunkDuration),
                     "longer than minSpeechDuration (" +
                         platform::sys::numberText(config_.minSpeechDuration) +
                         " s) once rounded to whole seconds; a chunk no longer than that holds no segment");
    const auto chunkSize = static_cast<int64_t>(chunkSeconds * sampleRate);
    // A negative overlap would skip the audio between chunks; one as long as the chunk would never
    // advance, and a longer one would analyse nothing and report no speakers.
    if (overlapSeconds < 0)
        check.refuse("chunkOverlap", platform::sys::numberText(config_.chunkOverlap),
                     "at least 0 seconds (after rounding to whole seconds); a negative overlap skips audio "
                     "between chunks");
    if (!(overlapSeconds < chunkSeconds))
        check.refuse("chunkOverlap", platform::sys::numberText(config_.chunkOverlap),
                     "fewer whole seconds than chunkDuration (" +
                         platform::sys::numberText(config_.chunkDuration) +
                         "); the chunks would not advance");
    const auto overlap = static_cast<int64_t>(overlapSeconds * sampleRate);
    const int64_t step = chunkSize - overlap;

    std::vector<float> chunkBuffer(static_cast<std::size_t>(std::max<int64_t>(chunkSize, 1)), 0.0f);
    const auto total = static_cast<int64_t>(samples.size());
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings sums;
    for (int64_t chunkStart = 0; step > 0 && chunkStart < total; chunkStart += step) {
        const int64_t length = std::min(chunkSize, total - chunkStart);
        const auto chunk =
            samples.subspan(static_cast<std::size_t>(chunkStart), static_cast<std::size_t>(length));
        const double chunkOffset = static_cast<double>(chunkStart) / sampleRate + atTime;
        ChunkTimings timings;
        auto chunkSegments =
            processChunkWithSpeakerTracking(chunk, chunkOffset, *models_, chunkSize, chunkBuffer, timings);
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
