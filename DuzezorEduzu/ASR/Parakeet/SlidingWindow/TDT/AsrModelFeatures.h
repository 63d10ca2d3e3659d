#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"

namespace DuzezorEduzu {

// Checks each model of a set against the features the inference pipeline gives it and reads from it:
// every input a model needs is one the pipeline feeds, of a type and shape the model takes, and every
// output the pipeline reads is there. A folder with a model in the wrong place (a decoder that is a
// copy of the encoder) then fails its load, naming the model and the feature, rather than every
// transcription after it. Throws AsrModelsError::loadingFailed.
void checkAsrModelFeatures(const AsrModels &models, const AsrModels::ModelFileNames &names);

} // namespace DuzezorEduzu
