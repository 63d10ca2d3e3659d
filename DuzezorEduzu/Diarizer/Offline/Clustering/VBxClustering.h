#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Clustering/PLDATransform.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/VBxOutput.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/Signposter.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace DuzezorEduzu {

// Variational-Bayes refinement of a first clustering over PLDA features (VBx), and the k-means
// re-clustering that enforces speaker-count bounds afterwards. Never fails: bad input falls back
// to the warm start with a log line.
struct VBxClustering {
    OfflineDiarizerConfig config;
    PLDATransform pldaTransform; // only its psi is read
    AppLogger logger;
    platform::sys::Signposter signposter;

    VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform);

    static const AppLogger &constraintLogger();

    // `rhoFeatures`: one row per embedding, all as long as the first; `initialClusters`: at most
    // one label per row, numbered from 0.
    VBxOutput refine(const std::vector<std::vector<double>> &rhoFeatures,
                     const std::vector<int> &initialClusters) const;

    // Re-clusters `trainingEmbeddings` with k-means when the clusters of `to` fall outside the bounds.
    static VBxOutput applyConstraints(const VBxOutput &to,
                                      const std::vector<std::vector<double>> &trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints> &constraints);

private:
    struct VBxRun {
        std::vector<double> gamma; // T × S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    // Throws OfflineDiarizationError::processingFailed when a size is beyond the supported range.
    VBxRun runVBx(const std::vector<double> &features, int64_t frameCount, int64_t dimension,
                  const std::vector<double> &phi, const std::vector<double> &initialGamma,
                  int64_t speakerCount, int maxIterations, double epsilon, double Fa, double Fb,
                  double initSmoothing) const;

    static std::vector<std::vector<double>> reshapeGamma(const std::vector<double> &flat, int64_t frameCount,
                                                         int64_t speakerCount);
};

} // namespace DuzezorEduzu
