#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"

namespace DuzezorEduzu {

namespace {

// The model has four speaker slots and 0.08 s frames whatever the caller's timeline says: a timeline of
// other slots would read its rows at the wrong stride, one of other frames would put every segment at
// the wrong time.
DiarizerTimelineConfig offlineSortformerTimelineConfig(std::optional<DiarizerTimelineConfig> given) {
    DiarizerTimelineConfig config =
        given ? *given
              : DiarizerTimelineConfig::defaultConfig(OfflineSortformerConfig::numSpeakers,
                                                      OfflineSortformerConfig::frameDurationSeconds());
    config.setNumSpeakers(OfflineSortformerConfig::numSpeakers);
    config.setFrameDurationSeconds(OfflineSortformerConfig::frameDurationSeconds());
    return config;
}

} // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"), config_(config),
      timelineConfig_(offlineSortformerTimelineConfig(std::move(timelineConfig))),
      melSpectrogram_(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                      AudioMelSpectrogram::LogFloorMode::additive, false) {}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard lock(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path &modelPath,
                                           platform::coreml::MLComputeUnits computeUnits) {
    auto models = OfflineSortformerModels::load(config_, modelPath, computeUnits);
    std::lock_guard lock(lock_);
    models_ = std::move(models);
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::coreml::MLComputeUnits computeUnits,
                                                          DownloadProgressHandler progressHandler,
                                                          const ModelHub::CallOptions &options) {
    auto models = OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits,
                                                               std::move(progressHandler), options);
    std::lock_guard lock(lock_);
    models_ = std::move(models);
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard lock(lock_);
    models_ = std::move(models);
}

OfflineSortformerDiarizer::Stitched
OfflineSortformerDiarizer::stitchWindows(std::span<const float> mel, std::int64_t frameCount,
                                         const OfflineSortformerConfig &config,
                                         const WindowRunner &runWindow) {
    const std::int64_t W = OfflineSortformerConfig::windowOutputFrames;
    const std::int64_t S = OfflineSortformerConfig::subsamplingFactor;
    const std::int64_t n = OfflineSortformerConfig::numSpeakers;
    const std::int64_t bins = OfflineSortformerConfig::melFeatures;
    const std::int64_t T = frameCount;
    // Windows are cut from the rows given: a count past them would read beyond the buffer.
    if (T < 0 || static_cast<std::uint64_t>(T) > mel.size() / static_cast<std::size_t>(bins))
        throw std::invalid_argument("OfflineSortformerDiarizer.stitchWindows: frameCount is " +
                                    std::to_string(T) + "; it must be from 0 to " +
                                    std::to_string(mel.size() / static_cast<std::size_t>(bins)) +
                                    ", the mel frames given");
    const std::int64_t O = std::clamp<std::int64_t>(config.overlapOutputFrames, 0, W - 1);
    const std::int64_t hop = W - O;
    const std::int64_t H = (T + S - 1) / S;
    Stitched stitched;
    stitched.frames = H;
    stitched.predictions.assign(static_cast<std::size_t>(H * n), 0.0f);
    std::vector<bool> filled(static_cast<std::size_t>(H), false);
    std::vector<int> identity(static_cast<std::size_t>(n));
    for (std::int64_t s = 0; s < n; ++s)
        identity[static_cast<std::size_t>(s)] = static_cast<int>(s);

    for (std::int64_t c = 0; c < T;) {
        const std::int64_t v = std::min(T - c, W * S);
        const auto rows = mel.subspan(static_cast<std::size_t>(c * bins), static_cast<std::size_t>(v * bins));
        const std::vector<float> preds = runWindow(rows, static_cast<int>(v));
        const std::int64_t M = std::min((v + S - 1) / S, W);
        // A short answer would leave the rest of the window without a speaker, reported as success.
        if (static_cast<std::int64_t>(preds.size()) < M * n)
            throw SortformerError(SortformerError::Case::inferenceFailed,
                                  "speaker_preds holds " + std::to_string(preds.size()) +
                                      " values, fewer than the " + std::to_string(M * n) +
                                      " of the window's " + std::to_string(M) + " frames");
        const std::int64_t g0 = c / S;
        std::vector<int> map = identity;
        if (stitched.windows > 0 && O >= 1) {
            const std::int64_t shared = std::min({H - g0, M, O});
            if (shared >= 1)
                map = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(stitched.predictions)
                        .subspan(static_cast<std::size_t>(g0 * n), static_cast<std::size_t>(shared * n)),
                    preds, static_cast<int>(shared), static_cast<int>(n));
        }
        for (std::int64_t r = 0; r < std::min(M, H - g0); ++r) {
            const std::int64_t g = g0 + r;
            const bool first = !filled[static_cast<std::size_t>(g)];
            for (std::int64_t s = 0; s < n; ++s) {
                float &target =
                    stitched.predictions[static_cast<std::size_t>(g * n + map[static_cast<std::size_t>(s)])];
                const float value = preds[static_cast<std::size_t>(r * n + s)];
                // Halved before the sum: two finite values near the float's limit sum to infinity.
                target = first ? value : target * 0.5f + value * 0.5f;
            }
            filled[static_cast<std::size_t>(g)] = true;
        }
        ++stitched.windows;
        if (T - c < W * S)
            break;
        c += S * hop;
    }
    return stitched;
}

std::unique_ptr<DiarizerTimeline>
OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                           std::optional<double> sourceSampleRate) {
    std::lock_guard lock(lock_);
    if (!models_)
        throw SortformerError(SortformerError::Case::notInitialized);
    // A NaN or infinite sample would empty its windows of speakers without a word; a finite one far
    // beyond full scale overflows the mel frames, refused there in the mel's name.
    if (!allSamplesFinite(samples))
        throw SortformerError(SortformerError::Case::invalidAudioData);
    if (const auto why = StreamIntake::untakeable(samples))
        throw SortformerError(SortformerError::Case::invalidAudioData, *why);
    std::vector<float> audio(samples.begin(), samples.end());
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(OfflineSortformerConfig::sampleRate)) {
        const AudioConverter converter(static_cast<double>(OfflineSortformerConfig::sampleRate));
        audio = converter.resample(audio, *sourceSampleRate);
    }
    if (audio.empty())
        return std::make_unique<DiarizerTimeline>(timelineConfig_);
    const auto features = melSpectrogram_.computeFlatTransposed(
        audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const std::int64_t T = features.melLength;
    if (T < 1)
        return std::make_unique<DiarizerTimeline>(timelineConfig_);
    const auto stitched =
        stitchWindows(features.mel, T, config_, [this](std::span<const float> rows, int valid) {
            return models_->runOffline(rows, valid);
        });
    logger_.info("Offline diarization: " + std::to_string(stitched.windows) + " window(s), " +
                 std::to_string(stitched.frames) + " frames");
    return std::make_unique<DiarizerTimeline>(stitched.predictions, timelineConfig_, true);
}

std::unique_ptr<DiarizerTimeline>
OfflineSortformerDiarizer::processComplete(const std::filesystem::path &audioFile) {
    const AudioConverter converter(static_cast<double>(OfflineSortformerConfig::sampleRate));
    return processComplete(converter.resampleAudioFile(audioFile), std::nullopt);
}

} // namespace DuzezorEduzu
