#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/sys/NumberCheck.h"

#include <cmath>
#include <utility>

namespace DuzezorEduzu {

const OfflineDiarizerConfig::Segmentation OfflineDiarizerConfig::Segmentation::community{};
const OfflineDiarizerConfig::Embedding OfflineDiarizerConfig::Embedding::community{};
const OfflineDiarizerConfig::Clustering OfflineDiarizerConfig::Clustering::community{};
const OfflineDiarizerConfig::VBx OfflineDiarizerConfig::VBx::community{};
const OfflineDiarizerConfig::PostProcessing OfflineDiarizerConfig::PostProcessing::community{};
const OfflineDiarizerConfig::ZeroVoteReembed OfflineDiarizerConfig::ZeroVoteReembed::disabled{};
const OfflineDiarizerConfig::Export OfflineDiarizerConfig::Export::none{};

namespace {

// 2^63: the first double past the signed 64-bit range; -2^63 itself still fits.
constexpr double offlineConfigSampleLimit = 9223372036854775808.0;

int64_t truncatedSampleCount(double samples) {
    if (std::isnan(samples))
        return 0;
    if (samples >= offlineConfigSampleLimit)
        return INT64_MAX;
    if (samples < -offlineConfigSampleLimit)
        return INT64_MIN;
    return static_cast<int64_t>(samples);
}

OfflineDiarizationError configurationError(const std::string &text) {
    return OfflineDiarizationError::invalidConfiguration(text);
}

} // namespace

OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding,
                                             Clustering clustering, VBx vbx, PostProcessing postProcessing,
                                             ZeroVoteReembed zeroVoteReembed, Export export_,
                                             bool exposeChunkEmbeddings)
    : segmentation(std::move(segmentation)), embedding(std::move(embedding)),
      clustering(std::move(clustering)), vbx(std::move(vbx)), postProcessing(std::move(postProcessing)),
      zeroVoteReembed(std::move(zeroVoteReembed)), export_(std::move(export_)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

OfflineDiarizerConfig::OfflineDiarizerConfig(
    double clusteringThreshold, double Fa, double Fb, double windowDuration, int sampleRate,
    double segmentationStepRatio, int embeddingBatchSize, bool embeddingExcludeOverlap,
    EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration, double minGapDuration,
    bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold,
    double segmentationMinDurationOn, double segmentationMinDurationOff, int maxVBxIterations,
    double convergenceTolerance, std::optional<std::string> embeddingExportPath)
    : segmentation{windowDuration,
                   sampleRate,
                   segmentationMinDurationOn,
                   segmentationMinDurationOff,
                   segmentationStepRatio,
                   speechOnsetThreshold,
                   speechOffsetThreshold},
      embedding{embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, embeddingSkipStrategy},
      clustering{clusteringThreshold, Fa, Fb, std::nullopt, std::nullopt, std::nullopt, true},
      vbx{maxVBxIterations, convergenceTolerance}, postProcessing{minGapDuration, exclusiveSegments},
      zeroVoteReembed(ZeroVoteReembed::disabled), export_{std::move(embeddingExportPath)},
      exposeChunkEmbeddings(false) {}

void OfflineDiarizerConfig::validate() const {
    using StringUtils::formatDecimal;
    // Written as "must hold" so that a NaN, which compares false, fails each rule.
    if (!(clustering.threshold > 0 && clustering.threshold <= 2))
        throw configurationError("clustering.threshold must be within (0, 2], got " +
                                 formatDecimal(clustering.threshold));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        throw configurationError(
            "clustering warm-start Fa/Fb must be positive (Fa=" + formatDecimal(clustering.warmStartFa) +
            ", Fb=" + formatDecimal(clustering.warmStartFb) + ")");
    if (!(segmentation.windowDurationSeconds > 0))
        throw configurationError("segmentation.windowDurationSeconds must be positive, got " +
                                 formatDecimal(segmentation.windowDurationSeconds));
    if (!(segmentation.sampleRate >= 1))
        throw configurationError("sampleRate must be positive");
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        throw configurationError("segmentation.stepRatio must be within (0, 1], got " +
                                 formatDecimal(segmentation.stepRatio));
    if (!(embedding.batchSize >= 1))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32))
        throw OfflineDiarizationError::invalidBatchSize(
            "embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1))
        throw configurationError("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0))
        throw configurationError("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0))
        throw configurationError("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0))
        throw configurationError("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0))
        throw configurationError("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                 formatDecimal(zeroVoteReembed.minDurationSeconds));
    if (!(segmentation.minDurationOn >= 0))
        throw configurationError("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0))
        throw configurationError("segmentation.minDurationOff must be >= 0");
    if (!(segmentation.speechOnsetThreshold >= 0 && segmentation.speechOnsetThreshold <= 1))
        throw configurationError("speechOnsetThreshold must be within [0, 1], got " +
                                 formatDecimal(segmentation.speechOnsetThreshold));
    if (!(segmentation.speechOffsetThreshold >= 0 &&
          segmentation.speechOffsetThreshold <= segmentation.speechOnsetThreshold))
        throw configurationError("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                 formatDecimal(segmentation.speechOffsetThreshold));
    // Past the rules above, the numbers the stages compute with: a NaN or an infinity that the rules
    // let through (they test one side only), and a window the stages cannot allocate or cut.
    const platform::sys::NumberCheck check(
        "OfflineDiarizerConfig", [](const std::string &message) { throw configurationError(message); });
    check.finite(clustering.warmStartFa, "clustering.warmStartFa");
    check.finite(clustering.warmStartFb, "clustering.warmStartFb");
    check.finite(vbx.convergenceTolerance, "vbx.convergenceTolerance");
    check.finite(embedding.minSegmentDurationSeconds, "embedding.minSegmentDurationSeconds");
    check.finite(postProcessing.minGapDurationSeconds, "postProcessing.minGapDurationSeconds");
    check.finite(zeroVoteReembed.minDurationSeconds, "zeroVoteReembed.minDurationSeconds");
    check.finite(segmentation.minDurationOn, "segmentation.minDurationOn");
    check.finite(segmentation.minDurationOff, "segmentation.minDurationOff");
    const auto rate = static_cast<double>(segmentation.sampleRate);
    // A window shorter than one sample would have no samples to segment.
    if (check.sampleCount(segmentation.windowDurationSeconds, rate, "segmentation.windowDurationSeconds") < 1)
        check.refuse("segmentation.windowDurationSeconds",
                     platform::sys::numberText(segmentation.windowDurationSeconds),
                     "at least one sample long (" + platform::sys::numberText(1.0 / rate) +
                         " seconds at sampleRate " + std::to_string(segmentation.sampleRate) + ")");
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<int> min,
                                                          std::optional<int> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(int exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

// Defined for any record: validate() refuses the windows these cannot count, and the cut toward
// zero saturates at the ends of the 64-bit range (NaN gives 0).
int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return truncatedSampleCount(segmentation.windowDurationSeconds *
                                static_cast<double>(segmentation.sampleRate));
}

int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const int64_t step =
        truncatedSampleCount(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
    return step < 1 ? 1 : step;
}

} // namespace DuzezorEduzu
