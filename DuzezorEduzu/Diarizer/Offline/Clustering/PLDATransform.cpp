#include "DuzezorEduzu/Diarizer/Offline/Clustering/PLDATransform.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/coreml/MLModel.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel(std::move(pldaRhoModel)), psi(std::move(psi)),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()), logger("OfflinePLDA"), embeddingDimension(256),
      rhoDimension(128), maxBatchSize(32) {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>> &embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty())
        return {};
    for (const auto &embedding : embeddings)
        if (embedding.size() != static_cast<std::size_t>(embeddingDimension))
            throw OfflineDiarizationError::invalidConfiguration(
                "Expected " + std::to_string(embeddingDimension) + "-dim embeddings, got " +
                std::to_string(embedding.size()));
    try {
        performWarmup();
    } catch (const std::exception &error) {
        logger.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    const auto batchLimit = static_cast<std::size_t>(std::max(1, maxBatchSize));
    for (std::size_t start = 0; start < embeddings.size(); start += batchLimit) {
        if (stop.stop_requested())
            throw CancellationError();
        auto batch =
            transformBatch(embeddings.data() + start, std::min(batchLimit, embeddings.size() - start));
        for (auto &row : batch)
            rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float> &embedding,
                                             std::stop_token stop) const {
    if (embedding.size() != static_cast<std::size_t>(embeddingDimension))
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " +
                                                            std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{embedding}, stop);
    return rows.empty() ? std::vector<double>() : std::move(rows.front());
}

double PLDATransform::score(const std::vector<double> &a, const std::vector<double> &b) const {
    if (a.size() != static_cast<std::size_t>(rhoDimension) || a.size() != b.size())
        return 0;
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const double norms = std::sqrt(aa) * std::sqrt(bb);
    if (!(norms > 0))
        return 0;
    return dot / norms;
}

void PLDATransform::performWarmup() const {
    if (!pldaRhoModel)
        throw OfflineDiarizationError::modelNotLoaded("PldaRho");
    auto input = memoryOptimizer->getPooledBuffer("offline_plda_warmup_embedding_" +
                                                      std::to_string(embeddingDimension),
                                                  {1, embeddingDimension}, MLMultiArrayDataType::Float32);
    std::fill_n(static_cast<char *>(input->dataPointer()), input->byteCount(), 0);
    ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue::withMultiArray(input.array())}});
    pldaRhoModel->prediction(provider);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<float> *first,
                                                               std::size_t count) const {
    if (count == 0)
        return {};
    if (count > static_cast<std::size_t>(maxBatchSize))
        throw OfflineDiarizationError::invalidBatchSize(
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize) + ", got " +
            std::to_string(count));
    if (!pldaRhoModel)
        throw OfflineDiarizationError::modelNotLoaded("PldaRho");
    const auto rows = static_cast<int64_t>(count);
    auto input =
        memoryOptimizer->createAlignedArray({rows, embeddingDimension}, MLMultiArrayDataType::Float32);
    // Rows sit at strides[0] steps: the aligned array pads its innermost dimension.
    float *inputData = input->dataPointer<float>();
    const int64_t inputRowStride = input->strides()[0];
    for (int64_t r = 0; r < rows; ++r)
        std::copy_n(first[r].data(), embeddingDimension, inputData + r * inputRowStride);

    ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue::withMultiArray(input)}});
    const auto output = pldaRhoModel->prediction(provider);
    if (!output)
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // A NaN feature would make every VBx score NaN, and all speakers one.
    const FiniteOutputReader reader(*output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
        throw OfflineDiarizationError::processingFailed("PldaRho model output " + refusal.text);
    });
    const auto rho = reader.array("rho");
    const MLMultiArray &values = *rho;
    // A model of the wrong shape must not make us read past its output.
    const auto &shape = values.shape();
    if (shape.size() != 2 || shape[0] != rows || shape[1] != rhoDimension)
        throw OfflineDiarizationError::processingFailed(
            "PldaRho rho output has " + std::to_string(values.count()) + " values, expected " +
            std::to_string(rows) + " × " + std::to_string(rhoDimension));

    std::vector<std::vector<double>> result(count,
                                            std::vector<double>(static_cast<std::size_t>(rhoDimension)));
    const auto &strides = values.strides();
    if (values.dataType() == MLMultiArrayDataType::Float32) {
        const float *data = values.dataPointer<float>();
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < rhoDimension; ++c)
                result[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    static_cast<double>(data[r * strides[0] + c * strides[1]]);
    } else {
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < rhoDimension; ++c)
                result[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    values.value(r * rhoDimension + c);
    }
    return result;
}

} // namespace DuzezorEduzu
