#include "DuzezorEduzu/Diarizer/Clustering/SpeakerCreationResult.h"

#include <utility>

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding,
                                             std::chrono::system_clock::time_point createdAt,
                                             std::chrono::system_clock::time_point updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt),
      updatedAt(updatedAt) {
    this->name = name ? std::move(*name) : "Speaker " + this->id;
    platform::sys::NumberCheck("SpeakerCreationParams").finite(duration, "duration");
}

SpeakerCreationResult SpeakerCreationResult::success(SpeakerCreationParams params) {
    return SpeakerCreationResult(std::move(params));
}

SpeakerCreationResult SpeakerCreationResult::failure(std::string reason) {
    return SpeakerCreationResult(Failure{std::move(reason)});
}

const std::string *SpeakerCreationResult::reason() const {
    const auto *failure = std::get_if<Failure>(&value_);
    return failure ? &failure->reason : nullptr;
}

} // namespace DuzezorEduzu
