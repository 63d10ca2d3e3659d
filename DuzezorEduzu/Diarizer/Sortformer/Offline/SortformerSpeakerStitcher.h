#pragma once
#include <span>
#include <vector>

namespace DuzezorEduzu::SortformerSpeakerStitcher {

// For each speaker slot of a window, the slot of the global result it matches best over `frames`
// shared frames (frame-major, numSpeakers per frame): the permutation with the largest summed
// similarity, the first enumerated among equals. The identity when there is nothing to compare. More than
// eight slots are refused (std::invalid_argument): the search tries every permutation.
std::vector<int> alignment(std::span<const float> global, std::span<const float> window, int frames,
                           int numSpeakers);

} // namespace DuzezorEduzu::SortformerSpeakerStitcher
