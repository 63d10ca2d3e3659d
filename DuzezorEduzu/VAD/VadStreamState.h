#pragma once
#include "DuzezorEduzu/VAD/VadState.h"

#include <cstdint>
#include <optional>

namespace DuzezorEduzu {

// What streaming detection carries from one chunk to the next.
struct VadStreamState {
    VadState modelState = VadState::initial();
    // Speech is in progress.
    bool triggered = false;
    // While speech is in progress and a silence has begun: the absolute sample position at the end
    // of the first silent chunk.
    std::optional<int64_t> tempEndSample;
    // Sum of the lengths of all chunks given so far.
    int64_t processedSamples = 0;

    VadStreamState() = default;
    VadStreamState(VadState modelState, bool triggered, std::optional<int64_t> tempEndSample,
                   int64_t processedSamples)
        : modelState(std::move(modelState)), triggered(triggered), tempEndSample(tempEndSample),
          processedSamples(processedSamples) {}

    static VadStreamState initial() { return {}; }

    bool operator==(const VadStreamState &) const = default;
};

} // namespace DuzezorEduzu
