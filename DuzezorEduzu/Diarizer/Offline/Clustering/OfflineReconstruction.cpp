#include "DuzezorEduzu/Diarizer/Offline/Clustering/OfflineReconstruction.h"

#include "DuzezorEduzu/Diarizer/Offline/Clustering/ZeroVoteReembedder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace DuzezorEduzu {

namespace {

// The grid never holds more frames than a 32-bit count, whatever the offsets say.
constexpr int64_t reconstructionMaxFrames = std::numeric_limits<int32_t>::max();

// value clamped to [low, high] before it becomes an integer; NaN gives `low`.
int64_t reconstructionClamp(double value, int64_t low, int64_t high) {
    if (!(value >= static_cast<double>(low)))
        return low;
    if (value >= static_cast<double>(high))
        return high;
    return static_cast<int64_t>(value);
}

double reconstructionRoundHalfEven(double value) {
    const double rounded = std::round(value);
    if (std::fabs(value - std::trunc(value)) == 0.5)
        return 2.0 * std::round(value / 2.0);
    return rounded;
}

float reconstructionClampQuality(double quality) {
    if (!(quality > 0))
        return 0.0f;
    return quality >= 1 ? 1.0f : static_cast<float>(quality);
}

std::string reconstructionSeconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

bool reconstructionStartsEarlier(const TimedSpeakerSegment &a, const TimedSpeakerSegment &b) {
    return a.startTimeSeconds() < b.startTimeSeconds();
}

} // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config)
    : config(std::move(config)), logger("OfflineReconstruction") {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput &segmentation, const std::vector<std::vector<int>> &hardClusters,
    const std::vector<std::vector<double>> &centroids, const SpanEmbedder &spanEmbedder) const {
    const double frameDuration = segmentation.frameDuration;
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(frameDuration > 0))
        return {};
    const auto chunkCount = static_cast<std::size_t>(segmentation.numChunks);
    const std::size_t K = std::max<std::size_t>(1, centroids.size());

    std::vector<double> offsets(chunkCount);
    double audioEnd = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < chunkCount; ++i) {
        offsets[i] = i < segmentation.chunkOffsets.size()
                         ? segmentation.chunkOffsets[i]
                         : static_cast<double>(i) * config.segmentation.windowDurationSeconds;
        audioEnd = std::max(audioEnd, offsets[i] + frameDuration * segmentation.numFrames);
    }
    const int64_t gridFrames =
        reconstructionClamp(std::ceil(audioEnd / frameDuration), 1, reconstructionMaxFrames);
    const auto G = static_cast<std::size_t>(gridFrames);

    std::vector<double> activationSums(G * K, 0.0);
    std::vector<int32_t> activationCounts(G * K, 0);
    std::vector<double> speakerCountSums(G, 0.0);
    std::vector<double> coverage(G, 0.0);
    std::vector<double> best(K, 0.0);
    const std::vector<int> unassignedRow(static_cast<std::size_t>(std::max(0, segmentation.numSpeakers)), -2);

    auto weightOf = [](float w) { return std::isnan(w) ? 0.0 : static_cast<double>(w); };
    for (std::size_t i = 0; i < chunkCount && i < segmentation.speakerWeights.size(); ++i) {
        const std::size_t frames = segmentation.speakerWeights.framesPerWindow();
        const auto &row = i < hardClusters.size() ? hardClusters[i] : unassignedRow;
        for (std::size_t f = 0; f < frames; ++f) {
            const double position = (offsets[i] + frameDuration * static_cast<double>(f)) / frameDuration;
            const auto g =
                static_cast<std::size_t>(reconstructionClamp(std::round(position), 0, gridFrames - 1));
            const auto weights = segmentation.speakerWeights.row(i, f);
            std::fill(best.begin(), best.end(), 0.0);
            const std::size_t assignable = std::min(row.size(), weights.size());
            for (std::size_t k = 0; k < assignable; ++k) {
                const int c = row[k];
                if (c >= 0 && static_cast<std::size_t>(c) < K)
                    best[static_cast<std::size_t>(c)] =
                        std::max(best[static_cast<std::size_t>(c)], weightOf(weights[k]));
            }
            double total = 0;
            for (float w : weights)
                total += weightOf(w);
            speakerCountSums[g] += total;
            coverage[g] += 1;
            for (std::size_t c = 0; c < K; ++c)
                if (best[c] > 0) {
                    activationSums[g * K + c] += best[c];
                    activationCounts[g * K + c] += 1;
                }
        }
    }

    const int64_t countCeiling =
        std::max<int64_t>(0, std::min<int64_t>(segmentation.numSpeakers, static_cast<int64_t>(K)));
    std::vector<int> speakerCountPerFrame(G, 0);
    std::map<int, int> histogram;
    for (std::size_t g = 0; g < G; ++g) {
        if (coverage[g] <= 0)
            continue;
        const double estimate = reconstructionRoundHalfEven(speakerCountSums[g] / coverage[g]);
        speakerCountPerFrame[g] = static_cast<int>(reconstructionClamp(estimate, 0, countCeiling));
        ++histogram[speakerCountPerFrame[g]];
    }
    if (!histogram.empty()) {
        std::string entries;
        for (const auto &[value, frames] : histogram)
            entries += (entries.empty() ? "" : ", ") + std::to_string(value) + ":" + std::to_string(frames);
        logger.debug("Speaker-count histogram " + entries);
    }

    // The n strongest clusters, ties to the lower index; clusters without activation follow in
    // index order, which is the tie-break assignment.
    // A zero-vote re-embedding may give any frame one cluster, so a frame holds at least one.
    const int mostPerFrame = *std::max_element(speakerCountPerFrame.begin(), speakerCountPerFrame.end());
    FrameClusters perFrameClusters(
        G, std::min(K, std::max<std::size_t>(1, static_cast<std::size_t>(mostPerFrame))));
    std::vector<char> taken(K, 0);
    for (std::size_t g = 0; g < G; ++g) {
        const auto n = static_cast<std::size_t>(speakerCountPerFrame[g]);
        if (n == 0)
            continue;
        std::fill(taken.begin(), taken.end(), 0);
        const double *sums = activationSums.data() + g * K;
        for (std::size_t pick = 0; pick < n && pick < K; ++pick) {
            std::size_t strongest = K;
            for (std::size_t c = 0; c < K; ++c)
                if (!taken[c] && (strongest == K || sums[c] > sums[strongest]))
                    strongest = c;
            taken[strongest] = 1;
            perFrameClusters.add(g, static_cast<int>(strongest));
        }
    }

    if (config.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty())
        applyZeroVoteReembed(perFrameClusters, speakerCountPerFrame, activationSums, K, frameDuration,
                             centroids, spanEmbedder);

    // Runs of consecutive frames per cluster.
    std::vector<std::optional<Accumulator>> open(K);
    std::vector<int> openClusters;
    std::vector<std::pair<int, Accumulator>> runs;
    for (std::size_t g = 0; g < G; ++g) {
        const double t = static_cast<double>(g) * frameDuration;
        const auto active = perFrameClusters.at(g);
        for (auto it = openClusters.begin(); it != openClusters.end();) {
            if (std::find(active.begin(), active.end(), *it) == active.end()) {
                auto &run = *open[static_cast<std::size_t>(*it)];
                run.end = t;
                runs.emplace_back(*it, run);
                open[static_cast<std::size_t>(*it)].reset();
                it = openClusters.erase(it);
            } else {
                ++it;
            }
        }
        for (int c : active) {
            if (c < 0 || static_cast<std::size_t>(c) >= K)
                continue;
            // The averaged activation: sum over the frames that gave the cluster any weight.
            const std::size_t cell = g * K + static_cast<std::size_t>(c);
            const double score =
                activationCounts[cell] > 0 ? activationSums[cell] / activationCounts[cell] : 0.0;
            auto &slot = open[static_cast<std::size_t>(c)];
            if (slot) {
                slot->end = t + frameDuration;
                slot->scoreSum += score;
                slot->frameCount += 1;
            } else {
                slot = Accumulator{t, t + frameDuration, score, 1};
                openClusters.push_back(c);
            }
        }
    }
    for (int c : openClusters)
        runs.emplace_back(c, *open[static_cast<std::size_t>(c)]);
    // Runs that open in the same frame come out in cluster order, so results are reproducible.
    std::stable_sort(runs.begin(), runs.end(), [](const auto &a, const auto &b) {
        if (a.second.start != b.second.start)
            return a.second.start < b.second.start;
        return a.first < b.first;
    });

    const std::size_t embeddingLength = centroids.empty() ? 0 : centroids.front().size();
    std::vector<TimedSpeakerSegment> segments;
    segments.reserve(runs.size());
    for (const auto &[c, run] : runs) {
        if (!(run.start < run.end))
            continue;
        const auto index = static_cast<std::size_t>(c);
        std::vector<float> embedding =
            index < centroids.size() ? std::vector<float>(centroids[index].begin(), centroids[index].end())
                                     : std::vector<float>(embeddingLength, 0.0f);
        segments.emplace_back("S" + std::to_string(c + 1), std::move(embedding),
                              static_cast<float>(run.start), static_cast<float>(run.end),
                              reconstructionClampQuality(run.scoreSum / static_cast<double>(run.frameCount)));
    }

    const double gapThreshold =
        std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
    return sanitize(mergeSegments(std::move(segments), gapThreshold));
}

