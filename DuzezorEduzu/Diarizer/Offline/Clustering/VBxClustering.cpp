#include "DuzezorEduzu/Diarizer/Offline/Clustering/VBxClustering.h"

#include "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace DuzezorEduzu {

namespace {

using VBxMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using VBxVector = Eigen::VectorXd;

constexpr double vbxLogTwoPi = 1.8378770664093453;
constexpr double vbxSmoothing = 7.0;
constexpr double vbxPhiFloor = 1e-12;
constexpr double vbxPriorFloor = 1e-8;

bool vbxPositiveFinite(double value) {
    return value > 0 && std::isfinite(value);
}

// Each row divided by its sum; a row whose sum is not a positive finite number becomes uniform.
template <typename Row> void vbxNormalizeRow(Row &&row, double uniform) {
    const double sum = row.sum();
    if (vbxPositiveFinite(sum))
        row /= sum;
    else
        row.setConstant(uniform);
}

} // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform)
    : config(std::move(config)), pldaTransform(std::move(pldaTransform)), logger("OfflineVBx"),
      signposter(AppLogger::defaultSubsystem(), "PointsOfInterest") {}

const AppLogger &VBxClustering::constraintLogger() {
    static const AppLogger logger("OfflineVBx");
    return logger;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>> &rhoFeatures,
                                const std::vector<int> &initialClusters) const {
    if (rhoFeatures.empty())
        return {};
    const auto dimension = static_cast<int64_t>(rhoFeatures.front().size());
    if (dimension == 0) {
        logger.error("VBx received empty feature vectors");
        return {};
    }
    [[maybe_unused]] const auto interval = signposter.beginInterval("VBx Clustering Algorithm");
    const auto frameCount = static_cast<int64_t>(rhoFeatures.size());
    const auto D = static_cast<std::size_t>(dimension);

    std::vector<double> phi = pldaTransform.psi;
    if (phi.size() != D) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(D) + "); falling back to identity");
        phi.assign(D, 1.0);
    } else if (!std::all_of(phi.begin(), phi.end(), [](double value) { return std::isfinite(value); })) {
        // A bundle built by hand is not checked as a loaded one is; one NaN or infinite variance would
        // make every frame uniform and merge all speakers into one.
        logger.warning("PLDA psi holds a value that is not a finite number; falling back to identity");
        phi.assign(D, 1.0);
    }

    std::map<int, int> histogram;
    for (int label : initialClusters)
        ++histogram[label];
    const int64_t speakerCount = std::max<int64_t>(1, static_cast<int64_t>(histogram.size()));
    std::string table;
    for (const auto &[label, count] : histogram)
        table += (table.empty() ? "" : ", ") + std::to_string(label) + ": " + std::to_string(count);
    logger.debug("VBx warm start clusters: " + std::to_string(speakerCount) + " histogram: [" +
                 (table.empty() ? std::string(":") : table) + "]");

    // Rows of another length than the first are cut or padded with zeros rather than read past.
    std::vector<double> features(static_cast<std::size_t>(frameCount) * D, 0.0);
    for (std::size_t t = 0; t < rhoFeatures.size(); ++t)
        std::copy_n(rhoFeatures[t].begin(), std::min(D, rhoFeatures[t].size()), features.begin() + t * D);

    const auto S = static_cast<std::size_t>(speakerCount);
    std::vector<double> initialGamma(static_cast<std::size_t>(frameCount) * S, 0.0);
    if (initialClusters.empty()) {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(S));
    } else {
        const std::size_t labelled = std::min(initialClusters.size(), static_cast<std::size_t>(frameCount));
        for (std::size_t t = 0; t < labelled; ++t) {
            const int64_t column = std::clamp<int64_t>(initialClusters[t], 0, speakerCount - 1);
            initialGamma[t * S + static_cast<std::size_t>(column)] = 1.0;
        }
    }

    VBxRun run;
    try {
        run = runVBx(features, frameCount, dimension, phi, initialGamma, speakerCount,
                     config.vbx.maxIterations, config.vbx.convergenceTolerance, config.clustering.warmStartFa,
                     config.clustering.warmStartFb, vbxSmoothing);
    } catch (const std::exception &error) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        run.gamma = initialGamma;
        run.pi.assign(S, 1.0 / static_cast<double>(S));
        run.elbos.clear();
    }

    VBxOutput output;
    output.gamma = reshapeGamma(run.gamma, frameCount, speakerCount);
    std::vector<int> labels;
    labels.reserve(output.gamma.size());
    for (const auto &row : output.gamma) {
        std::size_t best = 0;
        for (std::size_t s = 1; s < row.size(); ++s)
            if (row[s] > row[best])
                best = s;
        labels.push_back(static_cast<int>(best));
    }
    if (run.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [lowest, highest] = std::minmax_element(run.pi.begin(), run.pi.end());
        logger.debug("VBx mixture weights – min: " + StringUtils::formatDecimal(*lowest) + ", max: " +
                     StringUtils::formatDecimal(*highest) + ", count: " + std::to_string(run.pi.size()));
    }
    output.pi = std::move(run.pi);
    output.hardClusters = {std::move(labels)};
    output.numClusters = static_cast<int>(speakerCount);
    output.elbos = std::move(run.elbos);
    return output;
}

