#pragma once
#include "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationOutput.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The last offline stage: projects every window's local speakers, through their chosen clusters,
// onto one global frame grid, picks the clusters each frame holds, and turns them into merged,
// cleaned speaker segments. Never fails; out-of-range clusters and NaN weights count for nothing.
struct OfflineReconstruction {
    // Embeds the audio between two times in seconds; none when it cannot.
    using SpanEmbedder =
        std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

    OfflineDiarizerConfig config;
    AppLogger logger;

    explicit OfflineReconstruction(OfflineDiarizerConfig config);

    // `hardClusters`: per window, the cluster of each local speaker slot (outside [0, K) = none).
    // Segments come sorted by start; segments that start together come in cluster order.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput &segmentation,
                                                   const std::vector<std::vector<int>> &hardClusters,
                                                   const std::vector<std::vector<double>> &centroids,
                                                   const SpanEmbedder &spanEmbedder = {}) const;

    // Per speaker, the mean of its segments' embeddings.
    std::map<std::string, std::vector<float>>
    buildSpeakerDatabase(const std::vector<TimedSpeakerSegment> &segments) const;

private:
    // The clusters each grid frame holds, at most `stride` per frame, in one block: an hour has
    // hundreds of thousands of frames.
    struct FrameClusters {
        std::size_t stride = 0;
        std::vector<int> clusters; // frame * stride + i
        std::vector<uint32_t> counts;

        FrameClusters(std::size_t frames, std::size_t stride)
            : stride(stride), clusters(frames * stride, -1), counts(frames, 0) {}
        std::span<const int> at(std::size_t frame) const {
            return {clusters.data() + frame * stride, counts[frame]};
        }
        void add(std::size_t frame, int cluster) { clusters[frame * stride + counts[frame]++] = cluster; }
        void assignOnly(std::size_t frame, int cluster) {
            counts[frame] = 0;
            add(frame, cluster);
        }
    };

    struct Accumulator {
        double start = 0;
        double end = 0;
        double scoreSum = 0;
        int frameCount = 0;
    };

    void applyZeroVoteReembed(FrameClusters &perFrameClusters, const std::vector<int> &speakerCountPerFrame,
                              const std::vector<double> &activationSums, std::size_t clusterCount,
                              double frameDuration, const std::vector<std::vector<double>> &centroids,
                              const SpanEmbedder &spanEmbedder) const;
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                   double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment> &in) const;
};

} // namespace DuzezorEduzu
