#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Speaker/CampPlusModels.h"

#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// Unit-length CAM++ speaker embeddings of 16 kHz mono speech. One operation runs at a time.
class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models);

    // Over models downloaded when missing, then loaded; a stop in `options` ends the fetch as
    // CancellationError.
    static std::unique_ptr<CampPlusEmbedder> load(DownloadProgressHandler progressHandler,
                                                  const ModelHub::CallOptions &options);

    // Model errors pass through; a model without its expected output is ASRError.processingFailed.
    std::vector<float> embed(std::span<const float> audio);
    // Any audio file the converter reads, as 16 kHz mono; conversion errors pass through.
    std::vector<float> embed(const std::filesystem::path &audioURL);

    // The dot product over the shared length (the cosine similarity of two embeddings); 0 when
    // either is empty.
    static float cosine(std::span<const float> a, std::span<const float> b);

    const CampPlusModels &models() const { return models_; }

private:
    std::vector<float> embedLocked(std::span<const float> audio);

    CampPlusModels models_;
    std::mutex mutex_;
};

} // namespace DuzezorEduzu
