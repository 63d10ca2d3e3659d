#pragma once
#include "DuzezorEduzu/VAD/VadState.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace DuzezorEduzu {

// What streaming detection carries from one piece of audio to the next.
struct VadStreamState {
    VadState modelState = VadState::initial();
    // Speech is in progress.
    bool triggered = false;
    // While speech is in progress and a silence has begun: the absolute sample position at the end
    // of the first silent chunk.
    std::optional<int64_t> tempEndSample;
    // Sum of the lengths of all pieces given so far, the samples still waiting in pendingSamples included.
    int64_t processedSamples = 0;
    // The samples after the last whole chunk scored (fewer than a chunk): the model scores the stream in
    // the chunks batch segmentation cuts, whatever the sizes of the pieces it arrives in.
    std::vector<float> pendingSamples;
    // The probability of the last chunk scored in this stream; 0 before the first.
    float lastProbability = 0;

    VadStreamState() = default;
    VadStreamState(VadState modelState, bool triggered, std::optional<int64_t> tempEndSample,
                   int64_t processedSamples, std::vector<float> pendingSamples = {},
                   float lastProbability = 0)
        : modelState(std::move(modelState)), triggered(triggered), tempEndSample(tempEndSample),
          processedSamples(processedSamples), pendingSamples(std::move(pendingSamples)),
          lastProbability(lastProbability) {}

    static VadStreamState initial() { return {}; }

    bool operator==(const VadStreamState &) const = default;
};

} // namespace DuzezorEduzu