void OfflineReconstruction::applyZeroVoteReembed(FrameClusters &perFrameClusters,
                                                 const std::vector<int> &speakerCountPerFrame,
                                                 const std::vector<double> &activationSums,
                                                 std::size_t clusterCount, double frameDuration,
                                                 const std::vector<std::vector<double>> &centroids,
                                                 const SpanEmbedder &spanEmbedder) const {
    const auto ranges =
        ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, clusterCount, frameDuration,
                                       config.zeroVoteReembed.minDurationSeconds);
    for (const auto &range : ranges) {
        const double start = static_cast<double>(range.lowerBound) * frameDuration;
        const double end = static_cast<double>(range.upperBound) * frameDuration;
        const std::string span = "Zero-vote re-embed [" + reconstructionSeconds(start) + "s\u2013" +
                                 reconstructionSeconds(end) + "s]: ";
        std::optional<ZeroVoteReembedder::Assignment> assigned;
        if (auto embedding = spanEmbedder(start, end))
            assigned = ZeroVoteReembedder::assignment(
                std::vector<double>(embedding->begin(), embedding->end()), centroids);
        if (!assigned) {
            logger.warning(span + "embedding failed; keeping tie-break assignment");
            continue;
        }
        for (int64_t g = range.lowerBound; g < range.upperBound; ++g)
            perFrameClusters.assignOnly(static_cast<std::size_t>(g), assigned->clusterIndex);
        std::string cosines;
        for (double cosine : assigned->cosines) {
            char text[64];
            std::snprintf(text, sizeof text, "%.3f", cosine);
            cosines += (cosines.empty() ? "" : ", ") + std::string(text);
        }
        logger.info(span + "assigned S" + std::to_string(assigned->clusterIndex + 1) + " (cosines [" +
                    cosines + "])");
    }
}