VBxClustering::VBxRun VBxClustering::runVBx(const std::vector<double> &features, int64_t frameCount,
                                            int64_t dimension, const std::vector<double> &phi,
                                            const std::vector<double> &initialGamma, int64_t speakerCount,
                                            int maxIterations, double epsilon, double Fa, double Fb,
                                            double initSmoothing) const {
    constexpr int64_t int32Limit = std::numeric_limits<int32_t>::max();
    if (frameCount < 0 || frameCount > int32Limit)
        throw OfflineDiarizationError::processingFailed("VBx frame count exceeds supported range");
    if (speakerCount < 1 || speakerCount > int32Limit)
        throw OfflineDiarizationError::processingFailed("VBx speaker count exceeds supported range");
    if (dimension < 0 || dimension > int32Limit || speakerCount * dimension > int32Limit)
        throw OfflineDiarizationError::processingFailed("VBx feature dimension exceeds supported range");
    const Eigen::Index T = frameCount, S = speakerCount, D = dimension;
    if (static_cast<int64_t>(features.size()) < T * D || static_cast<int64_t>(initialGamma.size()) < T * S ||
        static_cast<int64_t>(phi.size()) < D)
        throw OfflineDiarizationError::processingFailed("VBx input sizes do not match");

    const double uniform = 1.0 / static_cast<double>(S);
    const Eigen::Map<const VBxMatrix> x(features.data(), T, D);
    VBxMatrix gamma = Eigen::Map<const VBxMatrix>(initialGamma.data(), T, S);
    if (initSmoothing >= 0) {
        for (Eigen::Index t = 0; t < T; ++t) {
            auto row = gamma.row(t);
            row *= initSmoothing;
            row.array() = (row.array() - row.maxCoeff()).exp();
            vbxNormalizeRow(row, uniform);
        }
    }
    for (Eigen::Index t = 0; t < T; ++t)
        vbxNormalizeRow(gamma.row(t), uniform);
    VBxVector pi = VBxVector::Constant(S, uniform);

    const Eigen::RowVectorXd phiFloored =
        Eigen::Map<const Eigen::RowVectorXd>(phi.data(), D).array().max(vbxPhiFloor).matrix();
    const Eigen::RowVectorXd phiRoot = phiFloored.array().sqrt().matrix();
    const VBxMatrix rho = x.array().rowwise() * phiRoot.array();
    const VBxVector G = -0.5 * (x.rowwise().squaredNorm().array() + static_cast<double>(D) * vbxLogTwoPi);

    // Work buffers, made once.
    const VBxVector ones = VBxVector::Ones(T);
    VBxVector N(S), q(S), lpi(S), lpx(T);
    VBxMatrix F(S, D), invL(S, D), alpha(S, D), logp(T, S);
    Eigen::RowVectorXd frame(S);
    const double ratio = Fa / Fb;

    VBxRun run;
    for (int i = 0; i < maxIterations; ++i) {
        N.noalias() = gamma.transpose() * ones;
        for (Eigen::Index s = 0; s < S; ++s)
            for (Eigen::Index d = 0; d < D; ++d) {
                const double denominator = 1.0 + ratio * N(s) * phiFloored(d);
                invL(s, d) = denominator <= vbxPhiFloor ? 1e12 : 1.0 / denominator;
            }
        F.noalias() = gamma.transpose() * rho;
        alpha.array() = ratio * invL.array() * F.array();
        q.noalias() =
            ((invL.array() + alpha.array().square()).rowwise() * phiFloored.array()).rowwise().sum().matrix();
        logp.noalias() = rho * alpha.transpose();
        logp = Fa * ((logp.rowwise() - 0.5 * q.transpose()).colwise() + G);
        lpi = pi.array().max(vbxPriorFloor).log().matrix();

        for (Eigen::Index t = 0; t < T; ++t) {
            frame = logp.row(t) + lpi.transpose();
            const double m = frame.maxCoeff();
            frame.array() = (frame.array() - m).exp();
            const double Z = frame.sum();
            if (vbxPositiveFinite(Z)) {
                gamma.row(t) = frame / Z;
                lpx(t) = m + std::log(Z);
            } else {
                gamma.row(t).setConstant(uniform);
                lpx(t) = m;
            }
        }
        pi = gamma.colwise().sum().transpose();
        const double total = pi.sum();
        if (vbxPositiveFinite(total))
            pi /= total;
        else
            pi.setConstant(uniform);

        const double elbo =
            lpx.sum() + (Fb / 2.0) * (invL.array().log().sum() - invL.sum() - alpha.array().square().sum() +
                                      static_cast<double>(S * D));
        // A feature or a weight that is no finite number makes every score NaN (every frame
        // uniform, all speakers one): the caller keeps its warm start instead.
        if (!std::isfinite(elbo))
            throw OfflineDiarizationError::processingFailed("VBx scores are not finite numbers");
        run.elbos.push_back(elbo);
        if (i > 0 && std::abs(elbo - run.elbos[run.elbos.size() - 2]) < epsilon)
            break;
    }

    run.gamma.assign(gamma.data(), gamma.data() + gamma.size());
    run.pi.assign(pi.data(), pi.data() + pi.size());
    return run;
}

