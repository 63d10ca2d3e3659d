#pragma once
#include "DuzezorEduzu/Diarizer/Clustering/RawEmbedding.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

class SendableSpeaker;

// One known voice of the online speaker database. A value: copies are independent. Every field but
// the id may be assigned directly, which stores the value as given.
class Speaker {
public:
    using Clock = std::chrono::system_clock;

    // The clock is read once: a missing id becomes a new random UUID's text, a missing name the id,
    // missing dates that one reading. The embedding is stored L2-normalised. A duration that is not
    // finite is refused (platform::sys::NumberError).
    explicit Speaker(std::optional<std::string> id = std::nullopt,
                     std::optional<std::string> name = std::nullopt,
                     const std::vector<float> &currentEmbedding = {}, float duration = 0,
                     std::optional<Clock::time_point> createdAt = std::nullopt,
                     std::optional<Clock::time_point> updatedAt = std::nullopt, bool isPermanent = false);

    static constexpr std::size_t historyLimit = 50;

    const std::string &id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    Clock::time_point createdAt;
    Clock::time_point updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Appends a usable embedding (one removal first when the history is full) and recalculates.
    void addRawEmbedding(const RawEmbedding &raw);
    // Removes the first entry of that segment and recalculates; nothing when there is none.
    std::optional<RawEmbedding> removeRawEmbedding(const UUID &segmentId);
    // The normalised mean of the history's entries that share the first entry's length.
    void recalculateMainEmbedding();
    // Folds one segment in: history, main embedding blended with weight `alpha`, duration, count.
    void updateMainEmbedding(float duration, const std::vector<float> &embedding, const UUID &segmentId,
                             float alpha);
    // Absorbs `other`, which is left unchanged; the combined history keeps the 50 newest entries, oldest first.
    void mergeWith(const Speaker &other, const std::optional<std::string> &keepName = std::nullopt);

    SendableSpeaker toSendable() const;

    // Usable for the history and for main-embedding updates: sum of squares above 0.01 (NaN is not).
    static bool isUsableEmbedding(const std::vector<float> &embedding);

    friend bool operator==(const Speaker &a, const Speaker &b) { return a.id_ == b.id_; }

private:
    std::string id_;
};

} // namespace DuzezorEduzu

template <> struct std::hash<DuzezorEduzu::Speaker> {
    std::size_t operator()(const DuzezorEduzu::Speaker &speaker) const noexcept {
        return std::hash<std::string>{}(speaker.id());
    }
};
