#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"

#include <memory>
#include <stop_token>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// Turns 256-value speaker embeddings into the 128-value PLDA features ("rho") that VBx clusters,
// through the PldaRho model, at most 32 rows per call. Carries the across-class variances `psi`
// for VBx. Copies share the model and the memory optimizer.
struct PLDATransform {
    std::shared_ptr<platform::coreml::MLModel> pldaRhoModel;
    std::vector<double> psi;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    AppLogger logger;
    int embeddingDimension;
    int rhoDimension;
    int maxBatchSize;

    PLDATransform(std::shared_ptr<platform::coreml::MLModel> pldaRhoModel, std::vector<double> psi);

    const std::vector<double> &phiParameters() const { return psi; }

    // One row of rhoDimension values per embedding, in input order. Every embedding is checked
    // before the model runs; `stop` is checked before each batch (CancellationError).
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>> &embeddings,
                                               std::stop_token stop) const;
    std::vector<double> transform(const std::vector<float> &embedding, std::stop_token stop) const;

    // Cosine similarity of two rho vectors; 0 when either is not rhoDimension long or has no length.
    double score(const std::vector<double> &a, const std::vector<double> &b) const;

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(const std::vector<float> *first, std::size_t count) const;
};

} // namespace DuzezorEduzu
