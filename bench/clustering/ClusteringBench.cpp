// Agglomerative clustering of 2,000 and 10,000 speaker-like embeddings of 256 values, against the full
// squared-distance matrix of the same rows through one Eigen product, measured in the same run; and
// k-means with 10 initialisations of 100 iterations (k = 8) against one plain assignment pass; and the
// constrained assignment of 600 chunks of 3 local speakers against 100 and 1,000 clusters, against the
// cosine scores it works on, with the growth of its time in the number of clusters.
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "DuzezorEduzu/Diarizer/Offline/Clustering/AHCClustering.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h"

namespace {

using BenchRows = std::vector<std::vector<double>>;
constexpr std::size_t kDimension = 256;

// A few well-separated speakers with per-utterance spread, plus one row in twenty of pure noise.
BenchRows speakerEmbeddings(std::size_t count) {
    std::mt19937_64 generator(17);
    std::normal_distribution<double> normal(0, 1);
    BenchRows speakers(6, std::vector<double>(kDimension));
    for (auto &speaker : speakers)
        for (auto &v : speaker)
            v = normal(generator);
    BenchRows rows(count, std::vector<double>(kDimension));
    for (std::size_t i = 0; i < count; ++i) {
        const bool noise = i % 20 == 19;
        const auto &speaker = speakers[(i * 7 + i / 13) % speakers.size()];
        for (std::size_t e = 0; e < kDimension; ++e)
            rows[i][e] = noise ? normal(generator) : speaker[e] + 0.45 * normal(generator);
    }
    return rows;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double distanceMatrixSeconds(const BenchRows &rows) {
    const auto n = static_cast<Eigen::Index>(rows.size());
    Eigen::MatrixXd x(n, static_cast<Eigen::Index>(kDimension));
    for (Eigen::Index i = 0; i < n; ++i)
        x.row(i) = Eigen::Map<const Eigen::RowVectorXd>(rows[static_cast<std::size_t>(i)].data(),
                                                        static_cast<Eigen::Index>(kDimension));
    const auto start = std::chrono::steady_clock::now();
    const Eigen::VectorXd squares = x.rowwise().squaredNorm();
    Eigen::MatrixXd distances = x * x.transpose();
    distances = ((-2.0 * distances).colwise() + squares).rowwise() + squares.transpose();
    benchmark::DoNotOptimize(distances.data());
    return secondsSince(start);
}

std::map<long, double> &ahcSeconds() {
    static std::map<long, double> seconds;
    return seconds;
}

// Once both sizes have run: the exponent k of time ~ size^k between them.
void reportGrowth(benchmark::State &state, const std::map<long, double> &seconds, long small, long large) {
    if (seconds.count(small) && seconds.count(large))
        state.counters["growthExponent"] = std::log(seconds.at(large) / seconds.at(small)) /
                                           std::log(static_cast<double>(large) / static_cast<double>(small));
}

void BM_AgglomerativeClustering(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const BenchRows rows = speakerEmbeddings(count);
    const DuzezorEduzu::AHCClustering ahc{DuzezorEduzu::AppLogger("OfflineAHC")};
    double clustering = 0, reference = 0;
    int clusters = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto labels = ahc.cluster(rows, 0.6);
        const double elapsed = secondsSince(start);
        state.SetIterationTime(elapsed);
        clustering += elapsed;
        clusters = *std::max_element(labels.begin(), labels.end()) + 1;
        reference += distanceMatrixSeconds(rows);
    }
    const auto iterations = static_cast<double>(state.iterations());
    ahcSeconds()[state.range(0)] = clustering / iterations;
    state.counters["clusters"] = clusters;
    state.counters["referenceSeconds"] = reference / iterations;
    state.counters["timesDistanceMatrix"] = clustering / reference;
    reportGrowth(state, ahcSeconds(), 2000, 10000);
}
BENCHMARK(BM_AgglomerativeClustering)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One plain pass: every row against every centroid.
double assignmentPassSeconds(const BenchRows &rows, const BenchRows &centroids) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> labels(rows.size());
    const auto d = static_cast<Eigen::Index>(kDimension);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double best = std::numeric_limits<double>::max();
        for (std::size_t j = 0; j < centroids.size(); ++j) {
            const double distance = (Eigen::Map<const Eigen::VectorXd>(rows[i].data(), d) -
                                     Eigen::Map<const Eigen::VectorXd>(centroids[j].data(), d))
                                        .squaredNorm();
            if (distance < best) {
                best = distance;
                labels[i] = static_cast<int>(j);
            }
        }
    }
    benchmark::DoNotOptimize(labels.data());
    return secondsSince(start);
}

void BM_KMeansTenInitialisations(benchmark::State &state) {
    const BenchRows rows = speakerEmbeddings(10000);
    const BenchRows centroids(rows.begin(), rows.begin() + 8);
    double clustering = 0, reference = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = DuzezorEduzu::KMeansClustering::clusterWithCentroidsNInit(rows, 8, 100, 10, 0);
        const double elapsed = secondsSince(start);
        benchmark::DoNotOptimize(result.clusters.data());
        state.SetIterationTime(elapsed);
        clustering += elapsed;
        reference += assignmentPassSeconds(rows, centroids);
    }
    state.counters["timesOneAssignmentPass"] = clustering / reference;
}
BENCHMARK(BM_KMeansTenInitialisations)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

std::map<long, double> &assignmentSeconds() {
    static std::map<long, double> seconds;
    return seconds;
}

// A first clustering that scattered (a small threshold, or noise-like embeddings) leaves as many
// clusters as there are embeddings; each chunk's few speakers are still one small problem.
void BM_ConstrainedAssignmentManyClusters(benchmark::State &state) {
    const auto clusters = static_cast<std::size_t>(state.range(0));
    constexpr int chunks = 600;
    const BenchRows rows = speakerEmbeddings(static_cast<std::size_t>(chunks) * 3);
    const BenchRows centroids = speakerEmbeddings(clusters + 7);
    std::vector<int> chunkIndices;
    for (int c = 0; c < chunks; ++c)
        chunkIndices.insert(chunkIndices.end(), 3, c);
    double assigning = 0, reference = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::vector<double>> scores(rows.size(), std::vector<double>(clusters));
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (std::size_t j = 0; j < clusters; ++j)
                scores[i][j] =
                    Eigen::Map<const Eigen::VectorXd>(rows[i].data(), kDimension)
                        .dot(Eigen::Map<const Eigen::VectorXd>(centroids[j + 7].data(), kDimension));
        reference += secondsSince(start);
        start = std::chrono::steady_clock::now();
        const auto assigned = DuzezorEduzu::ConstrainedClusterAssignment::assign(scores, chunkIndices);
        const double elapsed = secondsSince(start);
        benchmark::DoNotOptimize(assigned.data());
        state.SetIterationTime(elapsed);
        assigning += elapsed;
    }
    const auto iterations = static_cast<double>(state.iterations());
    assignmentSeconds()[state.range(0)] = assigning / iterations;
    state.counters["timesScores"] = assigning / reference;
    reportGrowth(state, assignmentSeconds(), 100, 1000);
}
BENCHMARK(BM_ConstrainedAssignmentManyClusters)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
