#pragma once
#include "DuzezorEduzu/VAD/VadStreamEvent.h"
#include "DuzezorEduzu/VAD/VadStreamState.h"

#include <optional>
#include <vector>

namespace DuzezorEduzu {

// The result of one streaming step.
struct VadStreamResult {
    // The state to pass with the next piece.
    VadStreamState state;
    // The first of `events`: a piece of at most one chunk brings at most one event, a longer piece may
    // bring several, so a caller giving such pieces reads `events`.
    std::optional<VadStreamEvent> event;
    // The probability of the last chunk scored in the stream so far.
    float probability = 0;
    // Every speech start and end this step found, in order.
    std::vector<VadStreamEvent> events;

    VadStreamResult() = default;
    VadStreamResult(VadStreamState state, std::optional<VadStreamEvent> event, float probability)
        : state(std::move(state)), event(event), probability(probability) {
        if (event)
            events.push_back(*event);
    }
    VadStreamResult(VadStreamState state, std::vector<VadStreamEvent> events, float probability)
        : state(std::move(state)), probability(probability), events(std::move(events)) {
        if (!this->events.empty())
            event = this->events.front();
    }
};

} // namespace DuzezorEduzu
