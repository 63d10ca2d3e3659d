#include "DuzezorEduzu/Diarizer/Clustering/SendableSpeaker.h"

#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/sys/NumberCheck.h"

#include <limits>
#include <utility>

namespace DuzezorEduzu {

SendableSpeaker::SendableSpeaker(const Speaker &speaker)
    : id_(StringUtils::parseSignedDecimal(speaker.id()).value_or(fallbackId(speaker.id()))),
      name_(speaker.name), duration_(speaker.duration), mainEmbedding_(speaker.currentEmbedding),
      createdAt_(speaker.createdAt), updatedAt_(speaker.updatedAt) {}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration,
                                 std::vector<float> mainEmbedding, Clock::time_point createdAt,
                                 Clock::time_point updatedAt)
    : id_(id), name_(std::move(name)), duration_(duration), mainEmbedding_(std::move(mainEmbedding)),
      createdAt_(createdAt), updatedAt_(updatedAt) {
    platform::sys::NumberCheck("SendableSpeaker").finite(duration, "duration");
}

std::string SendableSpeaker::label() const {
    return name_.empty() ? "Speaker #" + std::to_string(id_) : name_;
}

std::int64_t SendableSpeaker::fallbackId(std::string_view speakerId) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : speakerId) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return idFromHash(hash);
}

std::int64_t SendableSpeaker::idFromHash(std::uint64_t hash) {
    const auto value = static_cast<std::int64_t>(hash);
    if (value == std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::max();
    return value < 0 ? -value : value;
}

} // namespace DuzezorEduzu
