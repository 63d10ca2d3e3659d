#include "platform/coreml/mil/LoadedProgram.h"

#include "platform/coreml/mil/BufferPool.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/PackedWeight.h"
#include "platform/coreml/mil/ProgramExecutor.h"
#include "platform/coreml/mil/ProgramLoader.h"

#include <optional>

namespace platform::coreml::mil {

using platform::dsp::ComputeThreads;

std::shared_ptr<LoadedProgram> LoadedProgram::load(const std::filesystem::path &folder,
                                                   const std::optional<std::string> &functionName,
                                                   MLModelDescription &description) {
    auto loaded = std::shared_ptr<LoadedProgram>(new LoadedProgram());
    ProgramLoader::load(folder, functionName, loaded->program_, loaded->plan_, description);
    loaded->pool_ = BufferPool::create();
    // Large weights suggest products big enough to share out; each prediction tells for the next.
    loaded->warmsThreads_ = loaded->constantBytes() / sizeof(float) >= kWeightsWorthWarming;
    return loaded;
}

std::size_t LoadedProgram::constantBytes() const {
    std::size_t bytes = 0;
    for (const Tensor &constant : plan_.constants)
        if (constant.floats || constant.ints)
            bytes += static_cast<std::size_t>(constant.numel()) * 4;
    for (const PlannedStep &step : plan_.steps)
        if (step.packedWeight)
            bytes += step.packedWeight->bytes();
    return bytes;
}

std::size_t LoadedProgram::packedWeightCount() const {
    std::size_t count = 0;
    for (const PlannedStep &step : plan_.steps)
        count += step.packedWeight ? 1 : 0;
    return count;
}

bool LoadedProgram::readsInput(const std::string &name) const {
    for (const PlannedParameter &p : plan_.parameters)
        if (p.name == name)
            return p.read;
    return false;
}

DataType LoadedProgram::outputType(const std::string &name) const {
    auto it = plan_.valueTypes.find(name);
    return it == plan_.valueTypes.end() ? DataType::F32 : it->second;
}

std::map<std::string, Tensor> LoadedProgram::run(const std::map<std::string, const MLMultiArray *> &inputs,
                                                 const std::vector<MLMultiArray *> &states) const {
    std::optional<ComputeThreads::KeepAwake> awake;
    if (warmsThreads_.load(std::memory_order_relaxed))
        awake.emplace();
    const uint64_t claimsBefore = ComputeThreads::helperClaimsOnThisThread();
    const BufferPool::Scope pooled(pool_.get());
    const ScratchSpaces::Use scratch = scratch_->take();
    auto outputs = ProgramExecutor(plan_, states, &scratch.space()).run(inputs);
    warmsThreads_.store(ComputeThreads::helperClaimsOnThisThread() != claimsBefore,
                        std::memory_order_relaxed);
    return outputs;
}

} // namespace platform::coreml::mil
