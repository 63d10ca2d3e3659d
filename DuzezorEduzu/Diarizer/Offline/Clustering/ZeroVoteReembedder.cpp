#include "DuzezorEduzu/Diarizer/Offline/Clustering/ZeroVoteReembedder.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu::ZeroVoteReembedder {

std::vector<FrameRange> detectRuns(const std::vector<int> &speakerCountPerFrame,
                                   const std::vector<double> &activationSums, std::size_t clusterCount,
                                   double frameDuration, double minDurationSeconds) {
    std::vector<FrameRange> runs;
    if (!(frameDuration > 0))
        return runs;
    const std::size_t rows =
        clusterCount == 0 ? speakerCountPerFrame.size() : activationSums.size() / clusterCount;
    const std::size_t frames = std::min(speakerCountPerFrame.size(), rows);
    auto isZeroVote = [&](std::size_t g) {
        if (speakerCountPerFrame[g] != 1)
            return false;
        const auto *sums = activationSums.data() + g * clusterCount;
        return std::all_of(sums, sums + clusterCount, [](double sum) { return sum == 0.0; });
    };
    auto keep = [&](std::size_t a, std::size_t b) {
        if (static_cast<double>(b - a) * frameDuration >= minDurationSeconds)
            runs.push_back({static_cast<int64_t>(a), static_cast<int64_t>(b)});
    };
    std::size_t start = 0;
    bool open = false;
    for (std::size_t g = 0; g < frames; ++g) {
        if (isZeroVote(g)) {
            if (!open) {
                start = g;
                open = true;
            }
        } else if (open) {
            keep(start, g);
            open = false;
        }
    }
    if (open)
        keep(start, frames);
    return runs;
}

std::optional<Assignment> assignment(const std::vector<double> &embedding,
                                     const std::vector<std::vector<double>> &centroids) {
    if (embedding.empty() || centroids.empty())
        return std::nullopt;
    if (!std::all_of(embedding.begin(), embedding.end(), [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    double embeddingNorm = 0;
    for (double v : embedding)
        embeddingNorm += v * v;
    Assignment result;
    result.cosines.reserve(centroids.size());
    for (const auto &centroid : centroids) {
        if (centroid.size() != embedding.size())
            return std::nullopt;
        double dot = 0, centroidNorm = 0;
        for (std::size_t i = 0; i < centroid.size(); ++i) {
            dot += embedding[i] * centroid[i];
            centroidNorm += centroid[i] * centroid[i];
        }
        const double cosine = dot / std::sqrt(embeddingNorm * centroidNorm);
        if (!std::isfinite(cosine))
            return std::nullopt;
        result.cosines.push_back(cosine);
    }
    result.clusterIndex = static_cast<int>(std::distance(
        result.cosines.begin(), std::max_element(result.cosines.begin(), result.cosines.end())));
    return result;
}

} // namespace DuzezorEduzu::ZeroVoteReembedder
