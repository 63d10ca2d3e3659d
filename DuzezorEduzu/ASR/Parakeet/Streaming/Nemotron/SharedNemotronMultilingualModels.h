#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <memory>

namespace DuzezorEduzu {

// One multilingual model set loaded once for many managers. Handed out as a pointer to const and never
// changed after loading, so any number of managers read it from their own threads without a lock;
// loaded models take concurrent predictions. Everything per stream lives in the managers.
struct SharedNemotronMultilingualModels {
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    ModelPtr encoder;
    ModelPtr decoder;
    ModelPtr joint;
    // At most one of the three fused models is set.
    ModelPtr decoderJoint;
    ModelPtr decoderJointArgmax;
    ModelPtr decoderJointNoEncProj;
    ModelPtr jointNoEncProjBatched;
    // Each attaching manager makes its own state from the encoder.
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    // What the models were loaded with (the batched joint may have had other compute units).
    platform::coreml::MLModelConfiguration mlConfiguration;
};

} // namespace DuzezorEduzu
