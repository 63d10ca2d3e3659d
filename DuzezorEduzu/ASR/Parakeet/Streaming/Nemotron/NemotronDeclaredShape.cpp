#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronDeclaredShape.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/coreml/MLInputCheck.h"

namespace DuzezorEduzu::nemotron_metadata {

void requireDeclaredShape(const platform::coreml::MLModel &model, const std::string &input,
                          const std::vector<std::int64_t> &shape, const std::string &key) {
    const auto &inputs = model.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find(input);
    if (found == inputs.end() || !found->second.multiArrayConstraint)
        return;
    // The type is the model's own: only the shape comes from the file.
    if (const auto refusal = platform::coreml::inputRefusal(
            found->second, found->second.multiArrayConstraint->dataType, shape))
        throw ASRError::processingFailed("metadata.json: " + key + ": " + *refusal);
}

} // namespace DuzezorEduzu::nemotron_metadata

namespace DuzezorEduzu::nemotron_metadata {

namespace {

// A blank that is not the last logit is never chosen (every frame emits up to its limit) or makes a
// word of the vocabulary the blank: a garbled or empty text reported as a success.
void requireBlankIsLastLogit(const platform::coreml::MLModel &model, std::int64_t blank) {
    const auto &outputs = model.modelDescription().outputDescriptionsByName;
    const auto found = outputs.find("logits");
    if (found == outputs.end() || !found->second.multiArrayConstraint)
        return;
    const auto &shape = found->second.multiArrayConstraint->shape;
    if (shape.empty() || shape.back() < 1)
        return;
    if (blank != shape.back() - 1)
        throw ASRError::processingFailed("metadata.json: blank_idx " + std::to_string(blank) +
                                         " is not the last of the " + std::to_string(shape.back()) +
                                         " logits the model declares");
}

} // namespace

void requireModelsTakeGeometry(const Geometry &geometry, const platform::coreml::MLModel &encoder,
                               const std::vector<const platform::coreml::MLModel *> &predictionNetworks,
                               const std::vector<const platform::coreml::MLModel *> &joints) {
    requireDeclaredShape(encoder, "mel", {1, geometry.melFeatures, geometry.totalMelFrames},
                         "mel_features x total_mel_frames");
    requireDeclaredShape(encoder, "cache_channel", geometry.cacheChannelShape, "cache_channel_shape");
    requireDeclaredShape(encoder, "cache_time", geometry.cacheTimeShape, "cache_time_shape");
    const std::vector<std::int64_t> stateShape{geometry.decoderLayers, 1, geometry.decoderHidden};
    for (const auto *model : predictionNetworks)
        if (model) {
            requireDeclaredShape(*model, "h_in", stateShape, "decoder_layers x decoder_hidden");
            requireDeclaredShape(*model, "c_in", stateShape, "decoder_layers x decoder_hidden");
            requireBlankIsLastLogit(*model, geometry.blankIdx);
        }
    for (const auto *model : joints)
        if (model)
            requireBlankIsLastLogit(*model, geometry.blankIdx);
}

} // namespace DuzezorEduzu::nemotron_metadata
