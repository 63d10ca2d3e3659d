#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace DuzezorEduzu {

struct SpeakerCreationParams {
    // A missing name becomes "Speaker " + id; every other value is stored as given, but a duration that
    // is not finite is refused (platform::sys::NumberError).
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                          std::vector<float> embedding, std::chrono::system_clock::time_point createdAt,
                          std::chrono::system_clock::time_point updatedAt);

    std::string id;
    std::string name;
    float duration;
    std::vector<float> embedding;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;
};

// Either the parameters of a speaker that may be created, or why it may not.
class SpeakerCreationResult {
public:
    struct Failure {
        std::string reason;
    };

    static SpeakerCreationResult success(SpeakerCreationParams params);
    static SpeakerCreationResult failure(std::string reason);

    bool isSuccess() const { return std::holds_alternative<SpeakerCreationParams>(value_); }
    // The parameters of a success, else null.
    const SpeakerCreationParams *params() const { return std::get_if<SpeakerCreationParams>(&value_); }
    // The reason of a failure, else null.
    const std::string *reason() const;

private:
    explicit SpeakerCreationResult(std::variant<SpeakerCreationParams, Failure> value)
        : value_(std::move(value)) {}

    std::variant<SpeakerCreationParams, Failure> value_;
};

} // namespace DuzezorEduzu
