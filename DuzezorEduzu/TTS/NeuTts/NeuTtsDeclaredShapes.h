#pragma once
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"

// The family's sizes are fixed (NeuTtsConstants) but for the context, which the decode model's states
// declare: a model folder whose models declare other sizes would load and then fail every request, or
// hand over caches of another layout. Checked once at load.
namespace DuzezorEduzu::NeuTtsDeclaredShapes {

// Throws platform::coreml::MLModelError naming the model file and the feature when an input, output or
// state the models declare has a size the family does not use. A feature a model does not declare is
// left to the request, which names it when it is missing.
// Reads the three models only, and sets `models.context` to the positions the decode states declare
// (the published context when it declares none), which the prefill caches must match.
void require(NeuTtsModels &models);

// Every tokenizer id is a logit the models return: an id past the logits they declare could never be
// drawn, and every request would fail at the first logits. NeuTtsTokenizerError::malformedTokenizerJson.
void requireTokenizerFits(const NeuTtsModels &models);

} // namespace DuzezorEduzu::NeuTtsDeclaredShapes
