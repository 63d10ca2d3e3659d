#include "DuzezorEduzu/Diarizer/Offline/Clustering/AHCClustering.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/OfflineReconstruction.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/PLDATransform.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/VBxClustering.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/EmbeddingExport.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace DuzezorEduzu {

namespace {

using ClusteringClock = std::chrono::steady_clock;

double clusteringSecondsSince(ClusteringClock::time_point start) {
    return std::chrono::duration<double>(ClusteringClock::now() - start).count();
}

// The vector scaled to unit length; a zero vector stays as it is.
std::vector<double> clusteringUnitVector(std::vector<double> vector) {
    double squared = 0;
    for (const double value : vector)
        squared += value * value;
    if (squared > 0) {
        const double scale = 1.0 / std::sqrt(squared);
        for (double &value : vector)
            value *= scale;
    }
    return vector;
}

} // namespace

std::vector<int> OfflineDiarizerManager::selectTrainingEmbeddings(const std::vector<TimedEmbedding> &timed) {
    std::vector<int> indices;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const auto &values = timed[i].embedding256;
        if (std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
            indices.push_back(static_cast<int>(i));
    }
    if (indices.empty())
        for (std::size_t i = 0; i < timed.size(); ++i)
            indices.push_back(static_cast<int>(i));
    return indices;
}

std::vector<std::vector<double>>
OfflineDiarizerManager::computeCentroids(const std::vector<std::vector<double>> &trainingEmbeddings,
                                         const VBxOutput &vbxOutput,
                                         const std::vector<int> &initialClusters) {
    if (trainingEmbeddings.empty())
        return {};
    if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty())
        return vbxOutput.centroids;
    if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
        std::vector<std::size_t> selected;
        for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k)
            if (vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon)
                selected.push_back(k);
        if (!selected.empty()) {
            const std::size_t dimension = trainingEmbeddings.front().size();
            const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
            std::vector<std::vector<double>> centroids;
            for (const std::size_t k : selected) {
                std::vector<double> sum(dimension, 0.0);
                double weightSum = 0;
                for (std::size_t i = 0; i < rows; ++i) {
                    const double weight = k < vbxOutput.gamma[i].size() ? vbxOutput.gamma[i][k] : 0.0;
                    if (!(weight > 0))
                        continue;
                    const auto &row = trainingEmbeddings[i];
                    for (std::size_t d = 0; d < dimension && d < row.size(); ++d)
                        sum[d] += weight * row[d];
                    weightSum += weight;
                }
                if (weightSum > 0)
                    for (double &value : sum)
                        value /= weightSum;
                else
                    std::fill(sum.begin(), sum.end(), 0.0);
                centroids.push_back(std::move(sum));
            }
            return centroids;
        }
    }
    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

