#pragma once

namespace DuzezorEduzu {

// How a neural diarizer's predictions read: as probabilities, or as probabilities whose segment
// activity is reported on the logit scale.
enum class DiarizerActivityType { sigmoids, logits };

using DiarizerActivityFunction = float (*)(float);

// The function that turns one prediction into the activity summed over a segment's speaking frames.
DiarizerActivityFunction evaluationFunction(DiarizerActivityType type);

} // namespace DuzezorEduzu
