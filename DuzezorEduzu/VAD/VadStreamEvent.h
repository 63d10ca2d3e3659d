#pragma once
#include <cstdint>
#include <optional>

namespace DuzezorEduzu {

// A change between silence and speech found by streaming detection.
struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    // Absolute sample position of the change, padding already applied.
    int64_t sampleIndex = 0;
    // sampleIndex in seconds, present only when seconds were asked for.
    std::optional<double> time;

    VadStreamEvent() = default;
    VadStreamEvent(Kind kind, int64_t sampleIndex, std::optional<double> time)
        : kind(kind), sampleIndex(sampleIndex), time(time) {}

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }

    bool operator==(const VadStreamEvent &) const = default;
};

} // namespace DuzezorEduzu