std::vector<TimedSpeakerSegment>
OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const {
    if (segments.empty())
        return segments;
    std::stable_sort(segments.begin(), segments.end(), reconstructionStartsEarlier);
    std::vector<TimedSpeakerSegment> merged;
    merged.reserve(segments.size());
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto &next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds()) - current.endTimeSeconds();
        if (next.speakerId() == current.speakerId() && gap <= gapThreshold) {
            const double d1 = current.durationSeconds();
            const double d2 = next.durationSeconds();
            const double q1 = current.qualityScore();
            const double q2 = next.qualityScore();
            const double quality = d1 + d2 > 0 ? (d1 * q1 + d2 * q2) / (d1 + d2) : (q1 + q2) / 2.0;
            current =
                TimedSpeakerSegment(current.speakerId(), current.embedding(), current.startTimeSeconds(),
                                    std::max(current.endTimeSeconds(), next.endTimeSeconds()),
                                    reconstructionClampQuality(quality));
        } else {
            merged.push_back(current);
            current = next;
        }
    }
    merged.push_back(current);
    return merged;
}

std::vector<TimedSpeakerSegment>
OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    std::stable_sort(segments.begin(), segments.end(), reconstructionStartsEarlier);
    const float minimum = std::max(static_cast<float>(config.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    kept.reserve(segments.size());
    for (auto &segment : segments)
        if (segment.durationSeconds() >= minimum)
            kept.push_back(std::move(segment));
    if (config.postProcessing.exclusiveSegments)
        return excludeOverlaps(kept);
    return kept;
}

std::vector<TimedSpeakerSegment>
OfflineReconstruction::excludeOverlaps(const std::vector<TimedSpeakerSegment> &in) const {
    std::vector<TimedSpeakerSegment> kept;
    kept.reserve(in.size());
    for (const auto &segment : in) {
        const float end = segment.endTimeSeconds();
        const float start = kept.empty() ? segment.startTimeSeconds()
                                         : std::max(segment.startTimeSeconds(), kept.back().endTimeSeconds());
        if (start >= end || static_cast<double>(end - start) < config.embedding.minSegmentDurationSeconds)
            continue;
        const double length = static_cast<double>(end) - segment.startTimeSeconds();
        const double ratio = length > 0 ? (static_cast<double>(end) - start) / length : 1.0;
        kept.emplace_back(segment.speakerId(), segment.embedding(), start, end,
                          reconstructionClampQuality(segment.qualityScore() * ratio));
    }
    return kept;
}

std::map<std::string, std::vector<float>>
OfflineReconstruction::buildSpeakerDatabase(const std::vector<TimedSpeakerSegment> &segments) const {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int> counts;
    for (const auto &segment : segments) {
        auto [entry, inserted] = sums.try_emplace(segment.speakerId(), segment.embedding());
        if (!inserted) {
            // One speaker's embeddings are copies of one centroid; a stray length adds what overlaps.
            const std::size_t n = std::min(entry->second.size(), segment.embedding().size());
            for (std::size_t i = 0; i < n; ++i)
                entry->second[i] += segment.embedding()[i];
        }
        ++counts[segment.speakerId()];
    }
    for (auto &[speaker, sum] : sums) {
        const float scale = 1.0f / static_cast<float>(counts[speaker]);
        for (float &value : sum)
            value *= scale;
    }
    return sums;
}

} // namespace DuzezorEduzu
