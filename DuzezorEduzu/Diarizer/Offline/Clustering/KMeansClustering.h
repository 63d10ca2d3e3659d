#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// K-means on unit-length embeddings, reproducible for a given seed through its own generator.
// Used when the offline diarizer has to force a speaker count.
class KMeansClustering {
public:
    // 64-bit multiply-add generator: each draw is the new state.
    struct SeededRNG {
        std::uint64_t state;

        explicit SeededRNG(std::uint64_t seed) : state(seed) {}
        std::uint64_t next() {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state;
        }
        // Uniform in [0, bound) for bound >= 1 through the 128-bit product, redrawing only in the
        // biased low range; the number of draws it takes is part of the reproducible sequence.
        std::uint64_t uniform(std::uint64_t bound);
        // Swaps each position i with i + uniform(L - i), front to back; no draws below two elements.
        template <typename T> void shuffle(std::vector<T> &values) {
            if (values.size() < 2)
                return;
            for (std::size_t i = 0; i + 1 < values.size(); ++i) {
                const auto r = static_cast<std::size_t>(uniform(values.size() - i));
                if (r != 0)
                    std::swap(values[i], values[i + r]);
            }
        }
    };

    struct Result {
        std::vector<int> clusters;                  // one label in [0, k) per embedding
        std::vector<std::vector<double>> centroids; // one row per cluster
    };

    // One seeded run (seed 0 when absent). maxIterations must not be negative.
    static Result clusterWithCentroids(const std::vector<std::vector<double>> &embeddings, int numClusters,
                                       int maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

    // The run of smallest inertia among nInit runs seeded baseSeed, baseSeed + 1, ... (the first on ties).
    // More than 1000 runs are refused (std::invalid_argument).
    static Result clusterWithCentroidsNInit(const std::vector<std::vector<double>> &embeddings,
                                            int numClusters, int maxIterations, int nInit,
                                            std::uint64_t baseSeed);
};

} // namespace DuzezorEduzu
