#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// Output length class of Chatterbox Nano: which pair of flow and vocoder models is loaded, and so how
// much speech one synthesis can produce.
enum class ChatterboxNanoOutputCapacity { standard, extended };

inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> chatterboxNanoOutputCapacityAllCases = {
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity c) {
    return c == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

constexpr std::optional<ChatterboxNanoOutputCapacity>
chatterboxNanoOutputCapacityFromRawValue(std::string_view value) {
    if (value == "standard")
        return ChatterboxNanoOutputCapacity::standard;
    if (value == "extended")
        return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

// Speech tokens the capacity's flow model takes, prompt included.
constexpr int flowTokenBucket(ChatterboxNanoOutputCapacity c) {
    return c == ChatterboxNanoOutputCapacity::standard ? 500 : 1000;
}

// Mel frames the capacity's vocoder takes.
constexpr int melFrameBucket(ChatterboxNanoOutputCapacity c) {
    return c == ChatterboxNanoOutputCapacity::standard ? 1000 : 2000;
}

// The compiled model folders of the capacity's flow and vocoder.
std::string_view flowModelFile(ChatterboxNanoOutputCapacity c);
std::string_view vocoderModelFile(ChatterboxNanoOutputCapacity c);

// New speech tokens that still fit the flow input after the voice's prompt and the three silence tokens.
constexpr int generationBudget(ChatterboxNanoOutputCapacity c, int promptTokens) {
    // A prompt has no fewer than 0 tokens: a negative count would give more than the bucket holds.
    const long long budget =
        static_cast<long long>(flowTokenBucket(c)) - (promptTokens < 0 ? 0 : promptTokens) - 3;
    return budget < 0 ? 0 : static_cast<int>(budget);
}

} // namespace DuzezorEduzu
