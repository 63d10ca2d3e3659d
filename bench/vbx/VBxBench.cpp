// VBx refinement of 10,000 PLDA-like rows of 128 values from an agglomerative start of 20 clusters,
// 20 iterations, against the same three dense products per iteration (gammaᵀ·1, gammaᵀ·rho,
// rho·alphaᵀ) through the same Eigen calls, 20 times, measured in the same run. Also the
// reconstruction of a 3-hour segmentation (5,400 windows of 589 frames) per hour of audio.
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <chrono>
#include <random>
#include <vector>

#include "DuzezorEduzu/Diarizer/Offline/Clustering/OfflineReconstruction.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/VBxClustering.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace {

using VBxBenchRows = std::vector<std::vector<double>>;
using VBxBenchMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr std::size_t vbxBenchFrames = 10000;
constexpr std::size_t vbxBenchDimension = 128;
constexpr int vbxBenchClusters = 20;
constexpr int vbxBenchIterations = 20;

double vbxBenchSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Twenty speakers with spread; the start labels are right for four rows in five.
VBxBenchRows vbxBenchRows(std::vector<int> &labels) {
    std::mt19937_64 generator(23);
    std::normal_distribution<double> normal(0, 1);
    VBxBenchRows means(vbxBenchClusters, std::vector<double>(vbxBenchDimension));
    for (auto &mean : means)
        for (auto &v : mean)
            v = 2.0 * normal(generator);
    VBxBenchRows rows(vbxBenchFrames, std::vector<double>(vbxBenchDimension));
    labels.resize(vbxBenchFrames);
    for (std::size_t t = 0; t < vbxBenchFrames; ++t) {
        const auto speaker = static_cast<int>((t * 7 + t / 31) % vbxBenchClusters);
        for (std::size_t d = 0; d < vbxBenchDimension; ++d)
            rows[t][d] = means[static_cast<std::size_t>(speaker)][d] + normal(generator);
        labels[t] = t % 5 == 4 ? (speaker + 1) % vbxBenchClusters : speaker;
    }
    return rows;
}

// The dense part of VBx alone: the same products into buffers made once.
double vbxBenchDenseProductsSeconds(const VBxBenchRows &rows) {
    const auto T = static_cast<Eigen::Index>(rows.size()), D = static_cast<Eigen::Index>(vbxBenchDimension),
               S = static_cast<Eigen::Index>(vbxBenchClusters);
    VBxBenchMatrix rho(T, D);
    for (Eigen::Index t = 0; t < T; ++t)
        rho.row(t) = Eigen::Map<const Eigen::RowVectorXd>(rows[static_cast<std::size_t>(t)].data(), D);
    VBxBenchMatrix gamma = VBxBenchMatrix::Constant(T, S, 1.0 / static_cast<double>(S));
    VBxBenchMatrix F(S, D), alpha = VBxBenchMatrix::Constant(S, D, 0.01), logp(T, S);
    const Eigen::VectorXd ones = Eigen::VectorXd::Ones(T);
    Eigen::VectorXd N(S);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < vbxBenchIterations; ++i) {
        N.noalias() = gamma.transpose() * ones;
        F.noalias() = gamma.transpose() * rho;
        logp.noalias() = rho * alpha.transpose();
        benchmark::DoNotOptimize(N.data());
        benchmark::DoNotOptimize(F.data());
        benchmark::DoNotOptimize(logp.data());
    }
    return vbxBenchSecondsSince(start);
}

void BM_VBxRefine(benchmark::State &state) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    std::vector<int> labels;
    const VBxBenchRows rows = vbxBenchRows(labels);
    DuzezorEduzu::OfflineDiarizerConfig config;
    config.maxVBxIterations() = vbxBenchIterations;
    config.convergenceTolerance() = 0; // no early stop: every run does all 20 iterations
    const DuzezorEduzu::VBxClustering vbx(
        config, DuzezorEduzu::PLDATransform(nullptr, std::vector<double>(vbxBenchDimension, 1.5)));
    double refining = 0, reference = 0;
    std::size_t iterations = 0;
    int assigned = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto output = vbx.refine(rows, labels);
        const double elapsed = vbxBenchSecondsSince(start);
        state.SetIterationTime(elapsed);
        refining += elapsed;
        iterations = output.elbos.size();
        assigned = output.assignedClusterCount();
        reference += vbxBenchDenseProductsSeconds(rows);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["vbxIterations"] = static_cast<double>(iterations);
    state.counters["assignedClusters"] = assigned;
    state.counters["referenceSeconds"] = reference / runs;
    state.counters["timesDenseProducts"] = refining / reference;
}
BENCHMARK(BM_VBxRefine)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Three hours cut into 10 s windows every 2 s, 589 frames each, two local speakers taking turns
// on a handful of clusters.
void BM_ReconstructionThreeHours(benchmark::State &state) {
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::warning);
    constexpr int windows = 5400, frames = 589, clusters = 8;
    DuzezorEduzu::SegmentationOutput segmentation;
    segmentation.numChunks = windows;
    segmentation.numFrames = frames;
    segmentation.numSpeakers = 3;
    segmentation.frameDuration = 10.0 / frames;
    std::vector<std::vector<int>> hardClusters(windows);
    segmentation.speakerWeights = DuzezorEduzu::WindowFrameRows(frames, 3);
    segmentation.speakerWeights.reserve(windows);
    for (int i = 0; i < windows; ++i) {
        segmentation.chunkOffsets.push_back(2.0 * i);
        const auto chunk = segmentation.speakerWeights.appendWindow();
        for (int f = 0; f < frames; ++f) {
            const int turn = (i * frames / 5 + f) / 150;
            chunk[static_cast<std::size_t>(f * 3 + turn % 2)] = 1.0f;
            if (f % 97 < 10)
                chunk[static_cast<std::size_t>(f * 3 + 2)] = 1.0f; // short overlaps
        }
        hardClusters[static_cast<std::size_t>(i)] = {i % clusters, (i + 3) % clusters, (i + 5) % clusters};
    }
    std::vector<std::vector<double>> centroids(clusters, std::vector<double>(256, 0.1));
    const DuzezorEduzu::OfflineReconstruction reconstruction{DuzezorEduzu::OfflineDiarizerConfig{}};
    std::size_t segments = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = reconstruction.buildSegments(segmentation, hardClusters, centroids);
        const double elapsed = vbxBenchSecondsSince(start);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        segments = result.size();
    }
    const double audioHours = (2.0 * (windows - 1) + 10.0) / 3600.0;
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["secondsPerAudioHour"] = seconds / static_cast<double>(state.iterations()) / audioHours;
}
BENCHMARK(BM_ReconstructionThreeHours)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
