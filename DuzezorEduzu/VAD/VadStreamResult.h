#pragma once
#include "DuzezorEduzu/VAD/VadStreamEvent.h"
#include "DuzezorEduzu/VAD/VadStreamState.h"

#include <optional>

namespace DuzezorEduzu {

// The result of one streaming step.
struct VadStreamResult {
    // The state to pass with the next chunk.
    VadStreamState state;
    // At most one per chunk.
    std::optional<VadStreamEvent> event;
    float probability = 0;

    VadStreamResult() = default;
    VadStreamResult(VadStreamState state, std::optional<VadStreamEvent> event, float probability)
        : state(std::move(state)), event(event), probability(probability) {}
};

} // namespace DuzezorEduzu
