#include "DuzezorEduzu/ASR/Parakeet/Streaming/FedBackCache.h"

namespace DuzezorEduzu {

std::shared_ptr<platform::coreml::MLMultiArray>
fedBackCache(const FiniteOutputReader &outputs, bool modelHasCache, const std::string &output,
             const std::shared_ptr<platform::coreml::MLMultiArray> &replaced, CacheLeftOut leftOut) {
    if (modelHasCache || outputs.has(output))
        return outputs.shaped(output, replaced->shape());
    return leftOut == CacheLeftOut::keepsReplaced ? replaced : nullptr;
}

} // namespace DuzezorEduzu
