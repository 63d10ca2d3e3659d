#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStepResult.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"

namespace DuzezorEduzu::nemotron_outputs {

std::shared_ptr<platform::coreml::MLMultiArray>
stepResult(const FiniteOutputReader &outputs, const platform::coreml::MLModel &model, const std::string &modelName,
           const std::string &output, std::int64_t count, OutputValues allowed) {
    const auto declared = declaredOutputShape(model, output);
    auto result = declared ? outputs.shaped(output, *declared, allowed) : outputs.array(output, count, allowed);
    if (result->count() != count)
        throw ASRError::processingFailed(modelName + ": `" + output + "` holds " + std::to_string(result->count()) +
                                         " values, expected " + std::to_string(count));
    return result;
}

} // namespace DuzezorEduzu::nemotron_outputs
