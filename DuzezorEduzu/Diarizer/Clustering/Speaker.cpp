#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "platform/dsp/VectorOps.h"

#include "DuzezorEduzu/Diarizer/Clustering/EmbeddingMean.h"
#include "DuzezorEduzu/Diarizer/Clustering/SaturatingAdd.h"
#include "DuzezorEduzu/Diarizer/Clustering/SegmentUpdate.h"
#include "DuzezorEduzu/Diarizer/Clustering/SendableSpeaker.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace DuzezorEduzu {

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float> &currentEmbedding, float duration,
                 std::optional<Clock::time_point> createdAt, std::optional<Clock::time_point> updatedAt,
                 bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration),
      isPermanent(isPermanent) {
    // A record is kept for good: an infinite or NaN duration would never leave it.
    platform::sys::NumberCheck("Speaker").finite(duration, "duration");
    const auto now = Clock::now();
    id_ = id ? std::move(*id) : UUID::random().uuidString();
    this->name = name ? std::move(*name) : id_;
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

bool Speaker::isUsableEmbedding(const std::vector<float> &embedding) {
    // In double, as the normalisation sums: a finite value past about 1.8e19 squares beyond the float
    // range, yet normalises to a usable direction. Written as "above" so that a NaN sum fails; an
    // infinite value makes the sum infinite, and normalises to NaN or zeros.
    const double squares = platform::dsp::sumOfSquaresInDouble(embedding.data(), embedding.size());
    return std::isfinite(squares) && squares > 0.01;
}

void Speaker::addRawEmbedding(const RawEmbedding &raw) {
    if (!isUsableEmbedding(raw.embedding()))
        return;
    // One removal only: a longer history stored directly keeps its length.
    if (rawEmbeddings.size() >= historyLimit)
        rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const UUID &segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding &raw) { return raw.segmentId() == segmentId; });
    if (found == rawEmbeddings.end())
        return std::nullopt;
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    auto mean = normalizedMeanOfFirstLength(
        rawEmbeddings, [](const RawEmbedding &raw) -> const std::vector<float> & { return raw.embedding(); });
    if (!mean)
        return;
    currentEmbedding = std::move(*mean);
    updatedAt = Clock::now();
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float> &embedding,
                                  const UUID &segmentId, float alpha) {
    const auto newDuration = SegmentUpdate::addedDuration(duration, segmentDuration);
    if (!isUsableEmbedding(embedding) || !newDuration || !std::isfinite(alpha))
        return;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    // The blend starts from the mean that includes the new entry; a blend that overflows leaves the
    // record as it was.
    auto keptHistory = rawEmbeddings;
    auto keptEmbedding = currentEmbedding;
    const auto keptUpdatedAt = updatedAt;
    addRawEmbedding(RawEmbedding(segmentId, normalized, Clock::now()));
    if (currentEmbedding.size() == normalized.size()) {
        auto blended = SegmentUpdate::blend(currentEmbedding, normalized, alpha);
        if (!blended) {
            rawEmbeddings = std::move(keptHistory);
            currentEmbedding = std::move(keptEmbedding);
            updatedAt = keptUpdatedAt;
            return;
        }
        currentEmbedding = std::move(*blended);
    }
    duration = *newDuration;
    updatedAt = Clock::now();
    updateCount = saturatingAdd(updateCount, 1);
}

void Speaker::mergeWith(const Speaker &other, const std::optional<std::string> &keepName) {
    rawEmbeddings = mergedHistory(rawEmbeddings, other.rawEmbeddings, historyLimit);
    duration = SegmentUpdate::mergedDuration(duration, other.duration);
    if (keepName)
        name = *keepName;
    recalculateMainEmbedding();
    updatedAt = Clock::now();
    updateCount = saturatingAdd(updateCount, other.updateCount);
}

SendableSpeaker Speaker::toSendable() const {
    return SendableSpeaker(*this);
}

} // namespace DuzezorEduzu
