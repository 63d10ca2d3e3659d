#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

class Speaker;

// An immutable snapshot of a speaker with a numeric id, safe to hand to any thread.
class SendableSpeaker {
public:
    using Clock = std::chrono::system_clock;

    // The id is the speaker id's number, or a stable hash of its text when it has none.
    explicit SendableSpeaker(const Speaker &speaker);
    // Refuses (platform::sys::NumberError) a duration that is not finite.
    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    Clock::time_point createdAt, Clock::time_point updatedAt);

    std::int64_t id() const { return id_; }
    const std::string &name() const { return name_; }
    float duration() const { return duration_; }
    const std::vector<float> &mainEmbedding() const { return mainEmbedding_; }
    Clock::time_point createdAt() const { return createdAt_; }
    Clock::time_point updatedAt() const { return updatedAt_; }

    // The name, or "Speaker #" and the id when the name is empty.
    std::string label() const;

    // The id given to a speaker id without a number: |FNV-1a 64| of its UTF-8 bytes, the same in
    // every run; the smallest 64-bit value, which has no absolute value, maps to the largest.
    static std::int64_t fallbackId(std::string_view speakerId);
    // |hash| read as a signed 64-bit value, the smallest value taken as the largest.
    static std::int64_t idFromHash(std::uint64_t hash);

    friend bool operator==(const SendableSpeaker &a, const SendableSpeaker &b) {
        return a.id_ == b.id_ && a.name_ == b.name_;
    }

private:
    std::int64_t id_;
    std::string name_;
    float duration_;
    std::vector<float> mainEmbedding_;
    Clock::time_point createdAt_;
    Clock::time_point updatedAt_;
};

} // namespace DuzezorEduzu

template <> struct std::hash<DuzezorEduzu::SendableSpeaker> {
    std::size_t operator()(const DuzezorEduzu::SendableSpeaker &speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id());
    }
};