std::vector<std::vector<double>>
OfflineDiarizerManager::computeCentroidsFromClusters(const std::vector<std::vector<double>> &embeddings,
                                                     const std::vector<int> &clusters) {
    if (embeddings.empty() || embeddings.size() != clusters.size())
        return {};
    const std::size_t dimension = embeddings.front().size();
    std::map<int, std::pair<std::vector<double>, int>> sums;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto &entry = sums[clusters[i]];
        if (entry.first.empty())
            entry.first.assign(dimension, 0.0);
        for (std::size_t d = 0; d < dimension && d < embeddings[i].size(); ++d)
            entry.first[d] += embeddings[i][d];
        ++entry.second;
    }
    std::vector<std::vector<double>> centroids;
    for (auto &[label, entry] : sums) {
        for (double &value : entry.first)
            value /= static_cast<double>(entry.second);
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

std::vector<std::vector<double>>
OfflineDiarizerManager::computeFallbackCentroids(const std::vector<std::vector<double>> &from) {
    if (from.empty())
        return {};
    std::vector<double> mean(from.front().size(), 0.0);
    for (const auto &row : from)
        for (std::size_t d = 0; d < mean.size() && d < row.size(); ++d)
            mean[d] += row[d];
    const double scale = 1.0 / static_cast<double>(from.size());
    for (double &value : mean)
        value *= scale;
    return {mean};
}

std::vector<std::vector<double>>
OfflineDiarizerManager::centroidScores(const std::vector<std::vector<double>> &embeddingFeatures,
                                       const std::vector<std::vector<double>> &centroids) {
    std::vector<std::vector<double>> units;
    units.reserve(centroids.size());
    for (const auto &centroid : centroids)
        units.push_back(clusteringUnitVector(centroid));
    std::vector<std::vector<double>> scores;
    scores.reserve(embeddingFeatures.size());
    for (const auto &embedding : embeddingFeatures) {
        const std::vector<double> unit = clusteringUnitVector(embedding);
        std::vector<double> row(units.size(), 0.0);
        for (std::size_t c = 0; c < units.size(); ++c) {
            if (unit.empty() || unit.size() != units[c].size())
                continue;
            double dot = 0;
            for (std::size_t d = 0; d < unit.size(); ++d)
                dot += unit[d] * units[c][d];
            row[c] = dot;
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

std::vector<int>
OfflineDiarizerManager::assignEmbeddings(const std::vector<std::vector<double>> &embeddingFeatures,
                                         const std::vector<std::vector<double>> &centroids) {
    if (embeddingFeatures.empty())
        return {};
    if (centroids.empty())
        return std::vector<int>(embeddingFeatures.size(), 0);
    std::vector<int> assignments;
    assignments.reserve(embeddingFeatures.size());
    for (const auto &row : centroidScores(embeddingFeatures, centroids)) {
        int best = 0;
        double bestScore = -INFINITY;
        for (std::size_t c = 0; c < row.size(); ++c)
            if (row[c] > bestScore) {
                bestScore = row[c];
                best = static_cast<int>(c);
            }
        assignments.push_back(best);
    }
    return assignments;
}

std::vector<std::vector<int>>
OfflineDiarizerManager::buildChunkAssignments(const SegmentationOutput &segmentation,
                                              const std::vector<TimedEmbedding> &timedEmbeddings,
                                              const std::vector<int> &assignments, int clusterCount) {
    std::vector<std::vector<int>> grid(
        static_cast<std::size_t>(std::max(segmentation.numChunks, 0)),
        std::vector<int>(static_cast<std::size_t>(std::max(segmentation.numSpeakers, 0)), -2));
    for (std::size_t i = 0; i < timedEmbeddings.size() && i < assignments.size(); ++i) {
        const TimedEmbedding &timed = timedEmbeddings[i];
        const int assignment = assignments[i];
        if (timed.chunkIndex < 0 || static_cast<std::size_t>(timed.chunkIndex) >= grid.size())
            continue;
        auto &row = grid[static_cast<std::size_t>(timed.chunkIndex)];
        if (timed.speakerIndex < 0 || static_cast<std::size_t>(timed.speakerIndex) >= row.size())
            continue;
        if (assignment < 0 || assignment >= clusterCount)
            continue;
        row[static_cast<std::size_t>(timed.speakerIndex)] = assignment;
    }
    return grid;
}

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding> &timed, const std::vector<int> &assignments, const AppLogger &logger) {
    if (timed.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timed.size()) +
                       ") " + "!= assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> result;
    result.reserve(timed.size());
    for (std::size_t i = 0; i < timed.size(); ++i) {
        ChunkEmbedding chunk;
        chunk.speakerId = "S" + std::to_string(static_cast<long long>(assignments[i]) + 1);
        chunk.chunkIndex = timed[i].chunkIndex;
        chunk.speakerIndex = timed[i].speakerIndex;
        chunk.startTimeSeconds = timed[i].startTime;
        chunk.endTimeSeconds = timed[i].endTime;
        chunk.embedding256 = timed[i].embedding256;
        chunk.rho128 = timed[i].rho128;
        result.push_back(std::move(chunk));
    }
    return result;
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization &prepared) const {
    if (!models_)
        throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels &models = *models_;
    const auto stageStart = ClusteringClock::now();
    const PLDATransform pldaTransform(models.pldaRhoModel, models.pldaPsi);
    const std::vector<TimedEmbedding> &timed = prepared.timedEmbeddings;
    if (timed.empty())
        throw OfflineDiarizationError::noSpeechDetected();

    std::vector<std::vector<double>> embeddingFeatures;
    std::vector<std::vector<double>> rhoFeatures;
    embeddingFeatures.reserve(timed.size());
    rhoFeatures.reserve(timed.size());
    for (const TimedEmbedding &embedding : timed) {
        embeddingFeatures.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rhoFeatures.push_back(embedding.rho128);
    }

    const auto clusteringStart = ClusteringClock::now();
    const std::vector<int> trainingIndices = selectTrainingEmbeddings(timed);
    std::vector<std::vector<double>> trainingEmbeddings;
    std::vector<std::vector<double>> trainingRho;
    for (const int index : trainingIndices) {
        trainingEmbeddings.push_back(embeddingFeatures[static_cast<std::size_t>(index)]);
        trainingRho.push_back(rhoFeatures[static_cast<std::size_t>(index)]);
    }
    logger_.debug("Clustering will use " + std::to_string(trainingEmbeddings.size()) + "/" +
                  std::to_string(timed.size()) + " embeddings (NaN filtered)");

    std::vector<int> initialClusters;
    if (trainingEmbeddings.size() >= 2) {
        const AHCClustering ahc{AppLogger("OfflineAHC")};
        initialClusters = ahc.cluster(trainingEmbeddings, config_.clustering.threshold);
    } else if (trainingEmbeddings.size() == 1) {
        initialClusters = {0};
    }

    VBxOutput vbx;
    if (!trainingRho.empty() && !initialClusters.empty()) {
        std::optional<SpeakerCountConstraints> constraints;
        const auto &clustering = config_.clustering;
        if (clustering.numSpeakers || clustering.minSpeakers || clustering.maxSpeakers)
            constraints = SpeakerCountConstraints::resolve(static_cast<int>(trainingEmbeddings.size()),
                                                           clustering.numSpeakers, clustering.minSpeakers,
                                                           clustering.maxSpeakers);
        const VBxClustering vbxClustering(config_, pldaTransform);
        vbx = VBxClustering::applyConstraints(vbxClustering.refine(trainingRho, initialClusters),
                                              trainingEmbeddings, constraints);
    } else {
        vbx.hardClusters = {initialClusters};
        vbx.numClusters = initialClusters.empty()
                              ? 0
                              : *std::max_element(initialClusters.begin(), initialClusters.end()) + 1;
    }

    std::vector<int> chunkIndices;
    chunkIndices.reserve(timed.size());
    for (const TimedEmbedding &embedding : timed)
        chunkIndices.push_back(embedding.chunkIndex);

    std::vector<std::vector<double>> centroids = computeCentroids(trainingEmbeddings, vbx, initialClusters);
    if (centroids.empty())
        centroids = computeFallbackCentroids(embeddingFeatures);

    std::vector<int> assignments;
    if (config_.clustering.constrainedAssignment && !vbx.wasAdjusted && centroids.size() >= 2)
        assignments =
            ConstrainedClusterAssignment::assign(centroidScores(embeddingFeatures, centroids), chunkIndices);
    else
        assignments = assignEmbeddings(embeddingFeatures, centroids);

    const std::vector<std::vector<int>> chunkAssignments =
        buildChunkAssignments(prepared.segmentation, timed, assignments, static_cast<int>(centroids.size()));
    const double clusteringSeconds = clusteringSecondsSince(clusteringStart);

    if (!assignments.empty()) {
        std::map<int, int> histogram;
        for (const int assignment : assignments)
            ++histogram[assignment];
        std::string text = "[";
        for (const auto &[speaker, count] : histogram) {
            if (text.size() > 1)
                text += ", ";
            text += std::to_string(speaker) + ": " + std::to_string(count);
        }
        text += "]";
        logger_.debug("Clustering completed in " + StringUtils::formatDecimal(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: " + text + ")");
    } else {
        logger_.debug("Clustering completed in " + StringUtils::formatDecimal(clusteringSeconds) +
                      "s with no assignments");
    }

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, pldaTransform,
                                                  config_);
        const std::shared_ptr<AudioSampleSource> source = prepared.audioSource;
        spanEmbedder = [extractor, source](double startSeconds,
                                           double endSeconds) -> std::optional<std::vector<float>> {
            try {
                return extractor.embedSpan(*source, startSeconds, endSeconds);
            } catch (...) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config_);
    DiarizationResult result;
    result.segments =
        reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    result.speakerDatabase = reconstruction.buildSpeakerDatabase(result.segments);

    if (config_.export_.embeddingsPath)
        exportEmbeddings(timed, assignments, *config_.export_.embeddingsPath, logger_);
    if (config_.exposeChunkEmbeddings)
        result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);

    const double stageSeconds = clusteringSecondsSince(stageStart);
    double post = prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                  prepared.embeddingExtractionSeconds - clusteringSeconds;
    if (!(post >= 0))
        post = 0;
    result.timings = PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds,
                                     prepared.segmentationSeconds, prepared.embeddingExtractionSeconds,
                                     clusteringSeconds, post);
    return result;
}

} // namespace DuzezorEduzu
