#pragma once
#include <cstdint>
#include <vector>

namespace DuzezorEduzu {

// The Silero model's recurrent state between consecutive chunks. Any lengths are accepted; the
// detector uses at most 128, 128 and 64 values.
struct VadState {
    static constexpr int64_t contextLength = 64;
    static constexpr int64_t stateSize = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    // The last samples of the previous chunk, fed to the model before the next one.
    std::vector<float> context;

    VadState() = default;
    VadState(std::vector<float> hiddenState, std::vector<float> cellState, std::vector<float> context)
        : hiddenState(std::move(hiddenState)), cellState(std::move(cellState)), context(std::move(context)) {}

    // 128 zeros, 128 zeros, 64 zeros.
    static VadState initial() {
        return {std::vector<float>(stateSize, 0.0f), std::vector<float>(stateSize, 0.0f),
                std::vector<float>(contextLength, 0.0f)};
    }

    bool operator==(const VadState &) const = default;
};

} // namespace DuzezorEduzu