std::vector<std::vector<double>> VBxClustering::reshapeGamma(const std::vector<double> &flat,
                                                             int64_t frameCount, int64_t speakerCount) {
    std::vector<std::vector<double>> rows;
    if (frameCount <= 0 || speakerCount <= 0)
        return rows;
    const auto S = static_cast<std::size_t>(speakerCount);
    rows.reserve(static_cast<std::size_t>(frameCount));
    for (std::size_t t = 0; t < static_cast<std::size_t>(frameCount) && (t + 1) * S <= flat.size(); ++t)
        rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(t * S),
                          flat.begin() + static_cast<std::ptrdiff_t>((t + 1) * S));
    return rows;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput &to,
                                          const std::vector<std::vector<double>> &trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints> &constraints) {
    if (!constraints)
        return to;
    const int minimum = constraints->minSpeakers;
    const int maximum = constraints->maxSpeakers;
    const int assigned = to.assignedClusterCount();
    const int detected = (assigned < minimum || assigned > maximum) ? assigned : to.activeClusterCount();
    int target = 0;
    if (detected < minimum)
        target = minimum;
    else if (detected > maximum)
        target = maximum;
    else
        return to;
    constraintLogger().info("Speaker count " + std::to_string(detected) + " outside bounds [" +
                            std::to_string(minimum) + ", " + std::to_string(maximum) +
                            "]; re-clustering to " + std::to_string(target));
    auto kmeans = KMeansClustering::clusterWithCentroidsNInit(trainingEmbeddings, target, 100, 10, 0);
    VBxOutput adjusted = to;
    adjusted.hardClusters = {std::move(kmeans.clusters)};
    adjusted.centroids = std::move(kmeans.centroids);
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = detected;
    return adjusted;
}

} // namespace DuzezorEduzu
