#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronFedBackOutputs.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/FedBackCache.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"

#include <cstdint>
#include <vector>

namespace DuzezorEduzu::nemotron_outputs {

ArrayPtr nextCache(const FiniteOutputReader &outputs, const platform::coreml::MLModel &model,
                   const std::string &input, const std::string &output, const ArrayPtr &replaced) {
    return fedBackCache(outputs, model.modelDescription().inputDescriptionsByName.contains(input), output, replaced,
                        CacheLeftOut::keepsReplaced);
}

ArrayPtr encodedFrames(const FiniteOutputReader &outputs, const std::string &model, OutputValues allowed) {
    static const std::vector<std::int64_t> anyFrames{1, -1, -1};
    ArrayPtr encoded = outputs.shaped("encoded", anyFrames, allowed);
    if (encoded->shape()[2] < 1)
        throw ASRError::processingFailed(model + ": `encoded` has shape " +
                                         StreamingArrayOps::shapeText(encoded->shape()) +
                                         ", which holds no encoder frame");
    return encoded;
}

} // namespace DuzezorEduzu::nemotron_outputs
